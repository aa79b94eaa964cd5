/*
 * Turns the "rip_performance" JSON section into a RipPerformanceSettings record and back. Parsing
 * works on a copy: unknown keys are checked first, then each present member is read over the
 * current value, and the normalised copy replaces the caller's record only at the end. Writing
 * normalises as well, so both directions apply the same caps and benchmark names. The small token
 * functions at the end convert between texts and enum values or fall back to a default.
 */
#include "settings/rip_performance.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "settings/job_settings_tokens.h"
#include "settings/settings_tokens.h"
#include "settings/settings_value_readers.h"

namespace ryn {
namespace {

using json = nlohmann::json;

constexpr std::string_view kPrefix = "rip_performance";
// The limits handed to the JSON reader are wider than the caps applied afterwards: a sheet_threads
// of 100 is within this one, and normalisation then stores it as 8.
constexpr std::uint32_t kMaxThreadSetting = 1024;
constexpr std::uint32_t kMaxDropmapCacheMib = 65536;
constexpr std::uint32_t kMaxBenchQty = 1000;

// Callers may pass a null error pointer when they need only the bool result.
void set_error(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
}

// A missing key counts as success and leaves the value alone, which lets a partial section
// override only what it names. A text that is no known token fails, unlike in
// parse_tristate_setting.
bool read_tristate(const json& object, std::string_view key, RipTriState& value,
                   std::string* error) {
  if (!object.contains(std::string(key))) return true;
  std::string text;
  if (!read_string_setting(object, key, text, error, kPrefix)) return false;
  std::int32_t code = 0;
  if (!parse_parallel_setting_token(text, code)) {
    set_error(error, setting_path(kPrefix, key) + " must be auto, enabled, or disabled.");
    return false;
  }
  // The cast relies on the token parser giving the codes of RipTriState, where disabled is 1 and
  // enabled is 2.
  value = static_cast<RipTriState>(code);
  return true;
}

// Writes straight into the record it is given, so a failure can leave it half updated. That is
// harmless here because the caller passes a member of its working copy and drops the copy on
// failure.
bool read_autotune(const json& value, RipAutotuneResult& autotune, std::string* error,
                   std::vector<std::string>* unrecognised) {
  constexpr std::string_view prefix = "rip_performance.autotune";
  if (!value.is_object()) {
    set_error(error, "rip_performance.autotune must be an object.");
    return false;
  }
  if (!check_known_settings(value, {"generated_at", "machine", "workload", "case"}, prefix, error,
                            unrecognised)) {
    return false;
  }
  // The chain stops at the first failing read, so a later member cannot replace its error message.
  return read_string_setting(value, "generated_at", autotune.generated_at, error, prefix) &&
         read_string_setting(value, "machine", autotune.machine, error, prefix) &&
         read_string_setting(value, "workload", autotune.workload, error, prefix) &&
         read_string_setting(value, "case", autotune.case_name, error, prefix);
}

bool read_autotune_inputs(const json& value, RipAutotuneInputs& inputs, std::string* error,
                          std::vector<std::string>* unrecognised) {
  constexpr std::string_view prefix = "rip_performance.autotune_inputs";
  if (!value.is_object()) {
    set_error(error, "rip_performance.autotune_inputs must be an object.");
    return false;
  }
  if (!check_known_settings(value, {"workload", "folder_path", "preset", "qty"}, prefix, error,
                            unrecognised)) {
    return false;
  }
  if (!read_string_setting(value, "workload", inputs.workload, error, prefix) ||
      !read_string_setting(value, "folder_path", inputs.folder_path, error, prefix) ||
      !read_string_setting(value, "preset", inputs.preset, error, prefix) ||
      !read_uint_setting(value, "qty", inputs.qty, kMaxBenchQty, error, prefix)) {
    return false;
  }
  // The name check runs only when the key is present. An absent workload keeps its current value,
  // which is not rejected here but mapped to a known name by the normalisation at the end of the
  // parse.
  if (value.contains("workload") &&
      !canonical_autotune_workload(inputs.workload, inputs.workload)) {
    set_error(error, "rip_performance.autotune_inputs.workload is invalid.");
    return false;
  }
  if (value.contains("preset") && !canonical_autotune_preset(inputs.preset, inputs.preset)) {
    set_error(error, "rip_performance.autotune_inputs.preset is invalid.");
    return false;
  }
  return true;
}

}  // namespace

// The standard lets hardware_concurrency return 0 when the count is unknown; the fallback of 2
// keeps the job cap computed from it at 1.
std::uint32_t platform_hardware_threads() {
  const unsigned int count = std::thread::hardware_concurrency();
  return count == 0 ? 2u : static_cast<std::uint32_t>(count);
}

bool parse_rip_performance_settings(const json& value, RipPerformanceSettings& settings,
                                    std::string* error, std::vector<std::string>* unrecognised) {
  if (!value.is_object()) {
    set_error(error, "rip_performance must be an object.");
    return false;
  }
  if (!check_known_settings(
          value,
          {"mode", "parallel_sheets", "sheet_threads", "parallel_channels", "channel_threads",
           "parallel_rows", "row_threads", "max_concurrent_jobs", "final_dropmap_reuse",
           "final_dropmap_cache_mib", "autotune", "autotune_inputs"},
          kPrefix, error, unrecognised)) {
    return false;
  }
  // All reads go into this copy, so any early return below leaves the caller's settings as they
  // were.
  RipPerformanceSettings copy = settings;
  if (value.contains("mode")) {
    std::string text;
    if (!read_string_setting(value, "mode", text, error, kPrefix)) return false;
    std::int32_t mode = 0;
    if (!parse_rip_performance_mode(text, mode)) {
      set_error(error, "rip_performance.mode must be auto or manual.");
      return false;
    }
    copy.mode = static_cast<RipPerformanceMode>(mode);
  }
  if (!read_tristate(value, "parallel_sheets", copy.parallel_sheets, error) ||
      !read_tristate(value, "parallel_channels", copy.parallel_channels, error) ||
      !read_tristate(value, "parallel_rows", copy.parallel_rows, error) ||
      !read_tristate(value, "final_dropmap_reuse", copy.final_dropmap_reuse, error)) {
    return false;
  }
  if (!read_uint_setting(value, "sheet_threads", copy.sheet_threads, kMaxThreadSetting, error,
                         kPrefix) ||
      !read_uint_setting(value, "channel_threads", copy.channel_threads, kMaxThreadSetting, error,
                         kPrefix) ||
      !read_uint_setting(value, "row_threads", copy.row_threads, kMaxThreadSetting, error,
                         kPrefix) ||
      !read_uint_setting(value, "max_concurrent_jobs", copy.max_concurrent_jobs, kMaxThreadSetting,
                         error, kPrefix) ||
      !read_uint_setting(value, "final_dropmap_cache_mib", copy.final_dropmap_cache_mib,
                         kMaxDropmapCacheMib, error, kPrefix)) {
    return false;
  }
  // An absent sub-object keeps the stored autotune result; a present one overrides just the
  // members it contains.
  if (const auto it = value.find("autotune"); it != value.end()) {
    if (!read_autotune(*it, copy.autotune, error, unrecognised)) return false;
  }
  if (const auto it = value.find("autotune_inputs"); it != value.end()) {
    if (!read_autotune_inputs(*it, copy.autotune_inputs, error, unrecognised)) return false;
  }
  // The 0 selects this machine's thread count, so the job limit stored depends on where the
  // section is parsed: 8 jobs become 2 on a machine with 4 threads.
  settings = normalize_rip_performance_settings(std::move(copy), 0);
  return true;
}

// Normalises first, so a record filled in code rather than parsed is capped too. The keys written
// must stay in step with the lists of known keys in the parser, or a section written here would
// contain members the parser does not recognise.
json rip_performance_settings_to_json(const RipPerformanceSettings& settings) {
  const RipPerformanceSettings s = normalize_rip_performance_settings(settings, 0);
  json out = json::object();
  out["mode"] = rip_performance_mode_name(s.mode);
  out["parallel_sheets"] = rip_tristate_name(s.parallel_sheets);
  out["sheet_threads"] = s.sheet_threads;
  out["parallel_channels"] = rip_tristate_name(s.parallel_channels);
  out["channel_threads"] = s.channel_threads;
  out["parallel_rows"] = rip_tristate_name(s.parallel_rows);
  out["row_threads"] = s.row_threads;
  out["max_concurrent_jobs"] = s.max_concurrent_jobs;
  out["final_dropmap_reuse"] = rip_tristate_name(s.final_dropmap_reuse);
  out["final_dropmap_cache_mib"] = s.final_dropmap_cache_mib;
  out["autotune"] = json{{"generated_at", s.autotune.generated_at},
                         {"machine", s.autotune.machine},
                         {"workload", s.autotune.workload},
                         {"case", s.autotune.case_name}};
  out["autotune_inputs"] = json{{"workload", s.autotune_inputs.workload},
                                {"folder_path", s.autotune_inputs.folder_path},
                                {"preset", s.autotune_inputs.preset},
                                {"qty", s.autotune_inputs.qty}};
  return out;
}

// A thread or job count of 0 stays 0, meaning automatic; other counts are only ever lowered. The
// function takes its record by value and returns the adjusted one, and applying it again with the
// same thread count changes nothing.
RipPerformanceSettings normalize_rip_performance_settings(RipPerformanceSettings s,
                                                          std::uint32_t hardware_threads) {
  const std::uint32_t h = hardware_threads != 0 ? hardware_threads : platform_hardware_threads();
  if (s.sheet_threads != 0) s.sheet_threads = std::min<std::uint32_t>(s.sheet_threads, 8);
  if (s.channel_threads != 0) s.channel_threads = std::min<std::uint32_t>(s.channel_threads, 5);
  if (s.row_threads != 0) s.row_threads = std::min<std::uint32_t>(s.row_threads, 64);
  // Half the hardware threads, held within 1 to 8: 1 thread gives 1 job, 12 give 6 and 32 give 8.
  // The inner max matters for a single thread, where the division yields 0.
  const std::uint32_t job_cap = std::min<std::uint32_t>(std::max<std::uint32_t>(1, h / 2), 8);
  if (s.max_concurrent_jobs != 0) s.max_concurrent_jobs = std::min(s.max_concurrent_jobs, job_cap);
  s.final_dropmap_cache_mib = std::min(s.final_dropmap_cache_mib, kMaxDropmapCacheMib);
  s.autotune_inputs.workload = normalize_bench_set(s.autotune_inputs.workload);
  s.autotune_inputs.preset = normalize_bench_profile(s.autotune_inputs.preset);
  // Zero has no automatic meaning for this quantity, so it becomes 1 before the upper limit of
  // 1000 applies.
  if (s.autotune_inputs.qty == 0) s.autotune_inputs.qty = 1;
  s.autotune_inputs.qty = std::min(s.autotune_inputs.qty, kMaxBenchQty);
  return s;
}

// Compares the normalised key, spelled without an underscore, but returns the stored spelling with
// one. The default name needs no branch, since every unmatched text ends there.
std::string normalize_bench_set(std::string_view text) {
  const std::string key = normalize_token(text);
  if (key == "syntheticsmall") return "synthetic_small";
  if (key == "syntheticlarge") return "synthetic_large";
  if (key == "custom") return "custom";
  return "synthetic_mix";
}

// Both accepted keys equal their stored names, so the key itself can be returned.
std::string normalize_bench_profile(std::string_view text) {
  const std::string key = normalize_token(text);
  if (key == "quick" || key == "full") return key;
  return "smoke";
}

// Any value other than Manual, even a code outside the enum, is written as auto.
const char* rip_performance_mode_name(RipPerformanceMode mode) {
  return mode == RipPerformanceMode::Manual ? "manual" : "auto";
}

// The default branch serves Auto and also any code outside the enum, so the result is never null.
const char* rip_tristate_name(RipTriState value) {
  switch (value) {
    case RipTriState::Disabled:
      return "disabled";
    case RipTriState::Enabled:
      return "enabled";
    default:
      return "auto";
  }
}

RipTriState parse_tristate_setting(std::string_view text) {
  std::int32_t code = 0;
  if (!parse_parallel_setting_token(text, code)) return RipTriState::Auto;
  return static_cast<RipTriState>(code);
}

}  // namespace ryn
