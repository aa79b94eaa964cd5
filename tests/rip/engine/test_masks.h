/*
 * Generates blue-noise masks, writes them as mask files and gives tests an engine configuration
 * that uses them. small_config asks small_mask_folder for the path, and the first such call does
 * the generating; later ones reuse the files.
 */
#pragma once

// Small mask files for the engine tests, generated once per test run into a private folder.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bnmask_generator.h"
#include "rip/engine/rip_engine.h"
#include "support/temp_dir.h"

namespace ryn::test {

inline constexpr std::uint32_t kSmallTile = 64;

class TempFolder : public qelvo_test::TempDir {
 public:
  explicit TempFolder(const std::string& tag) : TempDir("qelvo_rip_" + tag) {}
};

inline void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A folder with 64 x 64 mask files for 6, 9, 12 and 13 masks (sigma 1.5, version 5).
inline const std::filesystem::path& small_mask_folder() {
  static const TempFolder folder("masks");
  // Static initialisation runs this block once per process, even with several threads, and after
  // folder exists. If it throws, the next call tries again.
  static const bool written = [] {
    std::vector<std::vector<std::uint8_t>> masks;
    for (std::uint32_t m = 0; m < 13; ++m)
      masks.push_back(bnmask::generate_blue_noise_mask(kSmallTile, kSmallTile, 1.5f, bnmask::mask_seed(m)));
    // Each file holds the first count masks of the same 13, so mask 0 is identical in all four
    // files.
    for (std::uint32_t count : {6u, 9u, 12u, 13u}) {
      std::vector<std::uint8_t> payload;
      for (std::uint32_t m = 0; m < count; ++m) payload.insert(payload.end(), masks[m].begin(), masks[m].end());
      write_bytes(folder.path() / bnmask::mask_file_name(5, kSmallTile, kSmallTile, count, 1.5f),
                  bnmask::encode_mask_file(kSmallTile, kSmallTile, count, 1.5f, 5, payload));
    }
    return true;
  }();
  (void)written;
  return folder.path();
}

// An engine configuration on the small masks.
inline RipEngineConfig small_config(std::uint32_t channels = 5) {
  RipEngineConfig cfg;
  cfg.n_channels = channels;
  cfg.tile_w = kSmallTile;
  cfg.tile_h = kSmallTile;
  cfg.mask_dir = small_mask_folder().string();
  // One identity table per channel, so an input of 100 stays 100 until a test changes the table.
  for (std::uint32_t c = 0; c < channels; ++c) {
    std::vector<float> lut(256);
    for (int i = 0; i < 256; ++i) lut[i] = static_cast<float>(i);
    cfg.linear_lut.push_back(lut);
  }
  return cfg;
}

}  // namespace ryn::test
