/*
 * Turns source pixels and sizes into what a preview shows: alpha statistics with the box of
 * visible pixels, bounded sizes, and colours for ink channels. For an ink-separated pixel,
 * convert_source_pixel_to_preview subtracts the inks from white, taking process colours by role
 * and spot colours through a small cache in front of ink_channel_preview_color. That function
 * reduces the channel name to a key, and color_for_key tries its name rules on the key in order.
 * The cache, one per thread, is the only state kept between calls.
 */
#include "runtime/core/preview_pixels.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "input/sources/raster_source.h"

namespace ryn::gui::runtime {
namespace {

// The ranges are spelled out so that the result does not depend on the locale; bytes outside ASCII
// are dropped from a key.
constexpr bool is_key_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr char key_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
}

// The colours of the name rules below, indexed by spot index: spot 0 takes the orange, spot 1 the
// green, and so on to the purple at 9.
constexpr InkPreviewColor kSpotFallback[10] = {
    {255, 128, 0}, {0, 225, 35},  {25, 60, 255},   {255, 35, 35},   {255, 255, 0},
    {0, 255, 255}, {255, 0, 255}, {115, 230, 255}, {255, 120, 220}, {145, 65, 255}};

InkPreviewColor color_for_key(std::string_view k, std::int32_t spot_index) {
  auto has = [k](std::string_view word) { return k.find(word) != std::string_view::npos; };
  // The order of the rules decides. The key lightcyan also contains cyan, so the light inks must
  // come first or they would be shown at full strength. Words match anywhere in the key, but the
  // one- and two-letter names must be the whole key, or nearly any name would match one.
  if (has("lightcyan") || has("ltcyan") || k == "lc") return {115, 230, 255};
  if (has("lightmagenta") || has("ltmagenta") || k == "lm") return {255, 120, 220};
  if (has("orange") || k == "o") return {255, 128, 0};
  if (has("green") || k == "g") return {0, 225, 35};
  if (has("blue") || k == "b") return {25, 60, 255};
  if (has("red") || k == "r") return {255, 35, 35};
  if (has("cyan") || k == "c") return {0, 255, 255};
  if (has("magenta") || k == "m") return {255, 0, 255};
  if (has("yellow") || k == "y") return {255, 255, 0};
  if (has("purple") || has("violet")) return {145, 65, 255};
  if (has("gray") || has("grey")) return {128, 128, 128};
  if (has("black") || k == "k") return {0, 0, 0};
  if (spot_index >= 0 && spot_index <= 9) return kSpotFallback[spot_index];
  return {128, 128, 128};
}

// The last spot colours this thread looked up, by channel name and spot index: a preview converts
// millions of pixels over the same few channels, and the name rules cost a dozen searches.
constexpr std::size_t kCachedNameBytes = 32;

// A ring of eight lookups: the slots fill in order, then the ninth new one overwrites slot 0.
// Names are copied into fixed arrays, so an entry allocates nothing and does not depend on the
// channel it came from.
struct SpotColorCache {
  struct Entry {
    std::array<char, kCachedNameBytes> name{};
    std::size_t length = 0;
    std::int32_t spot_index = -1;
    InkPreviewColor color;
  };
  std::array<Entry, 8> entries{};
  std::size_t used = 0;
  std::size_t next = 0;
};

InkPreviewColor cached_spot_color(const ImageChannel& channel, std::int32_t spot_index) {
  const std::string& name = channel.name;
  thread_local SpotColorCache cache;
  if (name.size() <= kCachedNameBytes) {
    for (std::size_t i = 0; i < cache.used; ++i) {
      const SpotColorCache::Entry& e = cache.entries[i];
      // The spot index is part of the match because a channel whose name fits no rule gets its
      // colour from the index. The raw name is compared, not its key, which spares building the
      // key on a hit.
      if (e.spot_index == spot_index && e.length == name.size() &&
          std::equal(name.begin(), name.end(), e.name.begin())) {
        return e.color;
      }
    }
  }
  const InkPreviewColor color = ink_channel_preview_color(channel, spot_index);
  // A longer name would overrun the entry's array, so it is looked up afresh each time.
  if (name.size() <= kCachedNameBytes) {
    const std::size_t slot = cache.next;
    SpotColorCache::Entry& e = cache.entries[slot];
    std::copy(name.begin(), name.end(), e.name.begin());
    e.length = name.size();
    e.spot_index = spot_index;
    e.color = color;
    cache.used = std::max(cache.used, slot + 1);
    cache.next = (slot + 1) % cache.entries.size();
  }
  return color;
}

std::uint8_t round_channel(double value) {
  const double r = std::round(value);  // halves away from zero
  // The bounds are tested before the cast, because casting a double outside the byte range is
  // undefined; heavy ink sums do go below 0.
  if (r <= 0.0) return 0;
  if (r >= 255.0) return 255;
  return static_cast<std::uint8_t>(r);
}

}  // namespace

