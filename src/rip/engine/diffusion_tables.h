#pragma once

// The two table-driven serpentine error-diffusion screens of Direct Print: C2Bit3StageNew (a
// raster of one constant tone, for the service strip's colour bar) and Strong A (one row per tone
// byte, for the pass-feathering ramps). Both read integer tables from a profile-owned asset file
// ("little-endian-int32-concat-v1") on every call; nothing is cached. Failures are texts in the
// caller's error string with an empty result.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ryn {

// One table of an asset as the profile declares it, in file order.
struct TableAssetEntry {
  std::string name;
  std::uint32_t int32_count = 0;
};

// A table asset as the profile declares it. The profile reader verified the digests when the
// profile loaded; the generators read the file again and check only its length and table sizes.
struct TableAssetSpec {
  std::filesystem::path path;  // full path: the profile's folder / relative path
  std::string sha256;          // of the whole file, as declared
  std::vector<TableAssetEntry> tables;
};

// Table name -> signed 32-bit values.
using ProfileTableSet = std::map<std::string, std::vector<std::int32_t>>;

// The service strip's C2Bit3StageNew inputs.
struct ServiceStripParams {
  TableAssetSpec c2bit3stage_tables;
  std::array<std::int32_t, 101> tone_q_by_percent{};  // tone 0 to 2550 of each whole percent
  std::array<std::int32_t, 2> stage_selector_thresholds{};  // t1 < t2, 0 to 2550
};

struct ConstantToneRaster {
  std::vector<std::uint8_t> bytes;  // rows x stride, 2 bits per pixel, first pixel highest
  std::uint64_t stride = 0;
  std::string error;
};

bool load_c2bit3stage_table_asset(const ServiceStripParams& strip, ProfileTableSet& tables, std::string& error);
bool load_strong_a_table_asset(const TableAssetSpec& strong_a_tables, ProfileTableSet& tables, std::string& error);
const std::vector<std::int32_t>* find_table(const ProfileTableSet& tables, const std::string& name);

// R rows of S bytes with the codes of the constant tone T (0 to 2550) under stage selector V.
std::vector<std::uint8_t> generate_c2bit3stage_table(const ServiceStripParams& strip, std::int64_t width,
                                                     std::int64_t stride, std::int64_t rows, std::int32_t tone,
                                                     std::int32_t selector, std::string& error);

// The colour bar of the service strip at a whole percent of ink.
ConstantToneRaster generate_c2bit3stage_constant_tone(const ServiceStripParams& strip, std::uint64_t width,
                                                      std::uint64_t rows, std::uint32_t percent);

// One output row of S bytes per tone byte; a row with tone byte t prints about (255 - t) / 255.
std::vector<std::uint8_t> generate_strong_a_table(const TableAssetSpec& strong_a_tables,
                                                  const std::vector<std::uint8_t>& tone_bytes, std::int64_t width,
                                                  std::int64_t stride, std::int64_t guard, std::string& error);

// The XMASTE 0x22 conversion: one level (fraction of pixels to print, 0 to 1) per row through
// Strong A at the mask width with whole 32-bit-word rows and a guard of 10 pixels.
std::vector<std::uint8_t> generate_xmaste_mask(const TableAssetSpec& strong_a_tables, std::int32_t mask_width_pixels,
                                               const std::vector<float>& levels, std::string& error);

}  // namespace ryn
