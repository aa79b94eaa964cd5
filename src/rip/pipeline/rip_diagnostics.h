#pragma once

// Run diagnostics of a sheet RIP: the run profile (one log line and one JSON line per sheet),
// the environment switches that turn it on, and the one-time warning for refused environment
// overrides that would change the output. None of it changes a printer file.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rip/pipeline/final_dropmap_mode.h"
#include "rip/pipeline/strip_compositor.h"
#include "settings/rip_performance_environment.h"

namespace ryn {

// Counters and timings of one sheet RIP. Times are steady-clock nanoseconds.
struct StreamRipProfile {
  bool enabled = false;
  std::chrono::steady_clock::time_point start{};
  bool streaming = false;
  bool parallel_channels = false;
  std::uint32_t src_width_px = 0;
  std::uint32_t src_height_px = 0;
  std::uint32_t dev_width_px = 0;
  std::uint32_t dev_height_px = 0;
  std::int32_t strip_count = 0;
  std::uint64_t source_strip_pixels = 0;
  std::uint64_t device_channel_pixels = 0;
  std::int64_t total_ns = 0;
  std::int64_t compose_ns = 0;
  std::int64_t occupancy_ns = 0;
  std::int64_t choke_context_ns = 0;
  std::int64_t full_buffer_copy_ns = 0;
  FinalDropMapPipelineMode rip_pipeline = FinalDropMapPipelineMode::LegacyFullSheet;
  FinalDropMapPipelineMode final_dropmap_resolved_pipeline =
      FinalDropMapPipelineMode::LegacyFullSheet;
  bool final_dropmap_planner_ran = false;
  bool final_dropmap_forced_legacy = false;
  std::int64_t final_dropmap_planner_ns = 0;
  std::uint64_t final_dropmap_planner_items = 0;
  std::uint64_t final_dropmap_unique_render_keys = 0;
  std::uint64_t final_dropmap_reusable_groups = 0;
  std::uint64_t final_dropmap_reusable_placements = 0;
  std::uint64_t final_dropmap_estimated_rip_source_pixels = 0;
  std::uint64_t final_dropmap_estimated_avoided_source_pixels = 0;
  std::uint64_t final_dropmap_estimated_copy_bytes = 0;
  std::int64_t final_dropmap_active_ns = 0;
  std::uint64_t final_dropmap_reference_block_builds = 0;
  std::uint64_t final_dropmap_canonical_group_builds = 0;
  std::uint64_t final_dropmap_reused_placements = 0;
  std::uint64_t final_dropmap_screened_source_pixels = 0;
  std::uint64_t final_dropmap_scatter_bytes = 0;
  std::uint64_t final_dropmap_reference_peak_bytes = 0;
  std::uint64_t final_dropmap_assembler_peak_bytes = 0;
  std::int64_t final_dropmap_prepare_ns = 0;
  std::int64_t final_dropmap_screen_work_ns = 0;
  std::int64_t final_dropmap_finish_ns = 0;
  std::int64_t final_dropmap_assembler_init_ns = 0;
  std::int64_t final_dropmap_scatter_ns = 0;
  std::uint64_t final_dropmap_cache_hits = 0;
  std::uint64_t final_dropmap_cache_misses = 0;
  std::uint64_t final_dropmap_cache_builds = 0;
  std::uint64_t final_dropmap_cache_evictions = 0;
  std::uint64_t final_dropmap_cache_peak_bytes = 0;
  std::uint64_t final_dropmap_cache_budget_bytes = 0;
  std::string final_dropmap_decision_reason;
  std::vector<std::int64_t> rip_channel_ns;
  std::int64_t writer_ns = 0;
  std::int64_t finalize_ns = 0;
  CompositorStats compositor{};  // in CompositorStat order; times in nanoseconds
  std::uint64_t writer_rows = 0;
  std::uint64_t writer_bytes = 0;
  std::uint64_t writer_pack_ns = 0;
  std::uint64_t writer_file_ns = 0;
};

// Adds the elapsed steady-clock time to *accumulator at scope end when *enabled is set.
class ScopedProfileTimer {
 public:
  ScopedProfileTimer(const bool* enabled, std::int64_t* accumulator)
      : enabled_(enabled), accumulator_(accumulator), start_(std::chrono::steady_clock::now()) {}
  ~ScopedProfileTimer() {
    if (enabled_ != nullptr && *enabled_ && accumulator_ != nullptr) {
      *accumulator_ += std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now() - start_)
                           .count();
    }
  }
  ScopedProfileTimer(const ScopedProfileTimer&) = delete;
  ScopedProfileTimer& operator=(const ScopedProfileTimer&) = delete;

 private:
  const bool* enabled_;
  std::int64_t* accumulator_;
  std::chrono::steady_clock::time_point start_;
};

// Logs "RIP output env override ignored in production/release: <name> (...)" once per name.
void warn_ignored_rip_output_env_override(std::string_view name);
// Reports an output-changing variable that is set to a true value (once per process).
void warn_if_rip_output_env_override_set(bool set, const char* name);
// The same for the two image-loading overrides, full load first.
void warn_refused_image_overrides(const RipRefusedOutputOverrides& refused);

std::string json_escape_string(std::string_view text);
// Fixed notation with three decimals, classic locale.
std::string format_fixed3(double value);
// The stream's default form (six significant digits), classic locale.
std::string format_default_double(double value);

std::string format_rip_profile_line(const StreamRipProfile& profile,
                                    const std::string& output_path);
// Appends the profile as one JSON line to `jsonl_path` (RYN_RIP_PROFILE_JSONL, when set);
// never throws.
void write_rip_profile_jsonl(const StreamRipProfile& profile, const std::string& output_path,
                             const std::optional<std::string>& jsonl_path);
// The JSON line itself, without its line feed.
std::string rip_profile_json_line(const StreamRipProfile& profile, const std::string& output_path);

}  // namespace ryn
