#include "rip/pipeline/label_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using ryn::LabelMask;
using ryn::render_label_mask;

std::uint64_t ink_sum(const LabelMask& mask) {
  std::uint64_t sum = 0;
  for (auto v : mask.coverage) sum += v;
  return sum;
}

// Columns that hold any ink.
std::uint32_t inked_columns(const LabelMask& mask) {
  std::uint32_t count = 0;
  for (std::uint32_t x = 0; x < mask.width; ++x) {
    for (std::uint32_t y = 0; y < mask.height; ++y) {
      if (mask.coverage[y * mask.width + x] != 0) {
        ++count;
        break;
      }
    }
  }
  return count;
}

TEST(LabelText, LatinAndCyrillicRenderAtBoxHeight) {
  struct Case { const char* text; };
  const Case cases[] = {{"Logo 12.png"}, {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
                        {"A&B"}};
  for (const auto& c : cases) {
    const LabelMask mask = render_label_mask(c.text, "Arial", 24, 600, 40, false, false, false);
    EXPECT_EQ(mask.height, 40u) << c.text;
    EXPECT_GT(mask.width, 10u) << c.text;
    EXPECT_LE(mask.width, 600u) << c.text;
    ASSERT_EQ(mask.coverage.size(), std::size_t{mask.width} * mask.height);
    EXPECT_GT(ink_sum(mask), 0u) << c.text;
    // Anti-aliased: some coverage lies strictly between no ink and full ink.
    EXPECT_TRUE(std::any_of(mask.coverage.begin(), mask.coverage.end(),
                            [](std::uint8_t v) { return v > 0 && v < 255; }))
        << c.text;
  }
}

TEST(LabelText, CyrillicGlyphsAreRealGlyphs) {
  // Two different Cyrillic letters must not draw the same (missing-glyph) shape.
  const LabelMask a = render_label_mask("\xD0\x96", "Arial", 40, 200, 50, false, false, false);
  const LabelMask b = render_label_mask("\xD0\xAF", "Arial", 40, 200, 50, false, false, false);
  EXPECT_NE(a.coverage, b.coverage);
}

TEST(LabelText, WideTextIsCutAtTheBox) {
  const LabelMask mask = render_label_mask(std::string(80, 'W'), "Arial", 30, 120, 36, false,
                                           false, false);
  EXPECT_EQ(mask.width, 120u);
  EXPECT_EQ(mask.height, 36u);
}

TEST(LabelText, StylesChangeTheInk) {
  const auto plain = render_label_mask("Sample", "", 30, 400, 40, false, false, false);
  const auto bold = render_label_mask("Sample", "", 30, 400, 40, true, false, false);
  const auto underlined = render_label_mask("Sample", "", 30, 400, 40, false, false, true);
  EXPECT_GT(ink_sum(bold), ink_sum(plain));
  EXPECT_GT(ink_sum(underlined), ink_sum(plain));
  // The underline runs under the whole text, so every column gets ink.
  EXPECT_EQ(inked_columns(underlined), underlined.width);
}

TEST(LabelText, SmallFontIsRaisedToFivePixels) {
  const auto tiny = render_label_mask("H", "Arial", 3, 100, 20, false, false, false);
  const auto five = render_label_mask("H", "Arial", 5, 100, 20, false, false, false);
  EXPECT_EQ(tiny.coverage, five.coverage);
}

TEST(LabelText, Failures) {
  EXPECT_TRUE(render_label_mask("", "Arial", 20, 0, 0, false, false, false).coverage.empty());
  struct Case { std::string text; std::uint32_t w, h; bool underline; const char* detail; };
  const Case cases[] = {
      {"abc", 0, 20, false, "non-empty label has no drawable area"},
      {"abc", 20, 0, false, "non-empty label has no drawable area"},
      {"ab\xFF", 100, 20, false, "label text is not valid UTF-8"},
      {"    ", 100, 20, false, "GDI produced an empty text mask"},
  };
  for (const auto& c : cases) {
    try {
      render_label_mask(c.text, "Arial", 16, c.w, c.h, false, false, c.underline);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("Sheet annotation text rasterization failed: ") + c.detail);
    }
  }
  // Spaces with an underline do draw ink.
  EXPECT_NO_THROW(render_label_mask("    ", "Arial", 16, 100, 20, false, false, true));
}

}  // namespace