AlphaCoverage analyze_alpha_coverage(const std::uint8_t* pixels, std::size_t size,
                                     std::int32_t width, std::int32_t height) {
  AlphaCoverage result;
  if (pixels == nullptr || width <= 0 || height <= 0) return result;
  const std::uint64_t w = static_cast<std::uint64_t>(width);
  const std::uint64_t h = static_cast<std::uint64_t>(height);
  // Dividing the buffer size avoids a product of width, height and 4 that could overflow. For 10 x
  // 10 pixels, 400 bytes give 10 rows and pass, while 399 give 9 and are refused.
  if (static_cast<std::uint64_t>(size) / 4 / w < h) return result;

  bool transparent = false;
  std::uint64_t soft = 0;
  std::uint64_t visible = 0;
  std::int32_t min_x = width, min_y = height, max_x = -1, max_y = -1;
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* row =
        pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * 4;
    std::int32_t row_min = -1, row_max = -1;
    std::uint64_t row_visible = 0;
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint8_t a = row[static_cast<std::size_t>(x) * 4 + 3];
      if (a == 255) {
        if (row_min < 0) row_min = x;
        row_max = x;
        ++row_visible;
        continue;
      }
      transparent = true;
      // Alpha close to either end does not count as soft: a value of 10 is transparent and visible
      // but not soft. Every soft pixel is also visible, so the percentage stays within 0 to 100.
      if (a >= 15 && a <= 240) ++soft;
      if (a > 0) {
        if (row_min < 0) row_min = x;
        row_max = x;
        ++row_visible;
      }
    }
    if (row_visible != 0) {
      visible += row_visible;
      min_x = std::min(min_x, row_min);
      max_x = std::max(max_x, row_max);
      if (min_y > y) min_y = y;
      max_y = y;
    }
  }
  // Set before the early return, so a fully clear image still reports its transparency, with no
  // visible pixels and no box.
  result.has_transparency = transparent;
  result.has_soft_alpha = soft != 0;
  if (visible == 0) return result;
  result.has_visible_pixels = true;
  result.soft_alpha_percent =
      static_cast<float>(static_cast<double>(soft) * 100.0 / static_cast<double>(visible));
  // The box is filled in only when there is an edge to cut off. In an image 10 wide, visible
  // columns 2 to 7 give x 2 and width 6.
  if (min_x > 0 || min_y > 0 || max_x < width - 1 || max_y < height - 1) {
    result.x = min_x;
    result.y = min_y;
    result.width = max_x - min_x + 1;
    result.height = max_y - min_y + 1;
  }
  return result;
}

std::uint64_t fit_preview_size(std::uint32_t width, std::uint32_t height, std::int32_t max_short,
                               std::uint64_t max_pixels, std::int32_t max_long) {
  if (width == 0 || height == 0) return 0;
  const double w = width;
  const double h = height;
  const double shorter = std::min(w, h);
  const double longer = std::max(w, h);
  // The factor starts at 1 and each bound can only lower it, so a small picture is never enlarged
  // and a later bound cannot break an earlier one.
  double f = 1.0;
  if (max_short > 0 && shorter > max_short) f = static_cast<double>(max_short) / shorter;
  const double pixels = (w * f) * (h * f);
  if (max_pixels != 0 && pixels > static_cast<double>(max_pixels)) {
    // The pixel count changes with the square of the factor, hence the root.
    f *= std::sqrt(static_cast<double>(max_pixels) / pixels);
  }
  if (max_long > 0 && longer * f > max_long) f *= static_cast<double>(max_long) / (longer * f);
  auto side = [](double v) {
    const double r = std::round(v);
    // A very thin picture would otherwise lose a side: 1 x 100000 under the default bounds scales
    // to a width of 0.16 and is kept at 1 x 16384.
    if (r < 1.0) return std::uint32_t{1};
    if (r >= 4294967295.0) return std::uint32_t{0xFFFFFFFFu};
    return static_cast<std::uint32_t>(r);
  };
  return pack_preview_size(side(w * f), side(h * f));
}

std::uint64_t bounded_preview_size(std::uint32_t width, std::uint32_t height) {
  // For 2000 x 40000 the short side passes, the 80 million pixels lower the factor to about 0.894,
  // and the long side then lowers it to 0.4096, which gives 819 x 16384.
  return fit_preview_size(width, height, 4096, 64000000, 16384);
}

