#pragma once

// Offline generator of the blue-noise threshold masks ("BMSK" files) that the RIP engine screens
// against. It runs at build time only; the program itself never generates masks.

#include <cstdint>
#include <string>
#include <vector>

namespace ryn::bnmask {

// The fixed seed of mask `index`: every file that holds a mask with this index holds the same mask,
// so the 6-, 9- and 12-mask files share their leading masks.
std::uint64_t mask_seed(std::uint32_t index);

// One void-and-cluster threshold mask of w x h bytes, row by row. Ranks come from integer Gaussian
// energies on the torus (weights fixed by `sigma`), ties are broken by a seeded per-pixel priority, so
// the result is identical on every machine. Rank r of N pixels becomes threshold r * 256 / N, so every
// threshold level occurs N / 256 times (within one when N is not a multiple of 256).
std::vector<std::uint8_t> generate_blue_noise_mask(std::uint32_t w, std::uint32_t h, float sigma,
                                                   std::uint64_t seed);

// The integer kernel weight at squared distance d2 (the unit of every energy).
std::int32_t gaussian_weight(float sigma, std::int64_t d2);

// "bnmask_v5_1024x1024_m6_sg15.bin" for the defaults.
std::string mask_file_name(std::uint32_t version, std::uint32_t w, std::uint32_t h,
                           std::uint32_t count, float sigma);

// A complete file: the 56-byte header (magic, format 5, sizes, count, sigma, version, zero reserved
// bytes, FNV-1a 64 of the payload) followed by the payload.
std::vector<std::uint8_t> encode_mask_file(std::uint32_t w, std::uint32_t h, std::uint32_t count,
                                           float sigma, std::uint32_t version,
                                           const std::vector<std::uint8_t>& payload);

}  // namespace ryn::bnmask
