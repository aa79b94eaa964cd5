/*
 * Combines a thread budget, environment texts and settings into thread counts for jobs, sheets,
 * channels and row loops. The budget comes from the platform's thread count and a process-wide
 * reservation counter. Decisions mostly go from strongest input to weakest: environment text, then
 * manual settings, then an automatic formula, while a non-zero reserved share holds jobs and
 * sheets to one. The priority scopes at the end stand apart from this and use per-thread depth
 * counters, so that nested scopes change the nice value once.
 */
#include "settings/rip_performance_parallelism.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "settings/settings_tokens.h"

namespace ryn {
namespace {

// Shared by all threads. The budget only asks whether it is zero, so two overlapping runs reserve
// no more than one.
std::atomic<std::uint32_t> g_output_send_reservations{0};
// Depth is kept per thread because the nice value is set per thread; with a shared counter a
// second worker would look nested and keep its old priority. The two depths are separate, so a
// worker scope inside a high scope still acts.
thread_local std::int32_t t_worker_scope_depth = 0;
thread_local std::int32_t t_high_scope_depth = 0;

// A default-constructed budget has 0 usable threads; the formulas below then work with 2.
std::uint32_t usable_or_two(const HardwareThreadBudget& budget) {
  return budget.usable_threads != 0 ? budget.usable_threads : 2u;
}

bool is_manual(const RipPerformanceSettings& s) { return s.mode == RipPerformanceMode::Manual; }

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Rounds up: 65537 pixels in blocks of 65536 give 2. The sum cannot wrap for row_thread_count, as
// the largest product of two 32-bit values plus 65535 still fits in 64 bits.
std::uint64_t ceil_div(std::uint64_t value, std::uint64_t divisor) {
  return (value + divisor - 1) / divisor;
}

pid_t current_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// On Linux the id of a process's first thread equals the process id.
bool on_main_thread() { return current_tid() == ::getpid(); }

// Windows-style priority levels onto nice values of the thread.
int nice_for_priority(std::int32_t priority) {
  // Tested from the top down, so a level between the named ones falls to the next lower: 5 gives
  // -10. Levels below -1 give 10.
  if (priority >= kThreadPriorityTimeCritical) return -20;
  if (priority >= kThreadPriorityHighest) return -10;
  if (priority == kThreadPriorityAboveNormal) return -5;
  if (priority == kThreadPriorityNormal) return 0;
  if (priority == kThreadPriorityBelowNormal) return 5;
  return 10;
}

// Reads nice values in bands, so a round trip keeps the band and not the exact value: nice -15
// reads as highest, which nice_for_priority writes as -10.
std::int32_t priority_for_nice(int nice_value) {
  if (nice_value <= -20) return kThreadPriorityTimeCritical;
  if (nice_value <= -10) return kThreadPriorityHighest;
  if (nice_value < 0) return kThreadPriorityAboveNormal;
  if (nice_value == 0) return kThreadPriorityNormal;
  if (nice_value <= 5) return kThreadPriorityBelowNormal;
  return -2;
}

bool set_thread_priority(std::int32_t priority) {
  // Given a thread id, Linux applies PRIO_PROCESS to that one thread and leaves its siblings
  // alone.
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(current_tid()),
                       nice_for_priority(priority)) == 0;
}

}  // namespace

HardwareThreadBudget hardware_thread_budget_for(std::uint32_t hardware_threads,
                                                std::uint32_t active_reservations) {
  HardwareThreadBudget budget;
  const std::uint32_t h = hardware_threads != 0 ? hardware_threads : 2u;
  budget.hardware_threads = h;
  if (active_reservations == 0) {
    budget.usable_threads = h;
    return budget;
  }
  // A quarter of the threads rounded up, at most 6, with at least one left over: 16 threads
  // reserve 4 and leave 12, 32 reserve 6 and leave 26, 2 reserve 1. A single thread has nothing to
  // set aside.
  budget.reserved_threads = h == 1 ? 0u : std::min({6u, std::max(1u, (h + 3) / 4), h - 1});
  budget.usable_threads = std::max(1u, h - budget.reserved_threads);
  return budget;
}

