#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ryn {

enum class AiUpscaleDevice : std::int32_t { Auto = 0, Gpu = 1, Cpu = 2 };
enum class PreviewBackgroundMode : std::int32_t { Checkerboard = 0, Solid = 1 };

// Halftone pattern codes. 0..5 are older codes that normalisation maps onto 7, 8 and 13.
inline constexpr std::int32_t kHalftonePatternGrid = 6;
inline constexpr std::int32_t kHalftonePatternGridDots = 7;
inline constexpr std::int32_t kHalftonePatternLines = 8;
inline constexpr std::int32_t kHalftonePatternMeshWave = 9;
inline constexpr std::int32_t kHalftonePatternDotMeshWave = 10;
inline constexpr std::int32_t kHalftonePatternDotWave = 11;
inline constexpr std::int32_t kHalftonePatternLineWave = 12;
inline constexpr std::int32_t kHalftonePatternNoise = 13;

// Image-processing defaults ("image_processing" section of settings.json).
struct ImageProcessingSettings {
  bool auto_crop_enabled = true;
  float transparency_threshold_pct = 11.0f;
  bool ai_upscale_enabled = false;
  float ai_upscale_below_dpi = 120.0f;
  bool ai_upscale_preview_enabled = true;
  bool ai_upscale_pre_rip_enabled = true;
  std::uint32_t ai_upscale_timeout_seconds = 180;
  AiUpscaleDevice ai_upscale_device = AiUpscaleDevice::Auto;
  std::int32_t ai_upscale_gpu_id = -1;  // -1 = none chosen
  PreviewBackgroundMode preview_background_mode = PreviewBackgroundMode::Checkerboard;
  std::uint32_t preview_background_color_rgb = 0x111820;  // low 24 bits 0xRRGGBB
  bool post_upscale_alpha_cleanup_enabled = true;
  float post_upscale_alpha_cutoff_pct = 80.0f;
  bool halftone_enabled = false;
  std::int32_t halftone_pattern = kHalftonePatternGrid;
  float halftone_cell_px = 8.0f;
  float halftone_angle_degrees = 45.0f;
  bool halftone_from_center = false;
  float halftone_wave_amplitude_px = 6.0f;
  float halftone_wave_length_px = 200.0f;
  float halftone_wave_phase_degrees = 0.0f;
  bool color_knockout_enabled = false;
  std::uint32_t knockout_color_rgb = 0;
  float knockout_tolerance_pct = 8.0f;
  float knockout_softness_pct = 18.0f;

  bool operator==(const ImageProcessingSettings&) const = default;
};

// True for the fourteen exact pattern words the settings file accepts.
bool is_halftone_pattern_word(std::string_view text);
// Halftone pattern word -> code; unknown words give grid (6).
std::int32_t parse_halftone_pattern(const std::string& text);
// Code -> canonical word; older codes map onto their successors, unknown codes give "grid".
std::string halftone_pattern_name(std::int32_t code);
// Clamps numbers, replaces non-finite values by defaults, remaps old pattern codes,
// drops unsupported device choices, zeroes the wave phase and clears colour top bytes.
ImageProcessingSettings normalize_image_processing_settings(ImageProcessingSettings settings);

}  // namespace ryn
