/*
 * Tests the text commands with which a user marks areas to keep or remove, and the overlay that
 * shows those marks. A command is parsed, its position is mapped into the source rectangle, and
 * strokes or fills write 1 for keep and 2 for remove into a mask of the source's size. A revision
 * number grows when the hints change or a stroke is committed; the overlay uses it in its
 * signature. Refused commands must leave mask and revision as they were, so most tests compare
 * both before and after.
 */
#include "ai/background_hints.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace ryn {
namespace {

using Mask = std::vector<std::uint8_t>;

// The default rectangle is empty, which stands for the whole source: positions then span all 100 x
// 100 pixels.
BackgroundHintCommand cmd(const std::string& text, std::uint32_t w = 100, std::uint32_t h = 100,
                          BackgroundHintRect rect = {}) {
  BackgroundHintCommand c;
  c.command = text;
  c.source_width = w;
  c.source_height = h;
  c.source_rect = rect;
  return c;
}

// The starting values are deliberately unlike the usual results. A test that expects no refresh
// and an empty error therefore also proves that apply_background_hints wrote both outputs.
struct Outcome {
  bool handled = false;
  bool refresh = true;
  std::string error = "unset";
};

// Options and revision are passed by reference, so successive calls in a test build on each other
// like a sequence of user actions.
Outcome run(BackgroundRemovalOptions& o, std::uint64_t& revision, const BackgroundHintCommand& c) {
  Outcome out;
  out.handled = apply_background_hints(o, revision, c, &out.refresh, &out.error);
  return out;
}

// Gives the positions row by row, left to right. Expected lists must follow the same order, with y
// rising before x.
std::vector<std::pair<std::uint32_t, std::uint32_t>> marked(const BackgroundRemovalOptions& o, std::uint8_t v) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> at;
  for (std::uint32_t y = 0; y < o.hint_height; ++y)
    for (std::uint32_t x = 0; x < o.hint_width; ++x)
      if (o.hint_mask[std::size_t{y} * o.hint_width + x] == v) at.emplace_back(x, y);
  return at;
}

// Takes the mask as it is, without comparing its length with w x h, so that tests can also build
// inconsistent hints.
BackgroundRemovalOptions with_mask(std::uint32_t w, std::uint32_t h, Mask mask) {
  BackgroundRemovalOptions o;
  o.hint_width = w;
  o.hint_height = h;
  o.hint_mask = std::move(mask);
  return o;
}

TEST(BackgroundHints, RefreshAndClear) {
  BackgroundRemovalOptions o;
  std::uint64_t revision = 4;
  // Clearing when there is no mask is accepted but changes nothing, so it neither refreshes nor
  // counts as a revision.
  auto r = run(o, revision, cmd("clear_background_hints"));
  EXPECT_TRUE(r.handled);
  EXPECT_FALSE(r.refresh);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(revision, 4u);

  // Asks for a redraw only: the hints are the same, and the revision with them.
  r = run(o, revision, cmd("refresh_background_hints"));
  EXPECT_TRUE(r.handled);
  EXPECT_TRUE(r.refresh);
  EXPECT_EQ(revision, 4u);

  o = with_mask(2, 1, {1, 0});
  r = run(o, revision, cmd("clear_background_hints"));
  EXPECT_TRUE(r.refresh);
  EXPECT_EQ(revision, 5u);
  EXPECT_EQ(o.hint_width, 0u);
  EXPECT_TRUE(o.hint_mask.empty());

  // Whole texts only; other texts are no hint commands.
  EXPECT_FALSE(run(o, revision, cmd("clear_background_hints:")).handled);
  EXPECT_FALSE(run(o, revision, cmd("set_background_enabled:1")).handled);
}

