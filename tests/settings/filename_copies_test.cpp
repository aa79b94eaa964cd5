/*
 * Checks how copy counts are read from file names: marker lists are normalised and split, then a
 * name is searched for a marker next to a number. The table rows go through settings_with and
 * parse_filename_copies; the last test covers the UTF-8 decoder and the number reader on their
 * own.
 */
#include "settings/filename_copies.h"

#include <gtest/gtest.h>

namespace {

using namespace ryn;

// Sets enabled itself, because a default record has it off and would find no count in any row.
FilenameCopiesSettings settings_with(std::vector<std::string> markers,
                                     FilenameCopiesPosition position) {
  FilenameCopiesSettings s;
  s.enabled = true;
  s.markers = std::move(markers);
  s.position = position;
  return s;
}

TEST(FilenameCopyMarkers, NormaliseAndSplit) {
  // Trimming and case folding come before the comparison, so three spellings leave one.
  EXPECT_EQ(normalize_filename_copy_markers({"x", "X ", " x"}), (std::vector<std::string>{"x"}));
  // шт and ШТ are one marker; the first written form stays.
  EXPECT_EQ(normalize_filename_copy_markers({"\xD1\x88\xD1\x82", "\xD0\xA8\xD0\xA2"}),
            (std::vector<std::string>{"\xD1\x88\xD1\x82"}));
  // A marker with a byte that is not UTF-8 is dropped whole, not cut to "ab".
  EXPECT_EQ(normalize_filename_copy_markers({"ab\xFF", "ok"}), (std::vector<std::string>{"ok"}));
  // Only Ё among the letters outside А..Я folds: Ђ and ђ stay two markers.
  EXPECT_EQ(normalize_filename_copy_markers({"\xD0\x81", "\xD1\x91", "\xD0\x82", "\xD1\x92"}),
            (std::vector<std::string>{"\xD0\x81", "\xD0\x82", "\xD1\x92"}));
  // The two line ends at the end must not add empty markers.
  EXPECT_EQ(split_filename_copy_markers("x, pcs;\xD1\x88\xD1\x82\n\n"),
            (std::vector<std::string>{"x", "pcs", "\xD1\x88\xD1\x82"}));
}

TEST(FilenameCopies, ParserTable) {
  const auto before = FilenameCopiesPosition::MarkerBeforeNumber;
  const auto after = FilenameCopiesPosition::NumberBeforeMarker;
  struct Case {
    std::vector<std::string> markers;
    FilenameCopiesPosition position;
    const char* name;
    std::optional<int> expected;
  };
  // Literals are split after a byte escape where digits follow, since a hex escape would take the
  // 1 and 2 as well.
  const Case cases[] = {
      {{"x"}, before, "logo x12.png", 12},
      {{"x"}, before, "logo_x_5.png", 5},
      {{"x"}, before, "logo x  5.png", std::nullopt},  // two separators
      {{"x"}, before, "box12.png", 12},                // a marker may sit inside a word
      {{"x"}, before, "x0.png", 1},                    // raised to the lower bound
      {{"x"}, before, "x5000.png", 999},
      {{"x"}, before, "x00012.png", 12},
      {{"x"}, before, "X12.png", 12},
      {{"x"}, before, "\xD0\xA5" "12.png", std::nullopt},             // Cyrillic capital Ha
      {{"\xD1\x85"}, before, "\xD0\xA5" "12.png", 12},                 // matches a Cyrillic marker
      {{"x"}, before, "/some/dir.x9/logo.png", std::nullopt},         // only the file's stem
      {{"x"}, before, "logo.x12", std::nullopt},                      // the extension is not searched
      {{"pcs"}, after, "12pcs.png", 12},
      {{"pcs"}, after, "12 pcs.png", 12},
      {{"pcs"}, after, "pcs.png", std::nullopt},
      {{"pcs"}, after, "a12pcs", 12},
      {{"x", "pcs"}, after, "3pcs x4.png", 3},
      {FilenameCopiesSettings{}.markers, before, "logo \xD0\xBA\xD0\xBE\xD0\xBF\xD0\xB8\xD0\xB8 3.png", 3},
      {FilenameCopiesSettings{}.markers, before, "logo copies3.png", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_filename_copies(c.name, settings_with(c.markers, c.position), 1, 999), c.expected)
        << c.name;
  }
  // The default markers would match here, so only the disabled flag explains the missing count.
  FilenameCopiesSettings off;
  EXPECT_EQ(parse_filename_copies("logo copies 3.png", off, 1, 999), std::nullopt);
}

TEST(FilenameCopies, StrictDecoder) {
  struct Case { std::string text; bool valid; };
  // The rows sit at the edges of UTF-8: F4 8F BF BF is U+10FFFF, the last code point, and F4 90 is
  // just past it.
  const Case cases[] = {
      {"abc", true},          {"\xC2\x80", true},     {"\xC1\x80", false},  // overlong lead
      {"\xE0\x9F\x80", false}, {"\xED\xA0\x80", false}, // overlong, surrogate
      {"\xF0\x8F\x80\x80", false}, {"\xF4\x90\x80\x80", false}, {"\xF4\x8F\xBF\xBF", true},
      {"\xE2\x82", false},     {"\xF5\x80\x80\x80", false},
  };
  for (const auto& c : cases) {
    std::u32string out;
    EXPECT_EQ(fold_marker_code_points(c.text, out), c.valid) << testing::PrintToString(c.text);
  }
  // Fifteen nines exceed a 32-bit int, yet clamp to 999 rather than wrap.
  EXPECT_EQ(parse_clamped_decimal(U"999999999999999", 0, 15, 1, 999), 999);
  // Bounds given high first still let 7 through.
  EXPECT_EQ(parse_clamped_decimal(U"7", 0, 1, 999, 1), 7);
}

}  // namespace
