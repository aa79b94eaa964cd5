#pragma once

// Pass feathering ("eclosion") for Direct Print: the resolved settings of a job, its 2-bit mask
// (fog, strong_a, mixfog, fog_plus and the MixFog+ constructions) and the per-byte masking step.
// The inputs are plain records that the Direct Print profile library fills from a loaded profile
// and the operator's setting values. Failures are texts in the records' `error`; nothing throws
// except on memory exhaustion.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rip/engine/diffusion_tables.h"

namespace ryn {

struct EclosionRatio {
  std::int64_t first = 1;
  std::int64_t second = 1;
};

struct MixFogPlusParams {
  std::vector<double> curve_nodes;
  std::int32_t unit_width = 1;
  std::int32_t unit_height = 1;
  bool is_rip = false;
  double transition_over_100 = 0.0;
  double transition_under = 0.0;
  double max_ink = 0.0;
  double error_fix = 0.0;
  double s_dot_cut_ratio = 0.0;
  std::int32_t regular_below = 0;
  std::int32_t transition_min = 0;
  std::int32_t transition_max = 0;
  std::int32_t above_100_min = 0;
};

// The profile's feathering engine values, range-tested by the profile reader.
struct EclosionEngineParams {
  std::int32_t mask_width_pixels = 0;
  std::int32_t base_passes = 0;
  std::int32_t integration_x = 0;
  std::int32_t integration_channel = 0;
  std::int32_t adjust_every = 0;
  EclosionRatio strong_ratio;
  EclosionRatio other_ratio;
  EclosionRatio above_100_ratio;
  std::int32_t range_pivot = 1;
  std::int32_t range_max = 1;
  std::int32_t phase_channels = 1;
  bool phase_pass_enabled = false;
  bool phase_channel_enabled = false;
  TableAssetSpec strong_a_tables;
  MixFogPlusParams mixfog_plus;
};

// A fixed choice of the "eclosion_mode" setting.
struct EclosionModeChoice {
  std::string value;
  std::optional<double> effective_range;  // its "effective_range" metadata, when it has one
};

// The four feathering setting values as stored (absent when not stored or of the wrong kind)
// and the fixed-mode choices the profile declares.
struct EclosionSettingInputs {
  std::optional<std::string> mode;           // "eclosion_mode"
  std::optional<std::string> type;           // "eclosion_type"
  std::optional<std::int64_t> range_percent;  // "eclosion_range_percent"
  std::optional<bool> first_pass_eclosion;    // "first_pass_eclosion"
  std::vector<EclosionModeChoice> mode_choices;
};

enum class EclosionMode : std::int32_t { off = 0, fog = 1, strong_a = 2, mixfog = 3, fog_plus = 4, mixfog_plus = 5 };

struct EclosionSettings {
  EclosionMode mode = EclosionMode::off;
  std::int32_t mixfog_branch = 0;  // 0 unresolved, 1 regular, 2 transition, 3 regular, 4 above 100
  std::int32_t range_percent = 0;
  std::int32_t band_rows = 0;
  std::int32_t feather_rows = 0;
  std::int32_t step_rows = 0;
  std::int32_t covered_rows = 0;
  std::int32_t feather_passes = 0;
  std::int32_t source_advance = 0;
  std::int32_t adjust_every = 0;
  std::int32_t adjust_every_again = 0;
  std::int32_t feather_span_rows = 0;
  std::int32_t planned_passes = 0;
  std::int32_t passes = 0;
  std::int32_t source_stride = 0;
  std::int32_t integration_x = 0;
  std::int32_t phase_passes = 0;
  std::int32_t phase_channels = 0;
  std::int32_t mask_pass_period = 1;
  std::string error;
};

struct EclosionMask {
  std::int32_t row_bytes = 0;
  std::int32_t rows_per_block = 0;
  std::int32_t blocks = 0;
  std::int32_t total_rows = 0;
  bool single_block = false;
  EclosionMode mode = EclosionMode::off;
  std::int32_t mixfog_branch = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> complement;
  std::string error;
};

// The column-phase switches apply_eclosion_mask reads; filled once per job.
struct EclosionPhase {
  bool pass_enabled = false;
  bool channel_enabled = false;
};

EclosionSettings resolve_eclosion_settings(const EclosionEngineParams& engine, const EclosionSettingInputs& inputs,
                                           std::int32_t band_rows, std::int32_t passes, std::int32_t source_stride,
                                           std::int32_t integration_x, std::int32_t integration_channel,
                                           std::int32_t adjust_every);

EclosionMask generate_mixfog_plus_mask(const EclosionEngineParams& engine, const EclosionSettings& settings);

// One byte of pass data through the mask: a handful of integer operations, no allocation.
inline std::uint8_t apply_eclosion_mask(const EclosionPhase& phase, const EclosionSettings& settings,
                                        const EclosionMask& mask, std::uint8_t data, std::int64_t row,
                                        std::uint64_t byte_column, std::int64_t pass, std::int64_t block,
                                        std::int64_t channel) {
  if (settings.mode == EclosionMode::off || mask.bytes.empty()) return data;
  if (settings.mask_pass_period <= 0) return 0;
  if ((static_cast<std::uint64_t>(pass) + 1) % static_cast<std::uint64_t>(settings.mask_pass_period) != 0) return data;
  const std::vector<std::uint8_t>* source = &mask.bytes;
  std::int64_t mask_row = row;
  std::uint64_t offset = 0;
  if (mask.row_bytes <= 0) return 0;
  const auto row_bytes = static_cast<std::uint64_t>(mask.row_bytes);
  if (mask.single_block) {
    if (row < 0 || row >= settings.covered_rows) return data;
    const std::int64_t passes = settings.phase_passes;
    const std::int64_t channels = settings.phase_channels;
    if (phase.pass_enabled && (passes <= 0 || channels <= 0)) return 0;
    if (channels * passes <= 0) return 0;
    std::int64_t slot = 0;
    if (phase.pass_enabled) slot += static_cast<std::int64_t>(static_cast<std::uint64_t>(pass) % passes) * channels;
    if (phase.channel_enabled) slot += channel < 0 ? 0 : (channel > channels - 1 ? channels - 1 : channel);
    offset = static_cast<std::uint64_t>(slot) * (row_bytes / static_cast<std::uint64_t>(channels * passes));
    block = 0;
  } else {
    const std::int64_t feather = settings.feather_rows;
    const std::int64_t tail_start = std::int64_t{settings.covered_rows} - feather;
    const bool head = row >= 0 && row < feather;
    const bool tail = row >= tail_start && row < settings.covered_rows;
    if (!head && !tail) return data;
    mask_row = head ? row : row - tail_start;
    if (mask_row > feather - 1) mask_row = feather - 1;
    if (mask_row < 0) mask_row = 0;
    if (tail) source = &mask.complement;
    if (block < 0 || block >= mask.blocks) return 0;
    if (settings.passes <= 0) return 0;
    offset = (static_cast<std::uint64_t>(pass) % static_cast<std::uint64_t>(settings.passes)) *
             (row_bytes / static_cast<std::uint64_t>(settings.passes));
  }
  const std::uint64_t index =
      (static_cast<std::uint64_t>(block) * static_cast<std::uint64_t>(mask.rows_per_block) +
       static_cast<std::uint64_t>(mask_row)) * row_bytes + (byte_column + offset) % row_bytes;
  if (index >= mask.bytes.size() || index >= source->size()) return 0;
  return static_cast<std::uint8_t>(data & (*source)[index]);
}

// The mask random sequence: state 0 at every generator call, state <- state * 214013 + 2531011,
// value (state >> 16) & 0x7FFF.
class MaskRandom {
 public:
  std::int32_t next() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<std::int32_t>((state_ >> 16) & 0x7FFFu);
  }

 private:
  std::uint32_t state_ = 0;
};

// MixFog+ constructions and their supporting operations.
std::vector<double> resample_mixfog_curve(const std::vector<double>& nodes, std::int64_t count);
std::vector<std::uint8_t> dither_rows(const EclosionEngineParams& engine, const std::vector<float>& levels);
std::vector<std::uint8_t> dither_blocks(const EclosionEngineParams& engine, const std::vector<float>& levels);
std::vector<std::uint8_t> fill_random_mask(const EclosionEngineParams& engine, float ratio, std::int64_t rows);
std::vector<std::uint8_t> build_mixfog_plus_regular_mask(const EclosionEngineParams& engine,
                                                         const EclosionSettings& settings, std::string& error);
std::vector<std::uint8_t> build_mixfog_plus_transition_mask(const EclosionEngineParams& engine,
                                                            const EclosionSettings& settings, std::string& error);
std::vector<std::uint8_t> build_mixfog_plus_above_100_mask(const EclosionEngineParams& engine,
                                                           const EclosionSettings& settings, std::string& error);

std::int32_t eclosion_row_bytes(std::int32_t mask_width_pixels);

}  // namespace ryn