TEST(BackgroundHints, SingleKeepMarksTheDiscAroundTheCentre) {
  BackgroundRemovalOptions o;
  std::uint64_t revision = 0;
  // The fields are mode, size, x, y and commit. The size is a diameter: 2 reaches a distance of 1
  // from the centre.
  const auto r = run(o, revision, cmd("add_background_hint:keep:2:0.5:0.5:0"));
  EXPECT_TRUE(r.handled);
  EXPECT_FALSE(r.refresh);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(revision, 1u);
  ASSERT_EQ(o.hint_width, 100u);
  ASSERT_EQ(o.hint_mask.size(), 10000u);
  // lround(0.5 x 99) = 50: the five pixels at distance <= 1 around (50, 50).
  EXPECT_EQ(marked(o, 1), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                              {50, 49}, {49, 50}, {50, 50}, {51, 50}, {50, 51}}));

  // The same stroke again changes nothing: no new revision without commit, one with it.
  run(o, revision, cmd("add_background_hint:keep:2:0.5:0.5:off"));
  EXPECT_EQ(revision, 1u);
  // A commit raises the revision even if no pixel changes, and it is also what asks for the
  // refresh.
  const auto again = run(o, revision, cmd("add_background_hint:keep:2:0.5:0.5:true"));
  EXPECT_EQ(revision, 2u);
  EXPECT_TRUE(again.refresh);

  // A leading plus sign is accepted. The wider eraser covers all five marks, and since the mask
  // changes, the revision grows without a commit.
  run(o, revision, cmd("add_background_hint:erase:+4:0.5:0.5:0"));
  EXPECT_TRUE(marked(o, 1).empty());
  EXPECT_EQ(revision, 3u);
}

TEST(BackgroundHints, BatchStrokes) {
  BackgroundRemovalOptions o;
  std::uint64_t revision = 0;
  // x is limited to 1 and y to 0: the rectangle's top-right pixel.
  const BackgroundHintRect rect{10, 20, 30, 40};
  auto r = run(o, revision, cmd("add_background_hint_batch:remove:2:1.5,-2", 100, 100, rect));
  EXPECT_TRUE(r.handled);
  EXPECT_TRUE(r.refresh);  // commit defaults to true
  EXPECT_EQ(revision, 1u);
  const auto removed = marked(o, 2);
  // The rectangle starts at (10, 20) and is 30 wide, so x = 1 lands on 10 + 29 = 39 and y = 0 on
  // row 20.
  EXPECT_NE(std::find(removed.begin(), removed.end(), std::make_pair(39u, 20u)), removed.end());
  // Nothing farther than the stroke's radius of 1 may be marked. Comparing squares keeps the check
  // in whole numbers.
  for (const auto& [x, y] : removed) {
    const int dx = static_cast<int>(x) - 39, dy = static_cast<int>(y) - 20;
    EXPECT_LE(dx * dx + dy * dy, 1) << x << "," << y;
  }

  // Points in order, empty items skipped; the revision grows once per command.
  r = run(o, revision, cmd("add_background_hint_batch:keep:1:0,0;;1,1;1.5,-2:0", 100, 100, rect));
  EXPECT_FALSE(r.refresh);
  EXPECT_EQ(revision, 2u);
  EXPECT_EQ(o.hint_mask[20 * 100 + 10], 1);
  // (1, 1) is the last pixel of the rectangle: column 10 + 29 = 39, row 20 + 39 = 59.
  EXPECT_EQ(o.hint_mask[59 * 100 + 39], 1);
  // This pixel held 2 from the first batch; a later stroke replaces an earlier mark.
  EXPECT_EQ(o.hint_mask[20 * 100 + 39], 1);

  // Empty point lists change neither the mask nor the revision.
  const Mask before = o.hint_mask;
  // The last text has an empty list but asks for a commit. Without a point even that neither
  // refreshes nor raises the revision.
  for (const char* text : {"add_background_hint_batch:keep:4:;", "add_background_hint_batch:keep:4:;;;",
                           "add_background_hint_batch:keep:4:", "add_background_hint_batch:keep:4::1"}) {
    r = run(o, revision, cmd(text));
    EXPECT_TRUE(r.handled) << text;
    EXPECT_FALSE(r.refresh) << text;
    EXPECT_EQ(revision, 2u) << text;
    EXPECT_EQ(o.hint_mask, before) << text;
  }
}