HardwareThreadBudget query_hardware_thread_budget() {
  return hardware_thread_budget_for(platform_hardware_threads(),
                                    g_output_send_reservations.load(std::memory_order_acquire));
}

OutputSendCpuReservation::OutputSendCpuReservation() {
  g_output_send_reservations.fetch_add(1, std::memory_order_acq_rel);
  counted_ = true;
}

OutputSendCpuReservation::~OutputSendCpuReservation() {
  // Copying is deleted, so each object takes away just the one count it added.
  if (counted_) g_output_send_reservations.fetch_sub(1, std::memory_order_acq_rel);
}

std::uint32_t active_output_send_reservations() {
  return g_output_send_reservations.load(std::memory_order_acquire);
}

RipParallelismEnvOverrides read_rip_parallelism_env_overrides() {
  RipParallelismEnvOverrides overrides;
  overrides.parallel_sheets = env_text("RYN_RIP_PARALLEL_SHEETS");
  overrides.sheet_threads = env_text("RYN_RIP_SHEET_THREADS");
  overrides.parallel_channels = env_text("RYN_RIP_PARALLEL_CHANNELS");
  overrides.parallel_rows = env_text("RYN_RIP_PARALLEL_ROWS");
  overrides.row_threads = env_text("RYN_RIP_ROW_THREADS");
  overrides.max_concurrent_jobs = env_text("RYN_RIP_MAX_CONCURRENT_JOBS");
  return overrides;
}

// Whole words are compared, so "2" or " on" with its space is unknown. Unknown is not false: it
// leaves the choice to the settings.
std::optional<bool> parse_parallel_mode(std::string_view text) {
  const std::string mode = to_ascii_lower(std::string(text));
  for (const char* word : {"1", "true", "on", "yes", "force"}) {
    if (mode == word) return true;
  }
  for (const char* word : {"0", "false", "off", "no", "disable"}) {
    if (mode == word) return false;
  }
  return std::nullopt;
}

// "12abc" gives 12, while "abc" and "0" give nothing. "-1" gives the largest unsigned long, which
// the callers then clamp to their own caps.
std::optional<std::uint64_t> parse_parallel_count(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  // The reading of strtoul in the C locale: leading white space, an optional sign, then
  // decimal digits up to the first non-digit; overflow saturates; a minus sign negates modulo.
  std::size_t i = 0;
  const std::string& s = *text;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  // Lets a text of only spaces or a sign be told apart from a number.
  const std::size_t first_digit = i;
  std::uint64_t value = 0;
  bool overflow = false;
  constexpr auto kMax = std::numeric_limits<unsigned long>::max();
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    const auto digit = static_cast<std::uint64_t>(s[i] - '0');
    // Compares value * 10 + digit with the limit without computing it, since the sum itself could
    // wrap.
    if (value > (kMax - digit) / 10) overflow = true;
    if (!overflow) value = value * 10 + digit;
    ++i;
  }
  if (i == first_digit) return std::nullopt;
  // Overflow is tested first, so a minus sign does not negate the saturated value.
  if (overflow)
    value = kMax;
  else if (negative)
    value = static_cast<unsigned long>(0UL - static_cast<unsigned long>(value));
  if (value == 0) return std::nullopt;
  return value;
}

RipJobWeightEstimate make_rip_job_weight_estimate(bool sheet_job, std::uint32_t sheet_count,
                                                  std::uint64_t pixel_count) {
  RipJobWeightEstimate estimate;
  estimate.sheet_job = sheet_job;
  estimate.single_file = !sheet_job;
  estimate.pixel_count = pixel_count;
  estimate.sheet_count = std::max<std::uint32_t>(1, sheet_count);
  // A three-sheet job of 50 million pixels weighs 2.0 + 0.75 + 0.7 = 3.45. The sheet surcharge
  // reaches its limit of 2.0 at seven sheets, where 6 * 0.35 = 2.1.
  double weight = 1.0;
  if (pixel_count >= 120'000'000) {
    weight = 3.0;
  } else if (pixel_count >= 45'000'000) {
    weight = 2.0;
  }
  if (sheet_job) weight += 0.75;
  if (estimate.sheet_count > 1) weight += std::min((estimate.sheet_count - 1) * 0.35, 2.0);
  estimate.weight = weight;
  return estimate;
}