std::string ink_name_key(std::string_view text) {
  std::string key;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Spaces and punctuation vanish, so "Light Cyan" and "light-cyan" both become lightcyan.
    if (is_key_byte(byte)) key.push_back(key_lower(byte));
  }
  return key;
}

InkPreviewColor ink_channel_preview_color(const ImageChannel& channel, std::int32_t spot_index) {
  // Channel names are short: the key is built on the stack, so the per-pixel conversion does
  // not allocate. A name too long for the buffer takes the general road.
  std::array<char, 128> buffer{};
  std::size_t n = 0;
  for (const char c : channel.name) {
    const auto byte = static_cast<unsigned char>(c);
    if (!is_key_byte(byte)) continue;
    // Only letters and digits use up the buffer, so a key of exactly 128 still fits; one more
    // restarts on the allocating path with the whole name.
    if (n == buffer.size()) return color_for_key(ink_name_key(channel.name), spot_index);
    buffer[n++] = key_lower(byte);
  }
  return color_for_key(std::string_view(buffer.data(), n), spot_index);
}

void convert_source_pixel_to_preview(const RasterSourceMetadata& metadata,
                                     const std::uint8_t* pixel, std::uint8_t* out,
                                     std::size_t printed_spots) {
  const std::size_t n = metadata.channel_count;
  if (n == 0 || pixel == nullptr || out == nullptr) return;

  // The byte of the first channel with the role, when its index lies inside the pixel.
  auto first_with_role = [&](std::uint8_t role, std::uint8_t missing) {
    // The first channel of the role settles it: if its index lies outside the pixel, the fallback
    // is returned and later channels of that role are not tried.
    for (const ImageChannel& ch : metadata.channels) {
      if (ch.role != role) continue;
      return ch.index < n ? pixel[ch.index] : missing;
    }
    return missing;
  };

  if (metadata.is_cmyk == 0) {
    out[0] = pixel[0];
    out[1] = n >= 2 ? pixel[1] : pixel[0];
    out[2] = n >= 3 ? pixel[2] : pixel[0];
    // With has_alpha set the white channel is not consulted; a source with neither channel comes
    // out opaque.
    out[3] = metadata.has_alpha != 0 ? first_with_role(channel_role::kAlpha, 255)
                                     : first_with_role(channel_role::kWhite, 255);
    return;
  }

  double red = 255.0, green = 255.0, blue = 255.0;
  std::uint8_t largest = 0;
  std::int32_t spots_seen = 0;
  for (const ImageChannel& ch : metadata.channels) {
    if (ch.index >= n) continue;
    std::int32_t spot_index = -1;
    // Counted before the tests on value and printing, so a spot's index follows from the channel
    // order alone. Counting only inked spots would let a channel change its colour, and whether it
    // prints, from pixel to pixel.
    if (ch.role == channel_role::kSpot) spot_index = spots_seen++;
    if (ch.role > channel_role::kBlack && ch.role != channel_role::kSpot) continue;
    const std::uint8_t v = pixel[ch.index];
    largest = std::max(largest, v);
    if (v == 0) continue;  // no ink: nothing to subtract
    // A spot the printer has no ink for leaves nothing on the film but the white under it.
    if (spot_index >= 0 && static_cast<std::size_t>(spot_index) >= printed_spots) continue;
    InkPreviewColor c;
    switch (ch.role) {
      case channel_role::kCyan:
        c = {0, 255, 255};
        break;
      case channel_role::kMagenta:
        c = {255, 0, 255};
        break;
      case channel_role::kYellow:
        c = {255, 255, 0};
        break;
      case channel_role::kBlack:
        c = {0, 0, 0};
        break;
      default:
        c = cached_spot_color(ch, spot_index);
        break;
    }
    // Each ink takes away its complement in proportion to its amount, and the sums are clamped
    // only at the end. Cyan 200 with black 100 leaves red at 255 - 200 - 100 = -45, shown as 0,
    // and green and blue at 155.
    const double u = v / 255.0;
    red -= (255 - c.red) * u;
    green -= (255 - c.green) * u;
    blue -= (255 - c.blue) * u;
  }
  out[0] = round_channel(red);
  out[1] = round_channel(green);
  out[2] = round_channel(blue);
  const std::uint8_t white = first_with_role(channel_role::kWhite, 255);
  // Any ink at all makes the pixel fully opaque. A missing white channel reads as 255, so a source
  // without one is opaque even where it has no ink.
  out[3] = (largest > 0 || white > 0) ? 255 : 0;
  // The picture's own transparency (a CMYK document's merged alpha): nothing prints where it is 0.
  if (metadata.has_alpha != 0) out[3] = std::min(out[3], first_with_role(channel_role::kAlpha, 255));
}

}  // namespace ryn::gui::runtime
