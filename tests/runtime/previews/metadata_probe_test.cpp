/*
 * Feeds probe_file_preview_meta made-up image facts and content bounds through the callbacks of
 * its environment and checks the preview metadata that comes back. One helper builds the facts,
 * one wraps them in callbacks and one makes the settings, so a case is a single call with other
 * numbers. The cases follow the result from resolution through crop to print size, then look at
 * what survives when a callback throws. The last test moves a clock by hand inside the callbacks
 * to find out when a slow probe writes its timing line.
 */
#include "runtime/previews/metadata_probe.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace ryn::gui::runtime;

ryn::ImageMetadata image(std::uint32_t w, std::uint32_t h, float dpi_x, float dpi_y) {
  ryn::ImageMetadata meta;
  meta.kind = ryn::ImageSourceKind::Raster;
  meta.width = w;
  meta.height = h;
  meta.dpi_x = dpi_x;
  meta.dpi_y = dpi_y;
  meta.page_count = 1;
  meta.channel_count = 4;
  return meta;
}

// Both lambdas capture by value, so the environment stays usable after the arguments are gone.
// Clock and telemetry stay unset here; the timing test builds its own environment.
FilePreviewMetaProbeEnv env_with(ryn::ImageMetadata probe, ryn::ai::ContentBounds bounds = {}) {
  FilePreviewMetaProbeEnv env;
  env.probe_image = [probe](const std::string&, std::uint32_t) { return probe; };
  env.content_bounds = [bounds](const ryn::ImageSourceRef&) { return bounds; };
  return env;
}

ryn::ImageProcessingSettings auto_crop(bool on) {
  ryn::ImageProcessingSettings settings;
  settings.auto_crop_enabled = on;
  return settings;
}

TEST(MetadataProbe, ResolutionIsNormalised) {
  struct Case {
    float dpi;
    float want;
  };
  // Values close to a whole resolution snap to it: 299.7 becomes 300 and 600.3 becomes 600, while
  // 350.5 is too far from one and is kept. A resolution of 0 becomes 96.
  for (const Case& c : {Case{299.7f, 300.0f}, Case{72.004f, 72.0f}, Case{350.5f, 350.5f},
                        Case{600.3f, 600.0f}, Case{0.0f, 96.0f}}) {
    const RuntimeFilePreviewMeta meta = probe_file_preview_meta(
        "/in/a.png", 0, auto_crop(false), env_with(image(600, 300, c.dpi, 0.0f)));
    EXPECT_FLOAT_EQ(meta.dpi_x, c.want) << c.dpi;
    // The vertical resolution handed in is 0 in each case, so this shows that the missing axis
    // takes the normalised horizontal value.
    EXPECT_FLOAT_EQ(meta.dpi_y, c.want) << c.dpi;
    EXPECT_TRUE(meta.loaded);
    EXPECT_TRUE(meta.crop_checked);
  }
  // Nothing known: 96 dpi, no print size, not loaded.
  const RuntimeFilePreviewMeta empty =
      probe_file_preview_meta("/in/a.png", 0, auto_crop(false), env_with(image(0, 0, 0, 0)));
  EXPECT_FLOAT_EQ(empty.dpi_x, 96.0f);
  EXPECT_EQ(empty.print_width_in, 0.0f);
  EXPECT_FALSE(empty.loaded);
}

