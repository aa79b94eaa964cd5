/*
 * Loads integer tables from an asset file and drives a serpentine error diffusion with them,
 * giving rasters of 2-bit pixels. A generator loads the tables into a local set, checks their
 * sizes, binds raw pointers into that set and then feeds one Diffuser row after row, even rows
 * left to right and odd rows right to left. The Diffuser's state runs on from row to row, so rows
 * must be made in order by one object. Loading and the size check must come before the binding,
 * which looks its tables up without a null test.
 */
#include "rip/engine/diffusion_tables.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "core/fd_closer.h"

namespace ryn {
namespace {

// The position in `required` fixes a table's role: bind() and dimensions_match() go by index, not
// by name. Reordering the names would silently feed a table into the wrong slot.
struct TableFamily {
  const char* words;  // "C2Bit3StageNew" or "Strong A"
  std::array<const char*, 9> required;
};

constexpr TableFamily kC2Bit3{"C2Bit3StageNew",
                              {"init_a", "init_b", "short_adjust", "short_run", "split_100", "high_side",
                               "high_vertical", "low_vertical", "low_side"}};
constexpr TableFamily kStrongA{"Strong A",
                               {"init_a", "init_b", "short_adjust", "short_run", "split_100", "high_a", "high_b",
                                "low_a", "low_b"}};

// Gathers `count` bytes over as many reads as it takes, since read() may return fewer than asked.
// An interrupted call is repeated; end of file or another error gives false, with `out` perhaps
// partly filled.
bool read_exact(int fd, std::uint8_t* out, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(fd, out + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Decodes the declared tables one after another in file order and adds them to `tables`. On
// failure the set may already hold tables decoded before the fault, so a caller must go by the
// result and not by the contents.
bool load_asset(const TableAssetSpec& spec, const TableFamily& family, ProfileTableSet& tables, std::string& error) {
  const std::string family_words = family.words;
  // O_NONBLOCK keeps the open from hanging on a path that turns out to be a FIFO; the S_ISREG test
  // below then refuses anything but a regular file.
  const int fd = ::open(spec.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  const FdCloser closer(fd);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "Cannot open the profile-owned " + family_words + " table asset: " + spec.path.string();
    return false;
  }
  const std::string truncated = "The profile-owned " + family_words + " table asset is truncated.";
  // The file's size caps every allocation: a table longer than what is left cannot be read whole.
  std::uint64_t remaining = static_cast<std::uint64_t>(info.st_size);
  std::vector<std::uint8_t> raw;
  for (const TableAssetEntry& entry : spec.tables) {
    // Multiplied in 64 bits, because a count near 2^32 times 4 would wrap in 32 bits and slip past
    // the comparison with `remaining`.
    const std::uint64_t bytes = std::uint64_t{entry.int32_count} * 4;
    if (bytes > remaining) {
      error = truncated;
      return false;
    }
    raw.resize(static_cast<std::size_t>(bytes));
    if (!read_exact(fd, raw.data(), raw.size())) {
      error = truncated;
      return false;
    }
    remaining -= bytes;
    std::vector<std::int32_t> values(entry.int32_count);
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Built byte by byte, lowest first, so the result does not depend on the host's byte order.
      // The bytes are widened to unsigned before the shift, which keeps the top byte from being
      // shifted into a sign bit; FF FF FF FF becomes -1.
      const std::uint32_t v = std::uint32_t{raw[4 * i]} | (std::uint32_t{raw[4 * i + 1]} << 8) |
                              (std::uint32_t{raw[4 * i + 2]} << 16) | (std::uint32_t{raw[4 * i + 3]} << 24);
      values[i] = static_cast<std::int32_t>(v);
    }
    tables.emplace(entry.name, std::move(values));  // a repeated name keeps its first vector
  }
  std::uint8_t extra = 0;
  // Success is the failure case here: one more readable byte means the file is longer than the sum
  // of the declared tables.
  if (read_exact(fd, &extra, 1)) {
    error = "The profile-owned " + family_words + " table asset has trailing bytes.";
    return false;
  }
  for (const char* name : family.required) {
    if (tables.find(name) == tables.end()) {
      error = "The " + family_words + " table asset is missing '" + name + "'.";
      return false;
    }
  }
  return true;
}

// Two's-complement wrap-around arithmetic on the diffusion state.
std::int32_t wrap_add(std::int32_t a, std::int32_t b) {
  // Signed overflow is undefined in C++, so the sum is formed on unsigned values, which wrap
  // modulo 2^32, and converted back. The two functions below work alike.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t wrap_sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
std::int32_t wrap_mul(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// Borrowed pointers into the vectors of a ProfileTableSet. The set must outlive this struct and
// its vectors must not be resized meanwhile; both generators keep the set as a local declared
// before the Diffuser.
struct DiffusionTables {
  const std::int32_t* init_a = nullptr;
  const std::int32_t* init_b = nullptr;
  const std::int32_t* short_adjust = nullptr;
  const std::int32_t* short_run = nullptr;
  const std::int32_t* split_100 = nullptr;
  const std::int32_t* high_first = nullptr;
  const std::int32_t* high_second = nullptr;
  const std::int32_t* low_first = nullptr;
  const std::int32_t* low_second = nullptr;
};

// The shared serpentine diffusion core; one object per generator call.
class Diffuser {
 public:
  // One counter per tone bucket: the highest tone, 2550, falls into bucket 2550 / 10 + 9 = 264 for
  // Strong A and (2550 - 100) / 10 + 100 = 345 otherwise, so both stay inside the 265 and 348
  // counters. `length` is the number of columns and must equal the size of the `fire` vector given
  // to row().
  Diffuser(const DiffusionTables& tables, bool strong_a, std::size_t length)
      : t_(tables),
        strong_a_(strong_a),
        counters_(strong_a ? 265 : 348, 0),
        below_(length, 0),
        vertical_(length, 0),
        last_tone_(length, 0) {}

  // Diffuses one row of constant tone; fire[p] tells for every column whether it fired.
  void row(std::int32_t tone, bool left_to_right, std::vector<std::uint8_t>& fire) {
    const std::size_t length = below_.size();
    const std::int32_t per_bucket = strong_a_ ? 256 : 128;
    for (std::size_t step = 0; step < length; ++step) {
      const std::size_t p = left_to_right ? step : length - 1 - step;
      const std::int32_t d_tone = last_tone_[p];
      // A column goes on with its diffused error only if its tone moved by at most 200 since the
      // row above. Leaving 0 or 2550 restarts it however small the step, as a blank or solid area
      // has built up no useful pattern. last_tone_ starts at 0, so a first row of any other tone
      // is seeded from the tables.
      const bool continues = std::abs(tone - d_tone) <= 200 && (d_tone != 0 || tone == 0) &&
                             (d_tone != 2550 || tone == 2550);
      std::int32_t e = 0;
      if (continues) {
        // carry_ comes from the pixel just done. At the start of a row it is the one left by the
        // end of the row above, which is the same column because the direction alternates.
        e = wrap_add(below_[p], carry_);
        w_ = wrap_add(w_, vertical_[p]);
      } else {
        // Low tones get a bucket each and higher ones share a bucket per ten: tone 255 goes to 34
        // for Strong A and to 115 otherwise.
        const std::int32_t bucket = strong_a_ ? (tone <= 9 ? tone : tone / 10 + 9)
                                              : (tone <= 99 ? tone : (tone - 100) / 10 + 100);
        const std::int32_t k = counters_[static_cast<std::size_t>(bucket)];
        // Each bucket owns `per_bucket` consecutive seeds and its counter walks through them in a
        // ring, so neighbouring restarts get different seeds. Bucket 5 with counter 3 and 128
        // seeds reads entry 643.
        const std::size_t at = static_cast<std::size_t>(bucket) * static_cast<std::size_t>(per_bucket) +
                               static_cast<std::size_t>(k);
        e = t_.init_a[at];
        w_ = t_.init_b[at];
        counters_[static_cast<std::size_t>(bucket)] = (k + 1) % per_bucket;
      }
      last_tone_[p] = tone;
      e = wrap_add(e, tone);
      // w_ shifts the decision but is not part of the error passed on. With e = 2000 and w_ = 0
      // the pixel fires and leaves 2000 - 2550 = -550 to spread.
      const bool fires = wrap_add(e, w_) >= 1926;
      if (fires) {
        w_ = t_.split_100[split_];
        split_ = (split_ + 1) % 100;
        e = wrap_sub(e, 2550);
        // The table value goes to the next pixel of this row and the rest of 1167 to the same
        // column of the next row; a table value of 500 leaves 667. vertical_[p] was already read
        // above, so overwriting it here is harmless.
        vertical_[p] = wrap_sub(1167, w_);
        if (tone < 23) {
          short_flag_ = true;
          short_count_ = 0;
        }
      } else {
        w_ = 0;
        vertical_[p] = 0;
      }
      std::int32_t a = 0;
      std::int32_t b = 0;
      // The low tables end at tone 150, so tones from 151 must take this branch. There the weights
      // rotate through 256 entries, whatever the tone; below it the tone picks the entry and the
      // two weights change places depending on whether the pixel fired.
      if (tone >= 151) {
        a = t_.high_first[high_];
        b = t_.high_second[high_];
        high_ = (high_ + 1) % 256;
      } else if (fires) {
        a = t_.low_first[tone];
        b = t_.low_second[tone];
      } else {
        a = t_.low_second[tone];
        b = t_.low_first[tone];
      }
      if (tone >= 3 && tone <= 22 && short_flag_) {
        // A jump of 51 or more from the pixel before cancels the count. As a row has one tone,
        // this can only happen at its first pixel.
        if (std::abs(tone - previous_tone_) >= 51) {
          short_flag_ = false;
          short_count_ = 0;
        } else {
          ++short_count_;
          // Counts pixels since the last firing, the firing one included. When the table's run
          // length is reached, the error is replaced by a value 10 percent below or above
          // `adjust`: with adjust 200, an e of 150 becomes 180 and an e of 250 becomes 220.
          if (short_count_ >= t_.short_run[tone]) {
            const std::int32_t adjust = t_.short_adjust[tone];
            e = wrap_mul(e < adjust ? 9 : 11, adjust) / 10;
            short_flag_ = false;
            short_count_ = 0;
          }
        }
      }
      // Q = 1024 rounds toward minus infinity (arithmetic shift), Q = 1000 truncates toward zero.
      const std::int32_t ae = wrap_mul(a, e);
      const std::int32_t be = wrap_mul(b, e);
      carry_ = strong_a_ ? ae / 1000 : ae >> 10;
      const std::int32_t down = strong_a_ ? be / 1000 : be >> 10;
      below_[p] = down;
      // Formed by subtraction, so the three shares add up to e exactly whatever the rounding of
      // the other two.
      const std::int32_t rest = wrap_sub(wrap_sub(e, carry_), down);
      // The remainder goes to the column just passed, whose below_ entry already holds its share
      // for the next row. The first pixel of a row has no such column and its remainder is
      // dropped.
      if (left_to_right && p > 0) {
        below_[p - 1] = wrap_add(below_[p - 1], rest);
      } else if (!left_to_right && p + 1 < length) {
        below_[p + 1] = wrap_add(below_[p + 1], rest);
      }
      fire[p] = fires ? 1 : 0;
      previous_tone_ = tone;
    }
  }

 private:
  DiffusionTables t_;
  bool strong_a_;
  std::vector<std::int32_t> counters_;
  std::vector<std::int32_t> below_;
  std::vector<std::int32_t> vertical_;
  std::vector<std::int32_t> last_tone_;
  std::int32_t carry_ = 0;
  std::int32_t w_ = 0;
  std::int32_t split_ = 0;
  std::int32_t high_ = 0;
  bool short_flag_ = false;
  std::int32_t short_count_ = 0;
  std::int32_t previous_tone_ = 0;
};

bool has_size(const ProfileTableSet& tables, const char* name, std::size_t size, bool at_least) {
  const std::vector<std::int32_t>* table = find_table(tables, name);
  if (table == nullptr) return false;
  return at_least ? table->size() >= size : table->size() == size;
}

// `slots` must stay in the order of TableFamily::required.
DiffusionTables bind(const ProfileTableSet& tables, const TableFamily& family) {
  DiffusionTables t;
  const std::int32_t** slots[] = {&t.init_a,    &t.init_b,      &t.short_adjust, &t.short_run, &t.split_100,
                                  &t.high_first, &t.high_second, &t.low_first,    &t.low_second};
  for (std::size_t i = 0; i < family.required.size(); ++i) *slots[i] = find_table(tables, family.required[i])->data();
  return t;
}

bool dimensions_match(const ProfileTableSet& tables, const TableFamily& family, bool strong_a) {
  // The seed sizes are buckets times seeds per bucket: 265 * 256 = 67840 and 348 * 128 = 44544.
  // The low tables need 151 entries for tones 0 to 150, and only Strong A may bring longer ones.
  const std::size_t seed = strong_a ? 67840 : 44544;
  const std::array<std::size_t, 9> sizes{seed, seed, 256, 256, 100, 256, 256, 151, 151};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (!has_size(tables, family.required[i], sizes[i], strong_a && i >= 7)) return false;
  }
  return true;
}

void pack_code(std::uint8_t* row, std::size_t pixel, std::uint8_t code) {
  // Codes are ORed in, so the pixel must still be 0. Code 3 at pixel 5 sets 0x30 in byte 1.
  row[pixel / 4] = static_cast<std::uint8_t>(row[pixel / 4] | (code << (6 - 2 * (pixel % 4))));
}

}  // namespace

bool load_c2bit3stage_table_asset(const ServiceStripParams& strip, ProfileTableSet& tables, std::string& error) {
  return load_asset(strip.c2bit3stage_tables, kC2Bit3, tables, error);
}

bool load_strong_a_table_asset(const TableAssetSpec& strong_a_tables, ProfileTableSet& tables, std::string& error) {
  return load_asset(strong_a_tables, kStrongA, tables, error);
}

const std::vector<std::int32_t>* find_table(const ProfileTableSet& tables, const std::string& name) {
  const auto it = tables.find(name);
  return it == tables.end() ? nullptr : &it->second;
}

std::vector<std::uint8_t> generate_c2bit3stage_table(const ServiceStripParams& strip, std::int64_t width,
                                                     std::int64_t stride, std::int64_t rows, std::int32_t tone,
                                                     std::int32_t selector, std::string& error) {
  // The bound on `width` comes before the stride test so that 2 * width + 7 cannot overflow there.
  // Five pixels need (10 + 7) / 8 = 2 bytes.
  if (width <= 0 || stride <= 0 || rows <= 0 || width > (INT64_MAX - 7) / 2 || stride < (2 * width + 7) / 8 ||
      tone < 0 || tone > 2550 || selector < 0 || selector > 2550) {
    error = "The recovered C2Bit3StageNew geometry or tone is invalid.";
    return {};
  }
  ProfileTableSet tables;
  if (!load_c2bit3stage_table_asset(strip, tables, error)) return {};
  if (!dimensions_match(tables, kC2Bit3, false)) {
    error = "C2Bit3StageNew table dimensions do not match Halftoning.dll.";
    return {};
  }
  const std::int32_t t1 = strip.stage_selector_thresholds[0];
  const std::int32_t t2 = strip.stage_selector_thresholds[1];
  // The selector picks a pair of neighbouring codes and the diffusion chooses between them per
  // pixel. With thresholds 800 and 1600, a selector of 799 gives 3 and 2, 1600 gives 2 and 1, and
  // 1601 gives 1 and 0.
  const std::uint8_t fire_code = selector < t1 ? 3 : (selector <= t2 ? 2 : 1);
  const std::uint8_t idle_code = selector < t1 ? 2 : (selector <= t2 ? 1 : 0);
  const auto w = static_cast<std::size_t>(width);
  const auto s = static_cast<std::size_t>(stride);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(rows) * s, 0);
  Diffuser diffuser(bind(tables, kC2Bit3), false, w);
  std::vector<std::uint8_t> fire(w, 0);
  for (std::size_t j = 0; j < static_cast<std::size_t>(rows); ++j) {
    diffuser.row(tone, j % 2 == 0, fire);
    std::uint8_t* row = out.data() + j * s;
    for (std::size_t p = 0; p < w; ++p) pack_code(row, p, fire[p] ? fire_code : idle_code);
  }
  return out;
}

ConstantToneRaster generate_c2bit3stage_constant_tone(const ServiceStripParams& strip, std::uint64_t width,
                                                      std::uint64_t rows, std::uint32_t percent) {
  ConstantToneRaster raster;
  if (width == 0 || rows == 0 || percent > 100) {
    raster.error = "The C2Bit3StageNew constant-tone request is outside the recovered domain.";
    return raster;
  }
  const std::uint64_t stride = (2 * width + 7) / 8;  // unsigned 64-bit, as the printer's program forms it
  raster.stride = stride;
  if (stride == 0 || rows > 2147483647u) {
    raster.error = "The C2Bit3StageNew constant-tone raster exceeds the host domain.";
    return raster;
  }
  // Keeps the padded width of 4 * stride pixels within 32 bits.
  if (stride > 2147483647u / 4) {
    raster.error = "The C2Bit3StageNew padded width exceeds the recovered domain.";
    return raster;
  }
  const std::int32_t tone = strip.tone_q_by_percent[percent];
  // Falls as the ink rises: 0 percent gives 2550, 33 percent gives 1708.5 cut to 1708, and 100
  // percent gives 0.
  const auto selector = static_cast<std::int32_t>(std::trunc(2550.0 - percent * 2550.0 / 100.0));
  // The screen runs over the padded width, so the spare pixels of the last byte carry codes too: a
  // width of 5 is screened as 8 pixels.
  raster.bytes = generate_c2bit3stage_table(strip, static_cast<std::int64_t>(4 * stride),
                                            static_cast<std::int64_t>(stride), static_cast<std::int64_t>(rows), tone,
                                            selector, raster.error);
  if (raster.error.empty() && raster.bytes.size() != rows * stride) {
    raster.bytes.clear();
    raster.error = "The recovered C2Bit3StageNew generator returned the wrong size.";
  }
  if (!raster.error.empty()) raster.bytes.clear();
  return raster;
}

std::vector<std::uint8_t> generate_strong_a_table(const TableAssetSpec& strong_a_tables,
                                                  const std::vector<std::uint8_t>& tone_bytes, std::int64_t width,
                                                  std::int64_t stride, std::int64_t guard, std::string& error) {
  if (width <= 0 || stride <= 0 || width > (INT64_MAX - 7) / 2 || stride < (2 * width + 7) / 8) {
    error = "The recovered C2Bit3StageNew output geometry is invalid.";
    return {};
  }
  ProfileTableSet tables;
  if (!load_strong_a_table_asset(strong_a_tables, tables, error)) return {};
  if (!dimensions_match(tables, kStrongA, true)) {
    error = "Strong A table dimensions do not match the extracted algorithm.";
    return {};
  }
  // Bounding the guard first keeps 2 * guard within 32 bits for the last test.
  if (guard < 0 || guard > 1073741823 || width > 2147483647 - 2 * guard) {
    error = "The recovered C2Bit3StageNew guard geometry is invalid.";
    return {};
  }
  const auto w = static_cast<std::size_t>(width);
  const auto g = static_cast<std::size_t>(guard);
  const auto s = static_cast<std::size_t>(stride);
  std::vector<std::uint8_t> out(tone_bytes.size() * s, 0);
  // The diffusion covers `guard` extra columns on both sides, and only the middle `width` columns
  // are packed. The columns at the turns, where error is dropped, then lie outside the output.
  Diffuser diffuser(bind(tables, kStrongA), true, w + 2 * g);
  std::vector<std::uint8_t> fire(w + 2 * g, 0);
  for (std::size_t j = 0; j < tone_bytes.size(); ++j) {
    // Byte 0 becomes tone 2550 and byte 255 becomes 0. Rows whose bytes differ by up to 20 stay
    // within the 200 that lets the diffusion run on.
    diffuser.row((255 - std::int32_t{tone_bytes[j]}) * 10, j % 2 == 0, fire);
    std::uint8_t* row = out.data() + j * s;
    for (std::size_t p = 0; p < w; ++p) {
      if (fire[g + p]) pack_code(row, p, 3);
    }
  }
  return out;
}

std::vector<std::uint8_t> generate_xmaste_mask(const TableAssetSpec& strong_a_tables, std::int32_t mask_width_pixels,
                                               const std::vector<float>& levels, std::string& error) {
  std::vector<std::uint8_t> tones;
  tones.reserve(levels.size());
  for (const float level : levels) {
    // Cutting the fraction comes before the range test, so a level of -0.002 gives 255.51, hence
    // 255, and passes. A level of 0.25 gives 191.25, cut to 191, which Strong A screens at tone
    // 640.
    const float tone = std::trunc(255.0f - level * 255.0f);
    // A NaN level compares false with both ends and is refused here.
    if (!(tone >= 0.0f && tone <= 255.0f)) {
      error = "The recovered XMASTE 0x22 input is outside the byte domain.";
      return {};
    }
    tones.push_back(static_cast<std::uint8_t>(tone));
  }
  const std::int64_t width = mask_width_pixels;
  const std::int64_t stride = ((width * 2 + 31) / 32) * 4;
  return generate_strong_a_table(strong_a_tables, tones, width, stride, 10, error);
}

}  // namespace ryn
