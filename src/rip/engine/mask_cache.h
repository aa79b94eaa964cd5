#pragma once

// Blue-noise threshold masks loaded from a "BMSK" file. A cache is either ready or its constructor
// threw; it never changes afterwards, so any number of threads read it without locking.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ryn {

// A shift of every mask lookup, in device pixels.
struct MaskPhase {
  std::int64_t x = 0;
  std::int64_t y = 0;
};

struct MaskCacheParams {
  std::uint32_t tile_w = 1024;
  std::uint32_t tile_h = 1024;
  std::uint32_t n_masks = 6;
  float sigma = 1.5f;
  std::uint32_t version = 5;
};

// File name of a mask set: "bnmask_v5_1024x1024_m6_sg15.bin" for the defaults.
std::string mask_file_name(const MaskCacheParams& params);

class MaskCache {
 public:
  // Searches `folder` alone when it is not empty, else the program's bn_cache and then the roaming
  // application-data folder's QELVO/bn_cache. Throws std::invalid_argument for bad parameters and
  // std::runtime_error (listing every candidate path) when no valid file is found.
  MaskCache(const MaskCacheParams& params, const std::string& folder);

  const std::uint8_t* mask_row(int m, int y) const;
  const std::uint8_t* mask_row_with_phase(int m, std::uint32_t y, const MaskPhase& phase) const;
  std::uint8_t threshold(int m, int x, int y) const;
  std::uint8_t threshold_with_phase(int m, std::uint32_t x, std::uint32_t y,
                                    const MaskPhase& phase) const;

  // The blue-noise threshold of image pixel (x, y) in [0, 1): mask 0's byte there plus a hashed
  // jitter below one step, over 256. 0 plus the jitter when the cache is not usable.
  float jittered_threshold(int x, int y) const;

  bool ready() const { return ready_; }
  std::uint64_t checksum() const { return checksum_; }
  const MaskCacheParams& params() const { return params_; }
  std::uint32_t tile_w() const { return params_.tile_w; }
  std::uint32_t tile_h() const { return params_.tile_h; }
  std::uint32_t mask_count() const { return params_.n_masks; }

  // The folders searched for an empty folder text, in order (the second left out when equal).
  static std::vector<std::filesystem::path> default_search_folders();

 private:
  bool usable() const;
  bool load_file(const std::filesystem::path& path);
  std::int64_t wrap_row(std::int64_t s) const;
  std::int64_t wrap_col(std::int64_t s) const;

  MaskCacheParams params_;
  std::vector<std::uint8_t> data_;
  std::int32_t w_ = 0, h_ = 0, n_ = 0;
  std::uint64_t tile_pixels_ = 0;
  std::uint64_t total_bytes_ = 0;
  std::uint32_t w_mask_ = 0, h_mask_ = 0;
  bool w_pow2_ = false, h_pow2_ = false;
  bool ready_ = false;
  std::uint64_t checksum_ = 0;
};

}  // namespace ryn
