// Runs in a process of its own, with no blue-noise masks beside the program and an empty
// configuration folder: the process-wide halftone masks fail once and for all.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "rip/engine/alpha_effects.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace ryn {
namespace {

std::filesystem::path program_folder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

TEST(BlueNoiseHalftoneWithoutMasks, FailsOnceAndForAll) {
  ASSERT_FALSE(std::filesystem::exists(program_folder() / "bn_cache"));
  qelvo_test::TempDir config("qelvo_no_masks");
  const qelvo_test::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());

  ImageProcessingSettings s;
  s.halftone_enabled = true;
  s.halftone_pattern = kHalftonePatternNoise;
  s.color_knockout_enabled = true;
  s.knockout_color_rgb = 0x102030;
  s.knockout_tolerance_pct = 0;
  s.knockout_softness_pct = 0;
  std::vector<std::uint8_t> img = {0x10, 0x20, 0x30, 255, 1, 2, 3, 100};
  std::string error;
  EXPECT_FALSE(apply_halftone_effect(img, 2, 1, s, nullptr, &error));
  const std::string prefix =
      "Blue noise halftone requires bundled bn_cache: "
      "MaskCache: required blue-noise mask resource missing or invalid: ";
  EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
  // The knockout ran before the halftone failed; the halftone changed nothing.
  EXPECT_EQ(img, (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0, 1, 2, 3, 100}));

  // The masks appear in the searched configuration folder: the failure stays.
  const auto folder = config.path() / "QELVO" / "bn_cache";
  std::filesystem::create_directories(folder);
  const auto name = mask_file_name(MaskCacheParams{});
  std::filesystem::copy_file(std::filesystem::path(QELVO_MASK_CACHE_DIR) / name, folder / name);
  ASSERT_TRUE(MaskCache(MaskCacheParams{}, "").ready());  // a fresh search would find them

  std::string again;
  EXPECT_EQ(shared_mask_cache(&again), nullptr);
  EXPECT_EQ(again, error);
  std::string third;
  EXPECT_FALSE(apply_halftone_effect(img, 2, 1, s, nullptr, &third));
  EXPECT_EQ(third, error);
}

}  // namespace
}  // namespace ryn
