/*
 * Takes one snapshot of the machine's thread count, the output reservations and the environment
 * variables, and answers questions from that snapshot. The member functions use only the stored
 * fields, so their results do not shift if the environment changes later.
 */
#include "settings/rip_performance_environment.h"

#include <algorithm>
#include <cstdlib>

#include "core/ascii.h"
#include "settings/rip_performance.h"

namespace ryn {
namespace {

// Keeps an unset variable (nullopt) apart from one set to an empty text, and copies the value
// because the buffer getenv returns may change later.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool env_flag(const char* name) { return is_env_flag_set(std::getenv(name)); }

}  // namespace

HardwareThreadBudget RipRunEnvironment::budget() const {
  return hardware_thread_budget_for(hardware_threads, output_send_reservations);
}

// An unknown count of 0 is taken as 2; otherwise 1 gives 2, 8 stays 8 and 32 gives 12.
std::uint32_t RipRunEnvironment::worker_cap() const {
  return std::clamp<std::uint32_t>(hardware_threads == 0 ? 2 : hardware_threads, 2, 12);
}

// Accepts only the listed words, so "2" leaves profiling off although is_env_flag_set would count
// it as set.
bool RipRunEnvironment::profile_enabled() const {
  if (!profile || profile->empty()) return false;
  const std::string v = to_ascii_lower(*profile);
  return v == "1" || v == "true" || v == "on" || v == "yes";
}

bool is_env_flag_set(const char* value) {
  // The null test must come first, since an unset variable arrives here as a null pointer.
  if (value == nullptr || *value == '\0') return false;
  const std::string v = to_ascii_lower(value);
  return !(v == "0" || v == "false" || v == "off" || v == "no");
}

RipRunEnvironment read_rip_run_environment() {
  RipRunEnvironment env;
  env.hardware_threads = platform_hardware_threads();
  env.output_send_reservations = active_output_send_reservations();
  env.parallelism = read_rip_parallelism_env_overrides();
  env.parallel_compose_items = env_text("RYN_RIP_PARALLEL_COMPOSE_ITEMS");
  env.compose_threads = env_text("RYN_RIP_COMPOSE_THREADS");
  env.parallel_writer_rows = env_text("RYN_RIP_PARALLEL_WRITER_ROWS");
  env.writer_threads = env_text("RYN_RIP_WRITER_THREADS");
  env.white_choke_strategy = env_text("RYN_WHITE_CHOKE_STRATEGY");
  env.profile = env_text("RYN_RIP_PROFILE");
  env.profile_jsonl = env_text("RYN_RIP_PROFILE_JSONL");
  env.stage_hash_json = env_text("RYN_RIP_STAGE_HASH_JSON");
  RipRefusedOutputOverrides& refused = env.refused_overrides;
  refused.white_choke_strategy_debug = env_flag("RYN_WHITE_CHOKE_STRATEGY_DEBUG_OVERRIDE");
  refused.force_legacy_sheet_pipeline = env_flag("RYN_RIP_FORCE_LEGACY_SHEET_PIPELINE");
  refused.force_full_load_images = env_flag("RYN_RIP_FORCE_FULL_LOAD_IMAGES");
  refused.force_low_memory_images = env_flag("RYN_RIP_FORCE_LOW_MEMORY_IMAGES");
  return env;
}

}  // namespace ryn
