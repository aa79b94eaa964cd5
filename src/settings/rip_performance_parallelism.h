#pragma once

// Turns the RIP performance settings, the machine's hardware threads and the RYN_RIP_*
// environment variables into concrete thread counts, and holds the thread-priority scopes and
// the process-wide core reservation of a Direct Print run. The decisions are pure functions of
// their inputs; a run reads the machine and the variables once (rip_performance_environment.h)
// so changed settings or variables apply to the next run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/rip_performance.h"

namespace ryn {

struct HardwareThreadBudget {
  std::uint32_t usable_threads = 0;    // threads the RIP may occupy
  std::uint32_t hardware_threads = 0;  // what the platform reports (2 when it reports 0)
  std::uint32_t reserved_threads = 0;  // kept free for an active Direct Print run

  bool operator==(const HardwareThreadBudget&) const = default;
};

// The budget for `hardware_threads` (0 counts as 2) with `active_reservations` reservations.
HardwareThreadBudget hardware_thread_budget_for(std::uint32_t hardware_threads,
                                                std::uint32_t active_reservations);
// The budget of this machine right now.
HardwareThreadBudget query_hardware_thread_budget();

// Held by a Direct Print run for its whole duration: while any reservation exists, RIP
// decisions leave cores free and run one job and one sheet at a time.
class OutputSendCpuReservation {
 public:
  OutputSendCpuReservation();
  ~OutputSendCpuReservation();
  OutputSendCpuReservation(const OutputSendCpuReservation&) = delete;
  OutputSendCpuReservation& operator=(const OutputSendCpuReservation&) = delete;

 private:
  bool counted_ = false;
};
std::uint32_t active_output_send_reservations();

// Raw texts of the six RYN_RIP_* variables; nullopt when unset.
struct RipParallelismEnvOverrides {
  std::optional<std::string> parallel_sheets;      // RYN_RIP_PARALLEL_SHEETS
  std::optional<std::string> sheet_threads;        // RYN_RIP_SHEET_THREADS
  std::optional<std::string> parallel_channels;    // RYN_RIP_PARALLEL_CHANNELS
  std::optional<std::string> parallel_rows;        // RYN_RIP_PARALLEL_ROWS
  std::optional<std::string> row_threads;          // RYN_RIP_ROW_THREADS
  std::optional<std::string> max_concurrent_jobs;  // RYN_RIP_MAX_CONCURRENT_JOBS
};
RipParallelismEnvOverrides read_rip_parallelism_env_overrides();

// ASCII-lower-cased, untrimmed: "", "auto" and unknown words -> nullopt; "1", "true", "on",
// "yes", "force" -> true; "0", "false", "off", "no", "disable" -> false.
std::optional<bool> parse_parallel_mode(std::string_view text);
// A count variable counts when it reads (like strtoul) as a non-zero number.
std::optional<std::uint64_t> parse_parallel_count(const std::optional<std::string>& text);

struct RipJobWeightEstimate {
  bool single_file = true;
  bool sheet_job = false;
  std::uint32_t sheet_count = 1;
  std::uint64_t pixel_count = 0;
  double weight = 1.0;  // 1.0 .. 5.75
};
RipJobWeightEstimate make_rip_job_weight_estimate(bool sheet_job, std::uint32_t sheet_count,
                                                  std::uint64_t pixel_count);

std::uint32_t compute_rip_concurrency_limit(const HardwareThreadBudget& budget, double weight,
                                            const RipParallelismEnvOverrides& overrides,
                                            const RipPerformanceSettings& settings);
std::uint32_t compute_sheet_parallelism(std::uint64_t sheet_count,
                                        const HardwareThreadBudget& budget,
                                        const RipParallelismEnvOverrides& overrides,
                                        const RipPerformanceSettings& settings);
std::uint32_t compute_channel_thread_count(const HardwareThreadBudget& budget,
                                           const RipPerformanceSettings& settings);
bool should_rip_channels_in_parallel(bool allow_auto, std::uint64_t pixel_count,
                                     std::uint64_t min_pixels, const HardwareThreadBudget& budget,
                                     const RipParallelismEnvOverrides& overrides,
                                     const RipPerformanceSettings& settings);
std::uint32_t compute_row_thread_count(std::uint32_t rows, std::uint32_t width,
                                       const HardwareThreadBudget& budget,
                                       const RipParallelismEnvOverrides& overrides,
                                       const RipPerformanceSettings& settings);

// The inputs of the row-loop decision, resolved once (settings normalised, variables parsed) so
// that each loop only weighs its own size.
struct RowThreadPolicy {
  HardwareThreadBudget budget = hardware_thread_budget_for(2, 0);
  std::optional<bool> env_parallel_rows;          // RYN_RIP_PARALLEL_ROWS
  std::optional<std::uint64_t> env_row_threads;   // RYN_RIP_ROW_THREADS
  bool manual = false;
  RipTriState parallel_rows = RipTriState::Auto;
  std::uint32_t row_threads = 0;

  bool operator==(const RowThreadPolicy&) const = default;
};
RowThreadPolicy make_row_thread_policy(const HardwareThreadBudget& budget,
                                       const RipParallelismEnvOverrides& overrides,
                                       const RipPerformanceSettings& settings);
// The thread count for a loop over `rows` rows of `width` pixels: 1..64, never more than rows.
std::uint32_t row_thread_count(const RowThreadPolicy& policy, std::uint32_t rows,
                               std::uint32_t width);

// Thread priorities in the designed scale: -1 below normal, 0 normal, 1 above normal,
// 2 highest, 15 time-critical. On Linux they map onto the calling thread's nice value.
inline constexpr std::int32_t kThreadPriorityBelowNormal = -1;
inline constexpr std::int32_t kThreadPriorityNormal = 0;
inline constexpr std::int32_t kThreadPriorityAboveNormal = 1;
inline constexpr std::int32_t kThreadPriorityHighest = 2;
inline constexpr std::int32_t kThreadPriorityTimeCritical = 15;
inline constexpr std::int32_t kThreadPriorityUnreadable = 0x7FFFFFFF;
// The calling thread's priority, kThreadPriorityUnreadable when it cannot be read.
std::int32_t current_thread_priority();

// Lowers the calling thread to below normal for the scope's lifetime (outermost scope only).
// Only threads the program started are touched: on the process's main thread the scope does
// nothing, because lowering it would slow the user interface. Restoring is best effort (an
// unprivileged thread may not raise its nice value back) and never throws.
class ScopedWorkerThreadPriority {
 public:
  ScopedWorkerThreadPriority();
  ~ScopedWorkerThreadPriority();
  ScopedWorkerThreadPriority(const ScopedWorkerThreadPriority&) = delete;
  ScopedWorkerThreadPriority& operator=(const ScopedWorkerThreadPriority&) = delete;

 private:
  std::int32_t saved_priority_ = kThreadPriorityNormal;
  bool changed_ = false;
  bool outermost_ = false;
  bool counted_ = false;
};

// Raises the calling thread to highest for the scope's lifetime (outermost scope only), when
// it is at above normal or lower. Raising needs privileges on Linux; without them the scope
// changes nothing.
class ScopedHighThreadPriority {
 public:
  ScopedHighThreadPriority();
  ~ScopedHighThreadPriority();
  ScopedHighThreadPriority(const ScopedHighThreadPriority&) = delete;
  ScopedHighThreadPriority& operator=(const ScopedHighThreadPriority&) = delete;

 private:
  std::int32_t saved_priority_ = kThreadPriorityNormal;
  bool changed_ = false;
  bool outermost_ = false;
  bool counted_ = false;
};

}  // namespace ryn
