/*
 * Translates halftone pattern words to codes and back, and brings a set of image processing
 * settings into the ranges the program works with. Several words and the retired codes 0..5 lead
 * to the same current pattern, so text or numbers from older settings still select something
 * valid. Reading accepts all the words in the table, while halftone_pattern_name returns just one
 * word per pattern.
 */
#include "settings/image_processing.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace ryn {
namespace {

struct PatternWord {
  std::string_view word;
  std::int32_t code;
};

// Several words may share a code. Each word that halftone_pattern_name returns must be listed
// here, or a saved pattern would be read back as grid.
constexpr PatternWord kPatternWords[] = {
    {"grid", kHalftonePatternGrid},
    {"grid_dots", kHalftonePatternGridDots},
    {"clustered_dot", kHalftonePatternGridDots},
    {"bayer8", kHalftonePatternGridDots},
    {"lines", kHalftonePatternLines},
    {"line45", kHalftonePatternLines},
    {"line0", kHalftonePatternLines},
    {"mesh_wave", kHalftonePatternMeshWave},
    {"dot_mesh_wave", kHalftonePatternDotMeshWave},
    {"dot_wave", kHalftonePatternDotWave},
    {"line_wave", kHalftonePatternLineWave},
    {"noise", kHalftonePatternNoise},
    {"stochastic", kHalftonePatternNoise},
    {"floyd_steinberg", kHalftonePatternNoise},
};

// The finite test has to come first, since std::clamp returns NaN unchanged. An infinity becomes
// the fallback and not the nearer limit: an infinite angle gives the default, while 500 gives 180.
float finite_clamped(float value, float fallback, float low, float high) {
  if (!std::isfinite(value)) value = fallback;
  return std::clamp(value, low, high);
}

}  // namespace

// parse_halftone_pattern answers grid both for "grid" and for an unknown word; this test tells the
// two apart. The match is exact, including case.
bool is_halftone_pattern_word(std::string_view text) {
  return std::any_of(std::begin(kPatternWords), std::end(kPatternWords),
                     [&](const PatternWord& p) { return p.word == text; });
}

std::int32_t parse_halftone_pattern(const std::string& text) {
  for (const PatternWord& p : kPatternWords) {
    if (p.word == text) return p.code;
  }
  return kHalftonePatternGrid;
}

// Retired codes are named like their replacements in normalize_image_processing_settings, so the
// two must be changed together. "bayer8" is parsed to the grid dots code and comes back as
// "grid_dots".
std::string halftone_pattern_name(std::int32_t code) {
  switch (code) {
    case 0:
    case 1:
    case kHalftonePatternGridDots:
      return "grid_dots";
    case 2:
    case 3:
    case kHalftonePatternLines:
      return "lines";
    case 4:
    case 5:
    case kHalftonePatternNoise:
      return "noise";
    case kHalftonePatternMeshWave:
      return "mesh_wave";
    case kHalftonePatternDotMeshWave:
      return "dot_mesh_wave";
    case kHalftonePatternDotWave:
      return "dot_wave";
    case kHalftonePatternLineWave:
      return "line_wave";
    default:
      return "grid";
  }
}

// Works on its own copy and never fails: each bad value is replaced or limited. Running it on its
// own result changes nothing.
ImageProcessingSettings normalize_image_processing_settings(ImageProcessingSettings s) {
  const ImageProcessingSettings d;
  s.transparency_threshold_pct =
      finite_clamped(s.transparency_threshold_pct, d.transparency_threshold_pct, 0.0f, 100.0f);
  s.ai_upscale_below_dpi =
      finite_clamped(s.ai_upscale_below_dpi, d.ai_upscale_below_dpi, 1.0f, 1200.0f);
  // An integer can't be NaN, so a plain clamp is enough: 0 becomes 1 and 5000 becomes 3600.
  s.ai_upscale_timeout_seconds = std::clamp<std::uint32_t>(s.ai_upscale_timeout_seconds, 1, 3600);
  s.post_upscale_alpha_cutoff_pct = finite_clamped(s.post_upscale_alpha_cutoff_pct,
                                                   d.post_upscale_alpha_cutoff_pct, 0.0f, 100.0f);
  s.halftone_cell_px = finite_clamped(s.halftone_cell_px, d.halftone_cell_px, 2.0f, 128.0f);
  s.halftone_angle_degrees =
      finite_clamped(s.halftone_angle_degrees, d.halftone_angle_degrees, -180.0f, 180.0f);
  s.halftone_wave_amplitude_px =
      finite_clamped(s.halftone_wave_amplitude_px, d.halftone_wave_amplitude_px, 0.0f, 128.0f);
  s.halftone_wave_length_px =
      finite_clamped(s.halftone_wave_length_px, d.halftone_wave_length_px, 200.0f, 2000.0f);
  s.knockout_tolerance_pct =
      finite_clamped(s.knockout_tolerance_pct, d.knockout_tolerance_pct, 0.0f, 100.0f);
  s.knockout_softness_pct =
      finite_clamped(s.knockout_softness_pct, d.knockout_softness_pct, 0.0f, 100.0f);

  if (s.ai_upscale_device == AiUpscaleDevice::Cpu) s.ai_upscale_device = AiUpscaleDevice::Auto;
  if (s.ai_upscale_gpu_id < 0) s.ai_upscale_gpu_id = -1;
  // The Gpu choice needs a concrete device number. Gpu with id -7 ends as Auto with id -1, while
  // Gpu with id 0 stays as it is.
  if (s.ai_upscale_device == AiUpscaleDevice::Gpu && s.ai_upscale_gpu_id < 0) {
    s.ai_upscale_device = AiUpscaleDevice::Auto;
  }

  // Codes 0..5 are the retired pattern set; each maps onto the pattern that replaced it.
  if (s.halftone_pattern == 0 || s.halftone_pattern == 1) {
    s.halftone_pattern = kHalftonePatternGridDots;
  } else if (s.halftone_pattern == 2 || s.halftone_pattern == 3) {
    s.halftone_pattern = kHalftonePatternLines;
  } else if (s.halftone_pattern == 4 || s.halftone_pattern == 5) {
    s.halftone_pattern = kHalftonePatternNoise;
  }
  // The phase is reset whatever was stored, so no other value leaves this function.
  s.halftone_wave_phase_degrees = 0.0f;
  // Keeps the low 24 bits, so 0xFF112233 becomes 0x112233 and colours that differ only in the top
  // byte become equal.
  s.preview_background_color_rgb &= 0xFFFFFFu;
  s.knockout_color_rgb &= 0xFFFFFFu;
  return s;
}

}  // namespace ryn