// Malformed commands are swallowed: handled, no mark, no revision, no error.
TEST(BackgroundHints, MalformedCommandsChangeNothing) {
  // Each text departs from a valid command in one respect. A single hint takes exactly five fields
  // after its name, a batch three or four because its commit may be left out. Mode names are
  // case-sensitive, and one bad point spoils the whole batch, even after a good one.
  const char* texts[] = {
      "add_background_hint:keep:2:0.5:0.5",           // four fields
      "add_background_hint:keep:2:0.5:0.5:1:1",       // six fields
      "add_background_hint:keep:1.5:0.5:0.5:1",       // size not an integer
      "add_background_hint:keep:99999999999:0.5:0.5:1",  // size out of range
      "add_background_hint:keep:2:nan:0.5:1",         // x not finite
      "add_background_hint:keep:2:0.5:inf:1",
      "add_background_hint:keep:2:0.5x:0.5:1",        // x not a whole number
      "add_background_hint:keep:2:0,5:0.5:1",         // decimal comma
      "add_background_hint:keep:2:0.5:0.5:yes",       // commit
      "add_background_hint:paint:2:0.5:0.5:1",        // mode
      "add_background_hint:Keep:2:0.5:0.5:1",
      "add_background_hint_batch:remove_fill:4:0.5,0.5",  // fill modes have no strokes
      "add_background_hint_batch:keep_fill:4:0.5,0.5:1",
      "add_background_hint_batch:keep:4",             // two fields
      "add_background_hint_batch:keep:4:0.5,0.5:1:1",  // five fields
      "add_background_hint_batch:keep:4:0.5,0.5:maybe",
      "add_background_hint_batch:keep:4:0.5",          // no comma
      "add_background_hint_batch:keep:4:0.5,0.5;0.2",
      "add_background_hint_batch:keep:4:0.5,abc",
      "add_background_hint_batch:keep:4:0.5,0.5,0.5",  // y is "0.5,0.5"
      "add_background_hint_batch:keep:x:0.5,0.5",
  };
  for (const char* text : texts) {
    // The 4 x 4 mask differs in size from the 100 x 100 source of cmd, and it is full of 2. A
    // command that was refused only after the work had begun would show up as a new size or as
    // changed marks.
    BackgroundRemovalOptions o = with_mask(4, 4, Mask(16, 2));
    std::uint64_t revision = 7;
    const auto r = run(o, revision, cmd(text));
    EXPECT_TRUE(r.handled) << text;
    EXPECT_FALSE(r.refresh) << text;
    EXPECT_EQ(r.error, "") << text;
    EXPECT_EQ(revision, 7u) << text;
    EXPECT_EQ(o.hint_width, 4u) << text;  // not even resized to the source
    EXPECT_EQ(o.hint_mask, Mask(16, 2)) << text;
  }
}

// A 8 x 3 source: seed colour everywhere except three pixels; the rectangle is the first six
// columns.
std::vector<std::uint8_t> fill_source() {
  std::vector<std::uint8_t> px;
  for (int k = 0; k < 24; ++k) px.insert(px.end(), {200, 10, 10, 255});
  // Overwrites one RGBA pixel. Rows are 8 pixels wide, so (3, 1) starts at byte (8 + 3) x 4 = 44.
  auto set = [&](int x, int y, std::array<std::uint8_t, 4> v) {
    std::copy(v.begin(), v.end(), px.begin() + (y * 8 + x) * 4);
  };
  set(1, 0, {200, 10, 10, 243});  // alpha 12 away: filled even at size 0
  set(2, 0, {200, 10, 10, 242});  // alpha 13 away
  set(3, 1, {201, 10, 10, 255});  // colour 1 away
  return px;
}

TEST(BackgroundHints, FillTakesTheSeedColourInsideTheRectangle) {
  const auto src = fill_source();
  BackgroundRemovalOptions o;
  std::uint64_t revision = 0;
  // Position (0, 0) picks the top-left pixel as the seed. The size field serves as the colour
  // tolerance for fills, here 0.
  auto c = cmd("add_background_hint:remove_fill:0:0:0:1", 8, 3, {0, 0, 6, 3});
  // The command holds only a pointer, so src has to outlive the call.
  c.source_pixels = &src;
  const auto r = run(o, revision, c);
  EXPECT_TRUE(r.handled);
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(r.refresh);
  EXPECT_EQ(revision, 1u);
  // Columns 6 and 7 have the seed colour too but lie outside the rectangle, so they stay 0. Inside
  // it, only the pixels with alpha 242 and with red 201 are left out.
  Mask want(24, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) want[y * 8 + x] = 2;
  want[0 * 8 + 2] = 0;
  want[1 * 8 + 3] = 0;
  EXPECT_EQ(o.hint_mask, want);

  // A tolerance of 1 takes the colour one step away as well.
  o = BackgroundRemovalOptions{};
  c.command = "add_background_hint:keep_fill:1:0:0:0";
  run(o, revision, c);
  // The red of 201 is 1 away from the seed's 200, which the tolerance now allows; keep_fill writes
  // 1 instead of 2.
  EXPECT_EQ(o.hint_mask[1 * 8 + 3], 1);
  EXPECT_EQ(o.hint_mask[0 * 8 + 2], 0);  // alpha 13 away is beyond max(1, 12)
}

