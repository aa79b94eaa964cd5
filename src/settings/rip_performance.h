#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace ryn {

// Whether the explicit counts of RipPerformanceSettings apply (Manual) or the
// machine-derived decisions do (Auto).
enum class RipPerformanceMode : std::int32_t { Auto = 0, Manual = 1 };

// Note the order: disabled is 1, enabled is 2 (files written with these codes exist).
enum class RipTriState : std::int32_t { Auto = 0, Disabled = 1, Enabled = 2 };

// Outcome of the last applied autotune run.
struct RipAutotuneResult {
  std::string generated_at;
  std::string machine;
  std::string workload;
  std::string case_name;  // JSON key "case"

  bool operator==(const RipAutotuneResult&) const = default;
};

// Inputs the autotune dialog remembers between runs.
struct RipAutotuneInputs {
  std::string workload = "synthetic_mix";
  std::string folder_path;
  std::string preset = "smoke";
  std::uint32_t qty = 1;

  bool operator==(const RipAutotuneInputs&) const = default;
};

// RIP parallelism settings ("rip_performance" section of settings.json).
// Counts of 0 mean "automatic".
struct RipPerformanceSettings {
  RipPerformanceMode mode = RipPerformanceMode::Auto;
  RipTriState parallel_sheets = RipTriState::Auto;
  std::uint32_t sheet_threads = 0;
  RipTriState parallel_channels = RipTriState::Auto;
  std::uint32_t channel_threads = 0;
  RipTriState parallel_rows = RipTriState::Auto;
  std::uint32_t row_threads = 0;
  std::uint32_t max_concurrent_jobs = 0;
  RipTriState final_dropmap_reuse = RipTriState::Disabled;
  std::uint32_t final_dropmap_cache_mib = 0;  // 0 = the pipeline's default budget
  RipAutotuneResult autotune;
  RipAutotuneInputs autotune_inputs;

  bool operator==(const RipPerformanceSettings&) const = default;
};

// Reads the "rip_performance" section over the current values of `settings`; on failure the
// record is untouched and `error` holds the first failure. With a collector, unrecognised
// members are collected as dotted paths instead of failing.
bool parse_rip_performance_settings(const nlohmann::json& value, RipPerformanceSettings& settings,
                                    std::string* error, std::vector<std::string>* unrecognised);
// The section object of the settings normalised for this machine.
nlohmann::json rip_performance_settings_to_json(const RipPerformanceSettings& settings);
// Caps the counts (hardware_threads 0 = this machine's count, 2 when unknown) and canonicalises
// the benchmark names; mode, tristates and texts pass unchanged.
RipPerformanceSettings normalize_rip_performance_settings(RipPerformanceSettings settings,
                                                          std::uint32_t hardware_threads);
std::string normalize_bench_set(std::string_view text);      // "synthetic_mix" by default
std::string normalize_bench_profile(std::string_view text);  // "smoke" by default
const char* rip_performance_mode_name(RipPerformanceMode mode);
const char* rip_tristate_name(RipTriState value);
// Lenient: the enabled and disabled words, every other text (empty included) gives Auto.
RipTriState parse_tristate_setting(std::string_view text);
// The platform's hardware thread count, 2 when it reports none.
std::uint32_t platform_hardware_threads();

}  // namespace ryn
