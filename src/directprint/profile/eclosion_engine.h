#pragma once

// What the pass-feathering (eclosion) mask generators need from a profile: mask width,
// integration lattice, pass count, range-to-rows geometry, phase switches, the Strong A tables and
// the MixFog+ and fog_plus parameters.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "directprint/profile/fingerprint_ready_file.h"
#include "directprint/profile/table_assets.h"

namespace ryn::direct_print {

struct DirectPrintRatio {
  std::int32_t numerator = 0;
  std::int32_t denominator = 0;
};

struct DirectPrintEclosionIntegration {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t template_ = 0;  // "template" in the profile
  std::int32_t channel = 0;
};

struct DirectPrintEclosionSourcePhase {
  std::int32_t adjust_every = 0;
  std::int32_t adjust_rows = 0;
};

struct DirectPrintEclosionGeometry {
  DirectPrintRatio strong_ratio;
  DirectPrintRatio other_ratio;
  DirectPrintRatio above_100_ratio;
  std::int32_t range_pivot = 0;  // percent
  std::int32_t range_max = 0;    // percent, at least range_pivot
};

struct DirectPrintEclosionPhase {
  std::int32_t groups = 0;
  std::int32_t channels = 0;
  bool pass_enabled = false;
  bool channel_enabled = false;
};

struct DirectPrintMixFogPlusBranches {
  std::int32_t regular_below = 0;
  std::int32_t transition_min = 0;
  std::int32_t transition_max = 0;  // at least transition_min
  std::int32_t above_100_min = 0;   // above transition_max
};

struct DirectPrintMixFogPlus {
  std::vector<double> curve_nodes;  // at least two, each within [0, 1]
  std::int32_t unit_width = 0;
  std::int32_t unit_height = 0;
  bool is_rip = false;
  double transition_over_100 = 0.0;
  double transition_under = 0.0;
  double max_ink = 0.0;
  double error_fix = 0.0;
  double s_dot_cut_ratio = 0.0;
  std::array<std::int32_t, 3> drop_templates{};  // template index 0 to 2 per drop size
  DirectPrintMixFogPlusBranches branches;
};

struct DirectPrintFogPlus {
  std::int32_t real_height_rows = 0;
};

struct DirectPrintEclosionEngine {
  std::int32_t mask_width_pixels = 0;
  DirectPrintEclosionIntegration integration;
  std::int32_t base_passes = 0;  // equals ready_file.required_pass_mode
  DirectPrintEclosionSourcePhase source_phase;
  DirectPrintEclosionGeometry geometry;
  DirectPrintEclosionPhase phase;
  DirectPrintTableAsset strong_a_tables;
  DirectPrintMixFogPlus mixfog_plus;
  DirectPrintFogPlus fog_plus;
};

DirectPrintEclosionEngine parse_eclosion_engine(const nlohmann::json& value, const std::string& path,
                                                const std::filesystem::path& profile_file);
DirectPrintRatio read_ratio_pair(const nlohmann::json& value, const std::string& path);

// The masks are built for the pass count the ready file requires.
void check_eclosion_pass_mode(const DirectPrintEclosionEngine& engine, const DirectPrintReadyFileSpec& ready_file);

}  // namespace ryn::direct_print
