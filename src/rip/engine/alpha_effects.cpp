#include "rip/engine/alpha_effects.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <thread>

#include "rip/engine/engine_log.h"
#include "rip/engine/row_loops.h"

namespace ryn {
namespace {

// Effects split rows only for images big enough to pay for the threads.
constexpr std::uint64_t kMinParallelPixels = 524288;
constexpr std::uint32_t kMinRowsPerChunk = 64;
constexpr std::uint32_t kMaxChunks = 12;

void set_error(std::string* error, const char* text) {
  if (error != nullptr) *error = text;
}

std::uint8_t* pixel(std::vector<std::uint8_t>& image, std::uint32_t width, std::uint32_t x,
                    std::uint32_t y) {
  return image.data() + (std::size_t{y} * width + x) * 4;
}

void add_stats(AlphaEffectStats& total, const AlphaEffectStats& part) {
  total.cleared_alpha += part.cleared_alpha;
  total.halftone_opaque += part.halftone_opaque;
  total.halftone_transparent += part.halftone_transparent;
  total.knockout_cleared += part.knockout_cleared;
  total.knockout_softened += part.knockout_softened;
}

struct Knockout {
  int r = 0, g = 0, b = 0;
  float tol = 0.0f, soft = 0.0f;
  float norm = std::sqrt(3.0f) * 255.0f;  // 441.67294: black to white is exactly 1

  explicit Knockout(const ImageProcessingSettings& s)
      : r(static_cast<int>((s.knockout_color_rgb >> 16) & 0xFF)),
        g(static_cast<int>((s.knockout_color_rgb >> 8) & 0xFF)),
        b(static_cast<int>(s.knockout_color_rgb & 0xFF)),
        tol(std::clamp(s.knockout_tolerance_pct / 100.0f, 0.0f, 1.0f)),
        soft(std::clamp(s.knockout_softness_pct / 100.0f, 0.0f, 1.0f)) {}

  void apply(std::uint8_t* p, AlphaEffectStats& stats) const {
    if (p[3] == 0) return;
    const int dr = p[0] - r, dg = p[1] - g, db = p[2] - b;
    const float d = std::sqrt(static_cast<float>(dr * dr + dg * dg + db * db)) / norm;
    if (d <= tol) {
      p[3] = 0;  // the colour stays: only the alpha is cut
      ++stats.knockout_cleared;
      return;
    }
    if (soft > 0.0f && d < tol + soft) {
      const float t = std::clamp((d - tol) / soft, 0.0f, 1.0f);
      const long a = std::lroundf((3.0f - 2.0f * t) * t * t * static_cast<float>(p[3]));
      const auto next = static_cast<std::uint8_t>(std::clamp(a, 0L, 255L));
      if (next < p[3]) ++stats.knockout_softened;
      p[3] = next;
    }
  }
};

// The screen of the pattern halftone; every member is single precision on purpose.
struct Screen {
  std::int32_t pattern = 0;
  float cell = 2.0f;
  float cos_t = 1.0f, sin_t = 0.0f, theta = 0.0f;
  bool from_center = false;
  float half_w = 0.0f, half_h = 0.0f;
  float amplitude = 0.0f, wave_length = 200.0f;

  Screen(const ImageProcessingSettings& s, std::uint32_t width, std::uint32_t height)
      : pattern(s.halftone_pattern),
        cell(std::max(s.halftone_cell_px, 2.0f)),
        theta(s.halftone_angle_degrees * 3.1415927f / 180.0f),
        from_center(s.halftone_from_center),
        half_w(static_cast<float>(width) * 0.5f),
        half_h(static_cast<float>(height) * 0.5f),
        amplitude(std::max(s.halftone_wave_amplitude_px, 0.0f)),
        wave_length(std::max(s.halftone_wave_length_px, 200.0f)) {
    cos_t = std::cos(theta);
    sin_t = std::sin(theta);
  }

  float frac(float s) const { return s / cell - std::floor(s / cell); }
  // 0 on the middle line of a cell, 1 on its border.
  float band(float s) const { return std::fabs(frac(s) - 0.5f) * 2.0f; }
  float wave(float s) const {
    return amplitude == 0.0f ? 0.0f : amplitude * std::sin(s / wave_length * 6.2831855f);
  }
  static bool line(float c, float b) { return c >= b; }
  bool grid(float c, float s, float t) const {
    const float w = 1.0f - std::sqrt(std::max(1.0f - c, 0.0f));
    return w >= band(s) || w >= band(t);
  }
  bool dot(float c, float s, float t) const {
    const float dx = frac(s) - 0.5f, dy = frac(t) - 0.5f;
    return std::sqrt(dx * dx + dy * dy) / 0.70710677f <= std::sqrt(c);
  }