TEST(BackgroundHints, ErrorsLeaveTheMaskUnchanged) {
  // One byte short of the 96 that 8 x 3 RGBA pixels need, to test the exact limit.
  const auto short_src = std::vector<std::uint8_t>(8 * 3 * 4 - 1, 0);
  struct Case {
    BackgroundHintCommand c;
    const char* error;
  };
  // The dimensions are valid here, so the pixels are the only reason for the error. Strokes need
  // no pixels, fills do.
  BackgroundHintCommand no_pixels = cmd("add_background_hint:keep_fill:10:0.5:0.5:1", 8, 3);
  BackgroundHintCommand few_pixels = no_pixels;
  few_pixels.source_pixels = &short_src;
  // One empty dimension is enough for the dimension error. The last text is not an exact command,
  // yet with an empty source it is still reported as handled, with the same error.
  const Case cases[] = {
      {no_pixels, "background fill hint needs source RGBA pixels"},
      {few_pixels, "background fill hint needs source RGBA pixels"},
      {cmd("add_background_hint:keep:2:0.5:0.5:1", 0, 3), "background hint source dimensions are empty"},
      {cmd("add_background_hint:keep:2:0.5:0.5:1", 8, 0), "background hint source dimensions are empty"},
      {cmd("refresh_background_hints_soon", 0, 0), "background hint source dimensions are empty"},
  };
  for (const Case& k : cases) {
    BackgroundRemovalOptions o = with_mask(2, 2, {1, 2, 0, 1});
    std::uint64_t revision = 3;
    const auto r = run(o, revision, k.c);
    EXPECT_TRUE(r.handled) << k.c.command;
    EXPECT_EQ(r.error, k.error) << k.c.command;
    EXPECT_FALSE(r.refresh);
    EXPECT_EQ(revision, 3u);
    // The mask keeps its 2 x 2 size although the commands name other source sizes: errors are
    // found before the mask is resized.
    EXPECT_EQ(o.hint_width, 2u);
    EXPECT_EQ(o.hint_mask, (Mask{1, 2, 0, 1}));
  }
}

TEST(BackgroundHints, ResizeIsNearestNeighbour) {
  struct Case {
    std::uint32_t w, h;
    Mask want;
  };
  // A target position is scaled down to a source position without rounding up. For width 3 from 2,
  // columns 0, 1 and 2 read 0, 2/3 and 4/3, that is source columns 0, 0 and 1, so the row {1, 2}
  // becomes {1, 1, 2}. A zero side empties the mask and resets both dimensions.
  const Case cases[] = {
      {4, 4, {1, 1, 2, 2, 1, 1, 2, 2, 0, 0, 1, 1, 0, 0, 1, 1}},
      {1, 1, {1}},
      {2, 2, {1, 2, 0, 1}},
      {3, 1, {1, 1, 2}},
      {0, 5, {}},
  };
  for (const Case& c : cases) {
    BackgroundRemovalOptions o = with_mask(2, 2, {1, 2, 0, 1});
    resize_background_hint_mask(o, c.w, c.h);
    EXPECT_EQ(o.hint_mask, c.want) << c.w << " x " << c.h;
    EXPECT_EQ(o.hint_width, c.want.empty() ? 0u : c.w);
    EXPECT_EQ(o.hint_height, c.want.empty() ? 0u : c.h);
  }
  // An inconsistent mask is replaced by an empty one of the new size.
  BackgroundRemovalOptions o = with_mask(2, 2, {1, 2, 1});
  resize_background_hint_mask(o, 3, 2);
  // The three old values cannot be placed in a 2 x 2 grid, so none of them is carried over.
  EXPECT_EQ(o.hint_mask, Mask(6, 0));
}