std::uint32_t compute_rip_concurrency_limit(const HardwareThreadBudget& budget, double weight,
                                            const RipParallelismEnvOverrides& overrides,
                                            const RipPerformanceSettings& settings) {
  const std::uint32_t u = usable_or_two(budget);
  const RipPerformanceSettings s = normalize_rip_performance_settings(settings, u);
  // Bounds environment and manual requests as well: with 8 usable threads a request for 20 jobs
  // gives 4.
  const std::uint32_t cap = std::min<std::uint32_t>(std::max<std::uint32_t>(1, u / 2), 8);
  // Stands before the overrides, so neither a variable nor a manual count can lift the limit while
  // cores are reserved.
  if (budget.reserved_threads != 0) return 1;
  if (const auto v = parse_parallel_count(overrides.max_concurrent_jobs)) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(*v, cap));
  }
  if (is_manual(s) && s.max_concurrent_jobs != 0) {
    return std::max<std::uint32_t>(1, std::min(s.max_concurrent_jobs, cap));
  }
  // With 16 usable threads this allows 4 jobs at weight 1.0, 2 at weight 2.0 or 3.0, and one from
  // 4.0 up.
  if (u < 4 || weight >= 4.0) return 1;
  if (weight >= 3.0) return std::min<std::uint32_t>(std::max<std::uint32_t>(1, u / 8), 2);
  if (weight >= 2.0) return std::min<std::uint32_t>(std::max<std::uint32_t>(1, u / 4), 2);
  return std::min<std::uint32_t>(std::max<std::uint32_t>(1, u / 4), cap);
}

std::uint32_t compute_sheet_parallelism(std::uint64_t sheet_count,
                                        const HardwareThreadBudget& budget,
                                        const RipParallelismEnvOverrides& overrides,
                                        const RipPerformanceSettings& settings) {
  const std::uint32_t u = usable_or_two(budget);
  const RipPerformanceSettings s = normalize_rip_performance_settings(settings, u);
  if (sheet_count < 2 || budget.reserved_threads != 0) return 1;
  // An optional equals false only when it holds false, so unset or unknown text passes on. Being
  // tested first, a false word also beats a sheet count from the environment.
  if (parse_parallel_mode(overrides.parallel_sheets.value_or("")) == false) return 1;
  // Clamped before narrowing, so a huge 64-bit count is not cut to a small one.
  const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(sheet_count, 8));
  if (const auto v = parse_parallel_count(overrides.sheet_threads)) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(*v, n));
  }
  if (is_manual(s) && s.parallel_sheets == RipTriState::Disabled) return 1;
  if (is_manual(s) && s.sheet_threads != 0) return std::min(s.sheet_threads, n);
  // One worker per six usable threads: 12 threads and 5 sheets give 2, 48 threads and 3 sheets
  // give 3.
  return std::max<std::uint32_t>(1, std::min({std::max<std::uint32_t>(1, u / 6), n, 4u}));
}

std::uint32_t compute_channel_thread_count(const HardwareThreadBudget& budget,
                                           const RipPerformanceSettings& settings) {
  const std::uint32_t u = usable_or_two(budget);
  const RipPerformanceSettings s = normalize_rip_performance_settings(settings, u);
  if (budget.reserved_threads != 0) return 1;
  if (is_manual(s) && s.channel_threads != 0) {
    return std::max<std::uint32_t>(1, std::min<std::uint32_t>(s.channel_threads, 5));
  }
  // Stays in 2..5 even with one usable thread; a reservation or a manual count of 1 is what brings
  // the result down to 1.
  return std::min<std::uint32_t>(std::max<std::uint32_t>(u, 2), 5);
}