  bool on(std::uint32_t i, std::uint32_t j, std::uint8_t alpha) const {
    const float c = std::clamp(static_cast<float>(alpha) / 255.0f, 0.0f, 1.0f);
    float x = static_cast<float>(i) + 0.5f, y = static_cast<float>(j) + 0.5f;
    float u = 0.0f, v = 0.0f;
    if (from_center) {
      x -= half_w;
      y -= half_h;
      const float r = std::sqrt(x * x + y * y);
      u = r;
      v = (std::atan2(y, x) + theta) * r;
    } else {
      u = x * cos_t + y * sin_t;
      v = y * cos_t - x * sin_t;
    }
    switch (pattern) {
      case kHalftonePatternGrid: return grid(c, u, v);
      case kHalftonePatternGridDots: return dot(c, u, v);
      case kHalftonePatternLines: return line(c, band(u));
      case kHalftonePatternMeshWave: return grid(c, u + wave(v), v + wave(u + 0.37f * cell));
      case kHalftonePatternDotMeshWave: return dot(c, u + wave(v), v + wave(u + 0.37f * cell));
      case kHalftonePatternDotWave: return dot(c, u, v + wave(u));
      case kHalftonePatternLineWave: return line(c, band(u + wave(v)));
      default: return false;
    }
  }
};

void halftone_result(std::uint8_t& alpha, bool on, AlphaEffectStats& stats) {
  alpha = on ? 255 : 0;
  ++(on ? stats.halftone_opaque : stats.halftone_transparent);
}

// Blue-noise dots: each partly transparent pixel fires with a probability that makes a dot of
// the kernel's K pixels cover it about as often as its coverage asks. Dots only ever set output
// pixels, so the visiting order does not matter.
bool blue_noise_halftone(std::vector<std::uint8_t>& image, std::uint32_t width, std::uint32_t height,
                         float cell, AlphaEffectStats& stats, std::string* error) {
  std::string failure;
  const MaskCache* masks = shared_mask_cache(&failure);
  if (masks == nullptr) {
    if (error != nullptr) *error = failure;
    return false;
  }
  const std::size_t count = std::size_t{width} * height;
  std::vector<std::uint8_t> source(count);
  std::vector<std::uint8_t> out(count, 0);
  for (std::size_t k = 0; k < count; ++k) source[k] = image[k * 4 + 3];

  struct Offset { int dx, dy; };
  std::vector<Offset> kernel;
  const int n = static_cast<int>(std::max(1L, std::lroundf(cell)));
  const float c0 = static_cast<float>(n - 1) * 0.5f;
  const float radius = std::max(static_cast<float>(n) * 0.5f, 0.5f);
  for (int b = 0; b < n; ++b) {
    for (int a = 0; a < n; ++a) {
      const float fa = static_cast<float>(a) - c0, fb = static_cast<float>(b) - c0;
      if (fa * fa + fb * fb <= radius * radius) kernel.push_back({a - n / 2, b - n / 2});
    }
  }
  if (kernel.empty()) kernel.push_back({0, 0});
  const float exponent = 1.0f / static_cast<float>(std::max<std::size_t>(kernel.size(), 1));

  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t at = std::size_t{y} * width + x;
      const std::uint8_t s = source[at];
      if (s == 255) {
        out[at] = 255;
        continue;
      }
      if (s == 0) continue;
      const float f = static_cast<float>(s) / 255.0f;
      const float p = std::clamp(1.0f - std::pow(1.0f - f, exponent), 0.0f, 1.0f);
      if (!(p > masks->jittered_threshold(static_cast<int>(x), static_cast<int>(y)))) continue;
      for (const Offset& o : kernel) {
        const std::int64_t tx = std::int64_t{x} + o.dx, ty = std::int64_t{y} + o.dy;
        if (tx < 0 || ty < 0 || tx >= width || ty >= height) continue;
        const std::size_t t = static_cast<std::size_t>(ty) * width + static_cast<std::size_t>(tx);
        if (source[t] >= 1 && source[t] <= 254) out[t] = 255;
      }
    }
  }
  for (std::size_t k = 0; k < count; ++k) {
    if (source[k] >= 1 && source[k] <= 254) halftone_result(image[k * 4 + 3], out[k] != 0, stats);
  }
  return true;
}

struct SharedMasks {
  std::unique_ptr<MaskCache> cache;
  std::string failure;
};

