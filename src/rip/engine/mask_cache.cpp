/*
 * Loads a blue-noise mask set from disk and answers threshold lookups from it. The constructor
 * checks the parameters, then hands each candidate path to load_file until one passes its header,
 * length and checksum tests; if none does, it logs and throws. The payload is one byte array
 * ordered by mask, then row, then column. Lookups wrap mask, row and column indices into range, so
 * the tile repeats endlessly in both directions, and they test usable() before touching the data.
 */
#include "rip/engine/mask_cache.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>

#include <unistd.h>

#include "core/byte_order.h"
#include "core/hash.h"
#include "core/platform_paths.h"
#include "rip/engine/engine_log.h"

namespace ryn {
namespace {

constexpr std::uint64_t kMaxPayload = 536870912;  // 512 MiB
constexpr std::size_t kHeaderSize = 56;

// Total bytes of w x h x n, or 0 when the product overflows or exceeds the payload cap.
std::uint64_t checked_total(std::uint64_t w, std::uint64_t h, std::uint64_t n) {
  // Each product is tested by division before it is made, so nothing wraps. A zero factor also
  // gives 0, and a total exactly at the cap is accepted. The default 1024 x 1024 x 6 gives
  // 6291456.
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  if (w != 0 && h > max / w) return 0;
  const std::uint64_t tile = w * h;
  if (tile != 0 && n > max / tile) return 0;
  const std::uint64_t total = tile * n;
  return total > kMaxPayload ? 0 : total;
}

std::filesystem::path program_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When the link cannot be read, the working directory stands in for the program's folder.
  if (ec || exe.empty()) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

// The roaming application-data folder: $XDG_CONFIG_HOME, else $HOME/.config; empty when neither
// gives an absolute path.
std::filesystem::path roaming_folder() {
  const std::string xdg = get_environment_variable_utf8("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg[0] == '/') return std::filesystem::path(xdg);
  const std::string home = get_environment_variable_utf8("HOME");
  if (!home.empty() && home[0] == '/') return std::filesystem::path(home) / ".config";
  return {};
}

std::filesystem::path make_absolute(const std::filesystem::path& p) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(p, ec);
  // On failure the path goes back as it came, so a search entry is never lost here.
  return ec ? p : abs;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string mask_file_name(const MaskCacheParams& p) {
  // Sigma enters the name in whole tenths, cut off: 1.5 gives 15, and so does 1.55. Two sigmas can
  // therefore share a name, and load_file's exact comparison tells them apart.
  const auto s = static_cast<std::int64_t>(p.sigma * 10.0f);
  return "bnmask_v" + std::to_string(p.version) + "_" + std::to_string(p.tile_w) + "x" +
         std::to_string(p.tile_h) + "_m" + std::to_string(p.n_masks) + "_sg" + std::to_string(s) +
         ".bin";
}

std::vector<std::filesystem::path> MaskCache::default_search_folders() {
  std::vector<std::filesystem::path> folders;
  folders.push_back(make_absolute(program_folder() / "bn_cache"));
  const auto roaming = roaming_folder();
  std::error_code ec;
  auto second = roaming.empty() ? std::filesystem::current_path(ec) / "bn_cache"
                                : roaming / "QELVO" / "bn_cache";
  second = make_absolute(second);
  // The comparison is on normalised text only; links are not resolved.
  if (second.lexically_normal() != folders.front().lexically_normal()) folders.push_back(second);
  return folders;
}

MaskCache::MaskCache(const MaskCacheParams& params, const std::string& folder) {
  if (params.tile_w == 0 || params.tile_h == 0 || params.n_masks == 0)
    throw std::invalid_argument("MaskCache: tile_w/tile_h/n_masks must be > 0");
  // The largest std::int32_t, so the casts to w_, h_ and n_ below cannot turn negative.
  constexpr std::uint32_t kMaxSide = 2147483647u;
  if (params.tile_w > kMaxSide || params.tile_h > kMaxSide || params.n_masks > kMaxSide)
    throw std::invalid_argument("MaskCache: dimensions exceed supported range");
  const std::uint64_t total = checked_total(params.tile_w, params.tile_h, params.n_masks);
  // Zero sides were refused above, so 0 here means only overflow or a total above the cap.
  if (total == 0) throw std::invalid_argument("MaskCache: requested cache is too large");
  if (std::uint64_t{params.tile_w} * params.tile_h < 2)
    throw std::invalid_argument("MaskCache: tile must contain at least two pixels");
  // The finite test is needed for NaN, which would pass both range comparisons.
  if (!std::isfinite(params.sigma) || params.sigma <= 0.0f || params.sigma > 64.0f)
    throw std::invalid_argument("MaskCache: sigma must be finite and within supported range");

  params_ = params;
  w_ = static_cast<std::int32_t>(params.tile_w);
  h_ = static_cast<std::int32_t>(params.tile_h);
  n_ = static_cast<std::int32_t>(params.n_masks);
  tile_pixels_ = std::uint64_t{params.tile_w} * params.tile_h;
  total_bytes_ = total;
  w_mask_ = params.tile_w - 1;
  h_mask_ = params.tile_h - 1;
  // A power of two shares no bit with itself minus one: 1024 & 1023 is 0, while 1000 & 999 is 992.
  // Only when this flag is set may w_mask_ replace a remainder; the same holds for the height.
  w_pow2_ = (params.tile_w & w_mask_) == 0;
  h_pow2_ = (params.tile_h & h_mask_) == 0;

  const std::string name = mask_file_name(params);
  std::vector<std::filesystem::path> folders;
  if (!folder.empty()) {
    folders.push_back(make_absolute(std::filesystem::path(folder)));
  } else {
    folders = default_search_folders();
  }
  std::string searched;
  for (const auto& dir : folders) {
    const auto candidate = dir / name;
    searched += " " + candidate.string();
    // The first valid file wins. A missing or rejected one just moves the search on, and its path
    // stays in the error text.
    if (load_file(candidate)) {
      ready_ = true;
      return;
    }
  }
  const std::string text = "MaskCache: required blue-noise mask resource missing or invalid: " +
                           quoted(name) + ". Searched:" + searched +
                           ". Install or bundle bn_cache; runtime mask generation is disabled.";
  rip_log::log(rip_log::Level::error, text);
  throw std::runtime_error(text);
}

// Returns false for any failure. A rejected payload may stay in data_, but ready_ is still unset
// and the next attempt overwrites it. params_ must be set before the call, since the header is
// compared with it.
bool MaskCache::load_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::uint8_t header[kHeaderSize];
  in.read(reinterpret_cast<char*>(header), kHeaderSize);
  // A short read leaves part of the header unset, so the later tests run only when all 56 bytes
  // arrived.
  const bool complete = in.gcount() == static_cast<std::streamsize>(kHeaderSize);
  bool valid = complete && std::memcmp(header, "BMSK", 4) == 0;
  if (valid) {
    // The sigma is stored as the bits of a little-endian float and must match exactly, without
    // tolerance.
    const float sigma = std::bit_cast<float>(read_le32(header + 20));
    valid = read_le32(header + 4) == 5 && read_le32(header + 8) == params_.tile_w &&
            read_le32(header + 12) == params_.tile_h && read_le32(header + 16) == params_.n_masks &&
            sigma == params_.sigma && read_le32(header + 24) == params_.version;
  }
  if (!valid) {
    rip_log::log(rip_log::Level::error, "MaskCache: invalid or incompatible mask resource at ",
                 path.string());
    return false;
  }
  const std::uint64_t total =
      checked_total(read_le32(header + 8), read_le32(header + 12), read_le32(header + 16));
  if (total == 0) {
    rip_log::log(rip_log::Level::error, "MaskCache: params exceed supported cache size");
    return false;
  }
  data_.assign(total, 0);
  in.read(reinterpret_cast<char*>(data_.data()), static_cast<std::streamsize>(total));
  if (static_cast<std::uint64_t>(in.gcount()) != total) return false;
  // The sum is 64-bit FNV-1a over the payload alone, compared with the header's last eight bytes.
  const std::uint64_t sum = fnv1a64_bytes(data_.data(), data_.size(), kFnv1a64StandardBasis);
  if (sum != read_le64(header + 48)) {
    rip_log::log(rip_log::Level::error, "MaskCache: CRC mismatch in mask resource at ",
                 path.string());
    return false;
  }
  checksum_ = sum;
  rip_log::log(rip_log::Level::info, "MaskCache: loaded from ", path.string());
  return true;
}

bool MaskCache::usable() const {
  // Besides guarding the data, this keeps the remainders in the lookups from dividing by zero. A
  // moved-from cache still has ready_ set but fails here on its empty data_.
  return ready_ && w_ > 0 && h_ > 0 && n_ > 0 && !data_.empty() && data_.size() >= total_bytes_;
}

std::int64_t MaskCache::wrap_row(std::int64_t s) const {
  // Keeping the low 32 bits is enough, as the mask is narrower. Negative values wrap properly: -1
  // & 1023 is 1023.
  if (h_pow2_) return static_cast<std::uint32_t>(s) & h_mask_;
  // The remainder takes the sign of s, hence the added height: for 1000 rows, -1 becomes 999.
  return ((s % h_) + h_) % h_;
}

std::int64_t MaskCache::wrap_col(std::int64_t s) const {
  if (w_pow2_) return static_cast<std::uint32_t>(s) & w_mask_;
  return ((s % w_) + w_) % w_;
}

// Gives a pointer to w_ bytes inside data_, valid only while the cache lives, or null when not
// usable. With the defaults, m = 7 and y = 1025 select mask 1, row 1, at offset 1049600.
const std::uint8_t* MaskCache::mask_row(int m, int y) const {
  if (!usable()) return nullptr;
  int row = y % h_;
  if (row < 0) row += h_;
  int mm = m % n_;
  if (mm < 0) mm += n_;
  const std::uint64_t offset = std::uint64_t(mm) * tile_pixels_ + std::uint64_t(row) * w_;
  if (offset + w_ > data_.size()) return nullptr;
  return data_.data() + offset;
}

const std::uint8_t* MaskCache::mask_row_with_phase(int m, std::uint32_t y,
                                                   const MaskPhase& phase) const {
  if (!usable()) return nullptr;
  // Only phase.y is applied. The pointer is to the start of the row, so the caller must add
  // phase.x and wrap the column itself.
  const std::int64_t row = wrap_row(std::int64_t{y} + phase.y);
  int mm = m % n_;
  if (mm < 0) mm += n_;
  const std::uint64_t offset = std::uint64_t(mm) * tile_pixels_ + std::uint64_t(row) * w_;
  if (offset + w_ > data_.size()) return nullptr;
  return data_.data() + offset;
}

std::uint8_t MaskCache::threshold(int m, int x, int y) const {
  if (!usable()) return 0;
  // Fast path for indices that need no sign correction. It has no bounds test because the wrapped
  // indices stay below the sizes and usable() has checked the data length.
  if (x >= 0 && y >= 0 && m >= 0 && m < n_) {
    const std::uint32_t ux = w_pow2_ ? (std::uint32_t(x) & w_mask_) : std::uint32_t(x) % params_.tile_w;
    const std::uint32_t uy = h_pow2_ ? (std::uint32_t(y) & h_mask_) : std::uint32_t(y) % params_.tile_h;
    return data_[std::uint64_t(m) * tile_pixels_ + std::uint64_t(uy) * w_ + ux];
  }
  int xx = x % w_;
  if (xx < 0) xx += w_;
  int yy = y % h_;
  if (yy < 0) yy += h_;
  int mm = m % n_;
  if (mm < 0) mm += n_;
  const std::uint64_t offset = std::uint64_t(mm) * tile_pixels_ + std::uint64_t(yy) * w_ + xx;
  return offset < data_.size() ? data_[offset] : 0;
}

std::uint8_t MaskCache::threshold_with_phase(int m, std::uint32_t x, std::uint32_t y,
                                             const MaskPhase& phase) const {
  if (!usable()) return 0;
  // The sum is made in 64 bits so a large x does not wrap before the shift. At width 1024, x =
  // 1020 with phase.x = 10 reads column 6.
  const std::int64_t col = wrap_col(std::int64_t{x} + phase.x);
  const std::int64_t row = wrap_row(std::int64_t{y} + phase.y);
  int mm = m % n_;
  if (mm < 0) mm += n_;
  const std::uint64_t offset = std::uint64_t(mm) * tile_pixels_ + std::uint64_t(row) * w_ + col;
  return offset < data_.size() ? data_[offset] : 0;
}

float MaskCache::jittered_threshold(int x, int y) const {
  // A per-pixel hash breaks the ties between equal mask bytes; 32-bit wrap-around on purpose.
  std::uint32_t h = ((static_cast<std::uint32_t>(y) ^ 0x85EBCA6Bu) * 0xD8163841u) ^
                    ((static_cast<std::uint32_t>(x) ^ 0x9E3779B9u) * 0x8DA6B343u);
  // Folds high bits into the low ones, since the jitter takes only the low 24 bits.
  h ^= h >> 13;
  h *= 0xCB1AB31Fu;
  // 24 bits fit a float exactly, so the jitter lies in [0, 1) and depends on x and y alone, not on
  // the tile.
  const float jitter = static_cast<float>((h ^ (h >> 16)) & 0xFFFFFFu) * (1.0f / 16777216.0f);
  // Byte 128 with jitter 0.5 gives 128.5 / 256, about 0.502. The jitter stays below one byte step,
  // so it orders equal bytes without lifting one past the next value.
  const float t = (static_cast<float>(threshold(0, x, y)) + jitter) / 256.0f;
  // 255 plus the largest jitter rounds up to 256 in single precision; keep the result below 1.
  return std::min(t, std::nextafter(1.0f, 0.0f));
}

}  // namespace ryn