TEST(BackgroundHintOverlay, SizeLimits) {
  struct Case {
    BackgroundHintRect rect;
    std::int32_t tw, th;
    std::int32_t want_w, want_h;
  };
  // The smaller scale wins. For 10000 x 8000 the side limit gives 4096 / 10000 = 0.4096, and 8000
  // x 0.4096 = 3276.8 is cut to 3276. For 5000 x 5000 the side limit would allow 0.8192, but an
  // area of 16 million pixels allows only 0.8.
  const Case cases[] = {
      {{0, 0, 10000, 8000}, 10000, 8000, 4096, 3276},  // scale 0.4096 by the side limit
      {{0, 0, 5000, 5000}, 5000, 5000, 4000, 4000},    // scale 0.8 by the area limit
      {{0, 0, 0, 0}, 300, 200, 300, 200},              // whole image, never enlarged
      {{100, 50, 20, 10}, 300, 200, 20, 10},
      {{500, 500, 20, 10}, 300, 200, 1, 1},            // beyond the image: its last pixel
  };
  for (const Case& c : cases) {
    // The mask has marks and the revision is not 0, because otherwise no overlay would be drawn
    // and the sizes could not be tested.
    const auto o = with_mask(2, 2, {1, 2, 2, 1});
    const auto overlay = render_background_hint_overlay(o, 1, c.tw, c.th, c.rect);
    EXPECT_EQ(overlay.width_px, c.want_w);
    EXPECT_EQ(overlay.height_px, c.want_h);
    // The check must end the test on failure, since the next line follows the pointer.
    ASSERT_TRUE(overlay.pixels);
    EXPECT_EQ(overlay.pixels->size(), std::size_t(c.want_w) * std::size_t(c.want_h));
  }
}

TEST(BackgroundHintOverlay, DrawsMarksAndSignsThem) {
  const auto o = with_mask(2, 2, {1, 2, 0, 1});
  const auto overlay = render_background_hint_overlay(o, 3, 4, 4, {});
  ASSERT_EQ(overlay.width_px, 4);
  ASSERT_EQ(overlay.height_px, 4);
  // K is the pixel value drawn for a keep mark and R the one for a remove mark; unmarked pixels
  // stay 0. Each mask value covers a 2 x 2 block of the 4 x 4 target.
  const std::uint32_t K = 0x76146344u, R = 0x84843030u;
  EXPECT_EQ(*overlay.pixels, (std::vector<std::uint32_t>{K, K, R, R, K, K, R, R, 0, 0, K, K, 0, 0, K, K}));
  // FNV-1a over 64-bit values (3, 2, 2, 4, 4, 4, 0, 0, 4, 4, 4, 4), computed apart.
  EXPECT_EQ(overlay.signature, 0x89d0106d2c4c2d40u);

  // The marks are the same in both calls. A new revision or another rectangle alone must change
  // the signature, so that a kept overlay can be told from an outdated one.
  EXPECT_NE(render_background_hint_overlay(o, 4, 4, 4, {}).signature, overlay.signature);
  EXPECT_NE(render_background_hint_overlay(o, 3, 4, 4, {0, 0, 4, 3}).signature, overlay.signature);

  struct Nothing {
    const char* why;
    BackgroundRemovalOptions o;
    std::uint64_t revision;
    std::int32_t tw, th;
  };
  // Each entry has one reason for not drawing, and one is enough. The first and the last two reuse
  // the mask drawn above, which shows that marks alone do not suffice.
  const Nothing nothing[] = {
      {"revision 0", o, 0, 4, 4},
      {"no marks", with_mask(2, 2, {0, 0, 0, 0}), 3, 4, 4},
      {"no mask", BackgroundRemovalOptions{}, 3, 4, 4},
      {"short mask", with_mask(2, 2, {1, 1, 1}), 3, 4, 4},
      {"zero target", o, 3, 0, 4},
      {"negative target", o, 3, 4, -1},
  };
  for (const Nothing& n : nothing) {
    const auto none = render_background_hint_overlay(n.o, n.revision, n.tw, n.th, {});
    EXPECT_EQ(none.width_px, 0) << n.why;
    EXPECT_EQ(none.height_px, 0) << n.why;
    EXPECT_EQ(none.signature, 0u) << n.why;
    // An empty overlay has no pixel buffer at all, not one of length 0, so users must test the
    // pointer before reading it.
    EXPECT_FALSE(none.pixels) << n.why;
  }
}

}  // namespace
}  // namespace ryn
