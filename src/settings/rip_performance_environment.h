#pragma once

// The RIP's view of the process environment and the machine, read once per run: the hardware
// thread count, the Direct Print core reservations and the raw texts of every RYN_* variable
// that steers the sheet RIP. The stages never read the environment themselves; they take the
// values the sheet plan derives from this record, so a run sees one consistent picture even
// when a variable changes while it runs.

#include <cstdint>
#include <optional>
#include <string>

#include "settings/rip_performance_parallelism.h"

namespace ryn {

// The output-changing debug variables a release build refuses (each is only warned about).
struct RipRefusedOutputOverrides {
  bool white_choke_strategy_debug = false;   // RYN_WHITE_CHOKE_STRATEGY_DEBUG_OVERRIDE
  bool force_legacy_sheet_pipeline = false;  // RYN_RIP_FORCE_LEGACY_SHEET_PIPELINE
  bool force_full_load_images = false;       // RYN_RIP_FORCE_FULL_LOAD_IMAGES
  bool force_low_memory_images = false;      // RYN_RIP_FORCE_LOW_MEMORY_IMAGES

  bool operator==(const RipRefusedOutputOverrides&) const = default;
};

struct RipRunEnvironment {
  std::uint32_t hardware_threads = 2;          // the platform's count, 2 when it reports none
  std::uint32_t output_send_reservations = 0;  // active Direct Print reservations
  RipParallelismEnvOverrides parallelism;      // RYN_RIP_PARALLEL_SHEETS ... MAX_CONCURRENT_JOBS
  std::optional<std::string> parallel_compose_items;  // RYN_RIP_PARALLEL_COMPOSE_ITEMS
  std::optional<std::string> compose_threads;         // RYN_RIP_COMPOSE_THREADS
  std::optional<std::string> parallel_writer_rows;    // RYN_RIP_PARALLEL_WRITER_ROWS
  std::optional<std::string> writer_threads;          // RYN_RIP_WRITER_THREADS
  std::optional<std::string> white_choke_strategy;    // RYN_WHITE_CHOKE_STRATEGY
  std::optional<std::string> profile;                 // RYN_RIP_PROFILE
  std::optional<std::string> profile_jsonl;           // RYN_RIP_PROFILE_JSONL
  std::optional<std::string> stage_hash_json;         // RYN_RIP_STAGE_HASH_JSON
  RipRefusedOutputOverrides refused_overrides;

  // The thread budget of this hardware count with these reservations.
  HardwareThreadBudget budget() const;
  // The worker cap of a stage that scales with the machine: the hardware count within 2..12.
  std::uint32_t worker_cap() const;
  // RYN_RIP_PROFILE lower-cased is "1", "true", "on" or "yes".
  bool profile_enabled() const;
};

// Reads the machine and the environment; the only place the RIP does either.
RipRunEnvironment read_rip_run_environment();

// False for null, empty, "0", "false", "off", "no" (any case); true otherwise.
bool is_env_flag_set(const char* value);

}  // namespace ryn