bool should_rip_channels_in_parallel(bool allow_auto, std::uint64_t pixel_count,
                                     std::uint64_t min_pixels, const HardwareThreadBudget& budget,
                                     const RipParallelismEnvOverrides& overrides,
                                     const RipPerformanceSettings& settings) {
  // A recognised word settles the matter before reservation, settings or size are looked at.
  if (const auto forced = parse_parallel_mode(overrides.parallel_channels.value_or(""))) {
    return *forced;
  }
  const RipPerformanceSettings s =
      normalize_rip_performance_settings(settings, usable_or_two(budget));
  // This is 1 while cores are reserved, so both the manual Enabled setting and the automatic rule
  // then give false.
  const std::uint32_t workers = compute_channel_thread_count(budget, s);
  if (is_manual(s) && s.parallel_channels == RipTriState::Disabled) return false;
  if (is_manual(s) && s.parallel_channels == RipTriState::Enabled) return workers >= 2;
  return allow_auto && workers >= 2 && pixel_count >= min_pixels;
}

RowThreadPolicy make_row_thread_policy(const HardwareThreadBudget& budget,
                                       const RipParallelismEnvOverrides& overrides,
                                       const RipPerformanceSettings& settings) {
  const RipPerformanceSettings s = normalize_rip_performance_settings(settings, usable_or_two(budget));
  RowThreadPolicy policy;
  policy.budget = budget;
  policy.env_parallel_rows = parse_parallel_mode(overrides.parallel_rows.value_or(""));
  policy.env_row_threads = parse_parallel_count(overrides.row_threads);
  policy.manual = is_manual(s);
  policy.parallel_rows = s.parallel_rows;
  policy.row_threads = s.row_threads;
  return policy;
}

std::uint32_t row_thread_count(const RowThreadPolicy& policy, std::uint32_t rows,
                               std::uint32_t width) {
  const std::uint32_t u = usable_or_two(policy.budget);
  if (rows < 2 || width == 0) return 1;
  const std::optional<bool> env_rows = policy.env_parallel_rows;
  if (env_rows == false) return 1;

  // Widened before multiplying: 70000 rows of 70000 pixels are 4.9 billion, too many for 32 bits.
  const std::uint64_t pixels = static_cast<std::uint64_t>(rows) * width;
  const std::uint64_t pixel_blocks = std::min<std::uint64_t>(ceil_div(pixels, 65536), 64);
  // The ceiling for automatic and switched-on loops. Without a count from the environment, 16
  // usable threads give 16 from 120 million pixels, 3 * 17 / 4 = 12 from 45 million, and normally
  // 8 below that.
  std::uint64_t t = 0;
  if (const auto v = policy.env_row_threads) {
    t = std::min<std::uint64_t>(*v, 64);
  } else if (pixels >= 120'000'000) {
    t = std::min<std::uint64_t>(std::max<std::uint64_t>(u, 2), 64);
  } else if (pixels >= 45'000'000) {
    t = std::min<std::uint64_t>(std::max<std::uint64_t>(3ull * (u + 1ull) / 4, 2), 64);
  } else {
    t = std::min<std::uint64_t>(std::max<std::uint64_t>(u, 2), 8);
    // A short but wide loop may pass the limit of 8: 100 rows of 20000 pixels make 31 blocks, so
    // 16 usable threads give t = 16.
    if (rows <= 128) t = std::min<std::uint64_t>(u, std::max(t, pixel_blocks));
  }
  t = std::min<std::uint64_t>(t, 64);

  std::uint64_t r = 1;
  // Switching rows on, by variable or setting, skips the size test of the last branch, so even a
  // small loop is split. A manual row count replaces t unless the variable forces rows on.
  if (env_rows == true) {
    r = std::max<std::uint64_t>(1, std::min<std::uint64_t>(rows, t));
  } else if (policy.manual && policy.parallel_rows == RipTriState::Disabled) {
    return 1;
  } else if (policy.manual && policy.row_threads != 0) {
    r = std::max<std::uint64_t>(1, std::min<std::uint64_t>({policy.row_threads, 64, rows}));
  } else if (policy.manual && policy.parallel_rows == RipTriState::Enabled) {
    r = std::max<std::uint64_t>(1, std::min<std::uint64_t>(rows, t));
  } else {
    // Past this test each thread gets about 16 rows or, in short loops, about one pixel block: 64
    // rows of 5000 pixels give c = max(4, 5) = 5.
    if (rows < 64 || pixels < 262'144) return 1;
    std::uint64_t c = std::max<std::uint64_t>(1, rows / 16);
    if (rows <= 128) c = std::max(c, pixel_blocks);
    r = std::max<std::uint64_t>(1, std::min<std::uint64_t>({rows, t, c}));
  }
  // Forced and manual counts may exceed the budget up to here; reserved cores bring them back to
  // the usable threads.
  if (policy.budget.reserved_threads != 0)
    r = std::max<std::uint64_t>(1, std::min<std::uint64_t>(u, r));
  return static_cast<std::uint32_t>(r);
}

std::uint32_t compute_row_thread_count(std::uint32_t rows, std::uint32_t width,
                                       const HardwareThreadBudget& budget,
                                       const RipParallelismEnvOverrides& overrides,
                                       const RipPerformanceSettings& settings) {
  return row_thread_count(make_row_thread_policy(budget, overrides, settings), rows, width);
}

std::int32_t current_thread_priority() {
  // -1 is also a genuine nice value, so errno, cleared beforehand, is what tells failure apart.
  errno = 0;
  const int nice_value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(current_tid()));
  if (nice_value == -1 && errno != 0) return kThreadPriorityUnreadable;
  return priority_for_nice(nice_value);
}

