/*
 * Pins the DPI rules with small tables, checks that bounds of a layered-format file cost little
 * reading, and walks the readiness flags. The tables use exact inputs at the edges, so moving a
 * tolerance or limit shows up here. The bounds test measures the process's own read counter around
 * one call.
 */
#include "ai/source_resolution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "input/psd_fixture.h"
#include "support/peak_memory.h"
#include "support/temp_dir.h"

namespace ryn::ai {
namespace {

TEST(SourceResolution, DpiRules) {
  struct Normalize {
    float value, reference, want;
  };
  // 299.6 snaps to its reference 300, and 150.004 to the whole number 150, but 150.3 is too far
  // from either and stays. NaN and negative values give the reference, or 300 when that is 0.
  for (const Normalize c : {Normalize{299.6f, 300.0f, 300.0f}, Normalize{150.004f, 300.0f, 150.0f},
                            Normalize{150.3f, 300.0f, 150.3f}, Normalize{std::nanf(""), 0.0f, 300.0f},
                            Normalize{72.0f, 72.0f, 72.0f}, Normalize{-5.0f, 96.0f, 96.0f},
                            Normalize{600.0f, INFINITY, 600.0f}}) {
    EXPECT_FLOAT_EQ(normalize_effective_dpi(c.value, c.reference), c.want) << c.value << " " << c.reference;
  }
  struct Max {
    float a, b, fallback, want;
  };
  for (const Max c : {Max{0, 0, 0, 300}, Max{72, 96, 300, 96}, Max{-1, 0, 150, 150}, Max{0, 120, 300, 120},
                      Max{80, -3, 300, 80}}) {
    EXPECT_FLOAT_EQ(max_positive_dpi(c.a, c.b, c.fallback), c.want) << c.a << " " << c.b;
  }
  // 350 still belongs to 300; in a list, one value above it is enough for 600.
  EXPECT_EQ(reference_dpi_for(350.0f), 300);
  EXPECT_EQ(reference_dpi_for(350.5f), 600);
  EXPECT_EQ(reference_dpi_for(std::vector<float>{}), 300);
  EXPECT_EQ(reference_dpi_for(std::vector<float>{72.0f, 351.0f}), 600);
  EXPECT_EQ(reference_dpi_for(std::vector<float>{350.0f, 300.0f}), 300);
  EXPECT_EQ(kProcessedSourceDefaultDpi, 300);
}

// Auto crop of a Photoshop document reads it a band of rows at a time, never whole: its channels
// have no alpha, so there is no content box to find, and the document is not decoded for that.
TEST(SourceResolution, PhotoshopContentBoundsReadNoWholeImage) {
  qelvo_test::TempDir dir;
  const std::string path = dir.file("poster.psb");
  qelvo_test::write_raw_cmyk_psb(path, 3000, 3000);  // 36 MB
  const auto bytes_read = [] {
    return qelvo_test::proc_file_number("/proc/self/io", "rchar:").value_or(0);
  };
  // The counter is cumulative, so only the difference counts: under 1 MiB.
  const std::uint64_t before = bytes_read();
  const ContentBounds bounds = compute_source_content_bounds({path, 0});
  EXPECT_LT(bytes_read() - before, 1u << 20);
  EXPECT_EQ(bounds.width, 0u);
  EXPECT_EQ(bounds.height, 0u);
}

TEST(SourceResolution, ProcessedSourceReadiness) {
  // Once the first flag is set the second is needed, and a set third flag also needs the fourth.
  EXPECT_TRUE(processed_source_ready(false, false, true, false));
  EXPECT_FALSE(processed_source_ready(true, false, false, true));
  EXPECT_TRUE(processed_source_ready(true, true, false, false));
  EXPECT_FALSE(processed_source_ready(true, true, true, false));
  EXPECT_TRUE(processed_source_ready(true, true, true, true));
}

}  // namespace
}  // namespace ryn::ai
