/*
 * Checks how the background removal settles its final alpha values, and how device tokens are
 * read. The alpha tests follow one rule from three sides: an edge value is mapped into the range
 * from a floor to 255, the final pass forces weak pixels up to 191 or down to a colourless 0, and
 * the statistics sort the result into classes. They work on tiny hand-made buffers, so each
 * expected byte can be checked by hand. The token test is independent of them and shares no data.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ai/ai_device_tokens.h"
#include "ai/background_removal.h"
#include "background_test_support.h"

namespace ryn {
namespace {

using bgtest::Pixels;

TEST(SoftEdgeAlpha, SpansFromTheFloorToOpaque) {
  struct Case {
    float t;
    std::int32_t floor;
    int want;
  };
  // t is limited to 0..1 and then spans the distance from the floor to 255. With floor 191, t =
  // 0.5 gives 191 + 0.5 x 64 = 223; with floor 0 it gives 127.5, rounded to 128. A floor of 300 is
  // itself limited to 255.
  for (const Case c : {Case{0.0f, 191, 191}, Case{1.0f, 191, 255}, Case{0.5f, 191, 223}, Case{-3.0f, 191, 191},
                       Case{7.0f, 191, 255}, Case{0.5f, 0, 128}, Case{0.0f, 300, 255}}) {
    EXPECT_EQ(soft_edge_alpha(c.t, c.floor), c.want) << c.t << " " << c.floor;
  }
}

// One pixel of each interesting alpha through the final pass.
TEST(FinalizeBackgroundAlpha, SoftEdgeAndHardModes) {
  struct Case {
    std::int32_t mode;
    std::uint8_t alpha;
    const std::vector<float>* probability;
    std::uint8_t want_alpha;
    bool keeps_colour;
  };
  const std::vector<float> p06{0.6f}, p04{0.4f};
  // In soft mode a weak alpha of 100 is raised to 191 at probability 0.6, but dropped at 0.4 or
  // with no probability at all. Hard mode cuts between 190 and 191, and there a probability of 0.6
  // does not rescue the 190.
  const Case cases[] = {
      {kBackgroundAlphaSoftEdge, 100, &p06, 191, true},
      {kBackgroundAlphaSoftEdge, 100, &p04, 0, false},
      {kBackgroundAlphaSoftEdge, 100, nullptr, 0, false},
      {kBackgroundAlphaSoftEdge, 191, nullptr, 191, true},
      {kBackgroundAlphaSoftEdge, 0, &p06, 0, false},  // transparent stays transparent, loses colour
      {kBackgroundAlphaHardBinary, 191, nullptr, 255, true},
      {kBackgroundAlphaHardBinary, 190, &p06, 0, false},
      {kBackgroundAlphaHardBinary, 255, nullptr, 255, true},
  };
  for (const Case& c : cases) {
    BackgroundRemovalOptions o;
    o.alpha_mode = c.mode;
    BackgroundRemovalResult r;
    r.rgba = {10, 20, 30, c.alpha};
    finalize_background_alpha(r, 1, 1, o, c.probability);
    EXPECT_EQ(r.rgba[3], c.want_alpha) << c.mode << " " << int(c.alpha);
    EXPECT_EQ(r.rgba[0], c.keeps_colour ? 10 : 0) << c.mode << " " << int(c.alpha);
  }
}

TEST(FinalizeBackgroundAlpha, LeavesNoColouredTransparencyNorWeakAlpha) {
  BackgroundRemovalOptions o;
  BackgroundRemovalResult r;
  std::vector<float> probability;
  // One pixel for each possible alpha, 256 in all, which fills the 16 x 16 image. The
  // probabilities cycle through 0, 1/6 .. 1, so weak alphas meet low and high values.
  for (int a = 0; a < 256; ++a) {
    r.rgba.insert(r.rgba.end(), {200, 100, 50, static_cast<std::uint8_t>(a)});
    probability.push_back(static_cast<float>(a % 7) / 6.0f);
  }
  finalize_background_alpha(r, 16, 16, o, &probability);
  for (std::size_t i = 0; i < r.rgba.size(); i += 4) {
    const int a = r.rgba[i + 3];
    EXPECT_TRUE(a == 0 || a >= 191) << a;
    if (a == 0) { EXPECT_EQ(r.rgba[i] + r.rgba[i + 1] + r.rgba[i + 2], 0); }
  }
  // A buffer of the wrong size is left alone.
  BackgroundRemovalResult wrong;
  wrong.rgba = {1, 2, 3, 0};
  // A 2 x 1 image needs 8 bytes and this buffer has 4. The colour left on the transparent pixel
  // shows that the pass did not run.
  finalize_background_alpha(wrong, 2, 1, o, nullptr);
  EXPECT_EQ(wrong.rgba, (Pixels{1, 2, 3, 0}));
}

TEST(CountAlphaClasses, SortsByModeAndThreshold) {
  // Four pixels with alpha 0, 190, 200 and 255.
  const Pixels rgba = {0, 0, 0, 0, 0, 0, 0, 190, 0, 0, 0, 200, 0, 0, 0, 255};
  const BackgroundAlphaStats soft = count_alpha_classes(rgba, 2, 2, kBackgroundAlphaSoftEdge, 191);
  EXPECT_EQ(soft.alpha_zero, 1u);
  EXPECT_EQ(soft.alpha_weak, 1u);  // 190
  EXPECT_EQ(soft.alpha_edge, 1u);  // 200
  EXPECT_EQ(soft.alpha_solid, 1u);
  const BackgroundAlphaStats hard = count_alpha_classes(rgba, 2, 2, kBackgroundAlphaHardBinary, 191);
  EXPECT_EQ(hard.alpha_weak, 2u);  // 190 and 200
  EXPECT_EQ(hard.alpha_edge, 0u);
  // The threshold is kept within 191..255: 100 counts 190 as weak all the same.
  EXPECT_EQ(count_alpha_classes(rgba, 2, 2, kBackgroundAlphaSoftEdge, 100).alpha_weak, 1u);
  // 3 x 2 pixels need 24 bytes but 16 are given, so nothing is counted.
  const BackgroundAlphaStats none = count_alpha_classes(rgba, 3, 2, kBackgroundAlphaSoftEdge, 191);
  EXPECT_EQ(none.alpha_zero + none.alpha_weak + none.alpha_edge + none.alpha_solid, 0u);
}

TEST(AiDeviceTokens, GpuIndexAndGpuRequests) {
  struct Case {
    const char* token;
    bool has_index;
    std::int32_t index;
    bool gpu;
  };
  // Letter case, outer spaces and a separator before the number do not matter, and "02" reads as
  // 2. 2147483648 is one more than an int32 holds; such a malformed number makes the token no GPU
  // request at all, unlike the plain "gpu".
  const Case cases[] = {
      {"gpu", false, 0, true},       {"GPU_3", true, 3, true},       {" gpu 02 ", true, 2, true},
      {"gpu:", false, 0, false},     {"gpu -1", false, 0, false},    {"gpu2147483648", false, 0, false},
      {"directml", false, 0, true},  {"cpu", false, 0, false},       {"auto", false, 0, false},
      {"gpu-7", true, 7, true},
  };
  for (const Case& c : cases) {
    std::int32_t index = -5;
    EXPECT_EQ(requested_gpu_index(c.token, index), c.has_index) << c.token;
    // The index is compared only for tokens that carry one; for the others this test makes no
    // demand on the output.
    if (c.has_index) { EXPECT_EQ(index, c.index) << c.token; }
    EXPECT_EQ(is_ai_gpu_request(c.token), c.gpu) << c.token;
  }
  std::int32_t index = -1;
  EXPECT_FALSE(parse_ai_gpu_index("dml", index));  // synonyms carry no index
  EXPECT_TRUE(parse_ai_gpu_index("gpu 12", index));
  EXPECT_EQ(index, 12);
}

}  // namespace
}  // namespace ryn