// The depth rises before any early return, so the destructor's decrement has its match. Build and
// destroy the object on one thread, as both the counter and the thread id are those of the caller.
ScopedWorkerThreadPriority::ScopedWorkerThreadPriority() {
  outermost_ = t_worker_scope_depth == 0;
  ++t_worker_scope_depth;
  counted_ = true;
  if (!outermost_ || on_main_thread()) return;
  const std::int32_t priority = current_thread_priority();
  // The unreadable marker is the largest int32 and would pass as a high priority without its own
  // test.
  saved_priority_ = priority;
  // A thread already below normal, or one whose priority cannot be read, is left alone.
  if (priority == kThreadPriorityUnreadable || priority < kThreadPriorityNormal) return;
  // Holds whether the kernel accepted the change, so the destructor restores only what was really
  // lowered.
  changed_ = set_thread_priority(kThreadPriorityBelowNormal);
}

ScopedWorkerThreadPriority::~ScopedWorkerThreadPriority() {
  // Best effort: without privileges the kernel refuses to raise a nice value again; the
  // thread then stays lowered, which only costs it speed.
  if (outermost_ && changed_) (void)set_thread_priority(saved_priority_);
  if (counted_ && t_worker_scope_depth > 0) --t_worker_scope_depth;
}

ScopedHighThreadPriority::ScopedHighThreadPriority() {
  outermost_ = t_high_scope_depth == 0;
  ++t_high_scope_depth;
  counted_ = true;
  // Unlike the worker scope, this one also acts on the main thread.
  if (!outermost_) return;
  const std::int32_t priority = current_thread_priority();
  saved_priority_ = priority;
  if (priority == kThreadPriorityUnreadable || priority > kThreadPriorityAboveNormal) return;
  changed_ = set_thread_priority(kThreadPriorityHighest);
}

ScopedHighThreadPriority::~ScopedHighThreadPriority() {
  if (outermost_ && changed_) (void)set_thread_priority(saved_priority_);
  if (counted_ && t_high_scope_depth > 0) --t_high_scope_depth;
}

}  // namespace ryn