const SharedMasks& shared_masks() {
  // Built once under the static-initialisation guard; other threads wait for it.
  static const SharedMasks masks = [] {
    SharedMasks m;
    try {
      m.cache = std::make_unique<MaskCache>(MaskCacheParams{1024, 1024, 6, 1.5f, 5}, std::string());
    } catch (const std::exception& e) {
      m.failure = std::string("Blue noise halftone requires bundled bn_cache: ") + e.what();
    } catch (...) {
      m.failure = "Blue noise halftone requires bundled bn_cache.";
    }
    if (!m.cache) rip_log::log(rip_log::Level::error, m.failure);
    return m;
  }();
  return masks;
}

}  // namespace

const MaskCache* shared_mask_cache(std::string* error) {
  const SharedMasks& m = shared_masks();
  if (m.cache) return m.cache.get();
  if (error != nullptr) {
    *error = m.failure.empty() ? "Blue noise halftone requires bundled bn_cache." : m.failure;
  }
  return nullptr;
}

std::uint32_t effect_row_chunk_count(std::uint32_t width, std::uint32_t height,
                                     std::uint32_t hardware_threads) {
  if (width == 0 || height < 2 || std::uint64_t{width} * height < kMinParallelPixels ||
      height < kMinRowsPerChunk) {
    return 1;
  }
  const std::uint32_t hardware = hardware_threads == 0 ? 2 : hardware_threads;
  const std::uint32_t by_rows = std::max(1u, height / kMinRowsPerChunk);
  return std::max(1u, std::min({kMaxChunks, hardware, by_rows, height}));
}

bool apply_halftone_effect(std::vector<std::uint8_t>& image, std::uint32_t width,
                           std::uint32_t height, const ImageProcessingSettings& settings,
                           AlphaEffectStats* stats, std::string* error) {
  return apply_halftone_effect_in_chunks(image, width, height, settings,
                                         effect_row_chunk_count(width, height, platform_hardware_threads()),
                                         stats, error);
}

bool apply_halftone_effect_in_chunks(std::vector<std::uint8_t>& image, std::uint32_t width,
                                     std::uint32_t height, const ImageProcessingSettings& settings,
                                     std::uint32_t chunk_count, AlphaEffectStats* stats,
                                     std::string* error) {
  const ImageProcessingSettings s = normalize_image_processing_settings(settings);
  if (stats != nullptr) *stats = AlphaEffectStats{};
  if (width == 0 || height == 0) {
    set_error(error, "Empty image dimensions.");
    return false;
  }
  if (image.size() != std::uint64_t{width} * height * 4) {
    set_error(error, "RGBA buffer size does not match image dimensions.");
    return false;
  }
  const std::uint32_t chunks = std::clamp(chunk_count, 1u, height);
  // One counter slot per chunk, summed after the joins: no shared counters between threads.
  std::vector<AlphaEffectStats> slots(chunks);
  auto for_each_pixel = [&](auto&& op) {
    parallel_for_rows(height, chunks, [&](std::uint32_t first, std::uint32_t end, std::uint32_t k) {
      for (std::uint32_t y = first; y < end; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) op(x, y, pixel(image, width, x, y), slots[k]);
      }
    });
  };

  if (s.color_knockout_enabled) {
    const Knockout knockout(s);
    for_each_pixel([&](std::uint32_t, std::uint32_t, std::uint8_t* p, AlphaEffectStats& st) {
      knockout.apply(p, st);
    });
  }

  bool ok = true;
  AlphaEffectStats serial;
  if (s.halftone_enabled) {
    if (s.halftone_pattern == kHalftonePatternNoise) {
      ok = blue_noise_halftone(image, width, height, std::max(s.halftone_cell_px, 2.0f), serial, error);
    } else {
      const Screen screen(s, width, height);
      for_each_pixel([&](std::uint32_t x, std::uint32_t y, std::uint8_t* p, AlphaEffectStats& st) {
        if (p[3] == 0 || p[3] == 255) return;
        halftone_result(p[3], screen.on(x, y, p[3]), st);
      });
    }
  } else if (s.post_upscale_alpha_cleanup_enabled) {
    const long cutoff = std::clamp(std::lroundf(s.post_upscale_alpha_cutoff_pct * 255.0f / 100.0f), 0L, 255L);
    for_each_pixel([&](std::uint32_t, std::uint32_t, std::uint8_t* p, AlphaEffectStats& st) {
      if (p[3] > 0 && p[3] < cutoff) {
        p[0] = p[1] = p[2] = p[3] = 0;
        ++st.cleared_alpha;
      }
    });
  }

  if (stats != nullptr) {
    for (const AlphaEffectStats& slot : slots) add_stats(*stats, slot);
    add_stats(*stats, serial);
  }
  return ok;
}

}  // namespace ryn