TEST(MetadataProbe, ContentBoundsAndAutoCrop) {
  ryn::ImageMetadata alpha = image(300, 300, 300.0f, 300.0f);
  alpha.has_alpha = true;
  const ryn::ai::ContentBounds content{10, 20, 100, 50};

  const RuntimeFilePreviewMeta on =
      probe_file_preview_meta("/in/a.png", 0, auto_crop(true), env_with(alpha, content));
  EXPECT_EQ(on.content_bounds.width, 100u);
  EXPECT_EQ(on.crop.x, 10u);
  EXPECT_EQ(on.crop.y, 20u);
  EXPECT_EQ(on.crop.height, 50u);
  // The print size follows the crop and not the whole image: 100 px / 300 dpi = 0.333 in and 50 px
  // / 300 dpi = 0.1667 in.
  EXPECT_NEAR(on.print_width_in, 0.333f, 0.001f);
  EXPECT_NEAR(on.print_height_in, 0.1667f, 0.0001f);

  const RuntimeFilePreviewMeta off =
      probe_file_preview_meta("/in/a.png", 0, auto_crop(false), env_with(alpha, content));
  // The bounds are still reported with Auto Crop off, but the crop stays empty and the width is
  // the full 300 px / 300 dpi = 1 inch.
  EXPECT_EQ(off.content_bounds.y, 20u);
  EXPECT_EQ(off.crop.width, 0u);
  EXPECT_FLOAT_EQ(off.print_width_in, 1.0f);

  // Content over the whole image, or beyond it, counts as none; a rectangle reaching out is cut.
  for (const ryn::ai::ContentBounds& none :
       {ryn::ai::ContentBounds{0, 0, 300, 300}, ryn::ai::ContentBounds{0, 0, 500, 400},
        ryn::ai::ContentBounds{300, 0, 5, 5}, ryn::ai::ContentBounds{5, 5, 0, 5}}) {
    const RuntimeFilePreviewMeta meta =
        probe_file_preview_meta("/in/a.png", 0, auto_crop(true), env_with(alpha, none));
    EXPECT_EQ(meta.content_bounds.width, 0u) << none.x << "," << none.width;
    EXPECT_EQ(meta.crop.width, 0u);
    EXPECT_FLOAT_EQ(meta.print_width_in, 1.0f);
  }
  // The rectangle ends at 250 + 100 = 350, past the image's 300 columns, so 50 columns remain.
  const RuntimeFilePreviewMeta cut = probe_file_preview_meta(
      "/in/a.png", 0, auto_crop(true), env_with(alpha, ryn::ai::ContentBounds{250, 0, 100, 300}));
  EXPECT_EQ(cut.crop.width, 50u);
  EXPECT_EQ(cut.crop.height, 300u);

  // Without alpha, white or Auto Crop the stage is skipped but counts as checked.
  FilePreviewMetaProbeEnv skipped = env_with(image(300, 300, 300.0f, 300.0f));
  // Throwing makes a call visible: the message would turn up in crop_error if the stage ran.
  skipped.content_bounds = [](const ryn::ImageSourceRef&) -> ryn::ai::ContentBounds {
    throw std::runtime_error("must not run");
  };
  const RuntimeFilePreviewMeta plain =
      probe_file_preview_meta("/in/a.png", 0, auto_crop(false), skipped);
  EXPECT_TRUE(plain.crop_checked);
  EXPECT_TRUE(plain.crop_error.empty());
  // With Auto Crop on, the failing stage leaves the rest loaded and the error noted.
  const RuntimeFilePreviewMeta failed =
      probe_file_preview_meta("/in/a.png", 0, auto_crop(true), skipped);
  EXPECT_EQ(failed.crop_error, "must not run");
  EXPECT_FALSE(failed.crop_checked);
  EXPECT_TRUE(failed.loaded);
}

TEST(MetadataProbe, FailingProbeLeavesNotLoaded) {
  FilePreviewMetaProbeEnv env;
  env.probe_image = [](const std::string&, std::uint32_t) -> ryn::ImageMetadata {
    throw std::runtime_error("ImageMetaProbe: unsupported");
  };
  const RuntimeFilePreviewMeta meta = probe_file_preview_meta("/in/a.xyz", 2, auto_crop(true), env);
  EXPECT_FALSE(meta.loaded);
  // The exception stays inside the probe, and path and page are still filled in, so a failed
  // result can be matched to its request.
  EXPECT_EQ(meta.source_path, "/in/a.xyz");
  EXPECT_EQ(meta.page_index, 2);
}

TEST(MetadataProbe, SlowProbesWriteTheBreakdownLine) {
  std::int64_t now = 0;
  std::vector<std::string> lines;
  struct Step {
    std::int64_t probe_ms;
    std::int64_t crop_ms;
    bool logged;
  };
  // The steps sit around the limits. A total of 74 ms is silent and 75 ms is logged; 50 + 0 and 10
  // + 50 stay below 75 in total but are logged because one stage alone reaches 50 ms.
  for (const Step& step :
       {Step{40, 34, false}, Step{40, 35, true}, Step{50, 0, true}, Step{10, 50, true}}) {
    lines.clear();
    ryn::ImageMetadata alpha = image(300, 300, 300.0f, 300.0f);
    alpha.has_alpha = true;
    FilePreviewMetaProbeEnv env;
    // Time moves in the two callbacks alone, which is why the expected line can give exact values
    // and identity_ms=0.
    env.steady_now_ns = [&now] { return now; };
    env.telemetry = [&lines](const std::string& line) { lines.push_back(line); };
    env.probe_image = [&](const std::string&, std::uint32_t) {
      now += step.probe_ms * 1000000;
      return alpha;
    };
    env.content_bounds = [&](const ryn::ImageSourceRef&) {
      now += step.crop_ms * 1000000;
      return ryn::ai::ContentBounds{10, 20, 100, 50};
    };
    probe_file_preview_meta("/in/dir/art.png", 0, auto_crop(true), env);
    ASSERT_EQ(lines.size(), step.logged ? 1u : 0u) << step.probe_ms << "+" << step.crop_ms;
    if (step.probe_ms == 40 && step.crop_ms == 35) {
      EXPECT_EQ(lines[0],
                "event=preview_metadata_breakdown total_ms=75 identity_ms=0 probe_ms=40 "
                "crop_ms=35 crop_requested=1 crop_detected=1 crop_active=1 valid=1 "
                "source=300x300 file=art.png");
    }
  }
}

}  // namespace
