#pragma once

#include <cstdint>
#include <string>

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

}  // namespace ryn
