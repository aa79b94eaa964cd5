/*
 * Checks how a thread budget becomes counts of jobs, sheets, channels and row workers, and how
 * scoped guards change a thread's priority. A budget is either fully usable or computed from a
 * hardware count with reservations; it enters the decision functions together with environment
 * texts and settings. The tests fix the precedence between those inputs, their bounds and their
 * fallbacks. The reservation count is shared by the process and drops back when its guard ends,
 * while priority belongs to a single thread, so the priority tests start threads of their own.
 */
#include "settings/rip_performance_parallelism.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace ryn {
namespace {

// Builds a budget with nothing reserved, so a case depends on the thread count alone and not on
// the effect of a reservation.
HardwareThreadBudget usable(std::uint32_t threads) { return {threads, threads, 0}; }

// Whether this process may give a thread the nice value `nice` when that is lower than the
// thread's own: the kernel allows it with CAP_SYS_NICE, or down to 20 - RLIMIT_NICE without it.
// Root in a container commonly lacks the capability, an ordinary user usually has both at zero.
bool may_lower_nice_to(int nice) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) != 0) continue;
    // 7 is the length of the CapEff label. std::from_chars does not skip leading blanks, so the
    // tab must be passed over first or the mask would stay 0.
    const std::size_t first = line.find_first_not_of(" \t", 7);
    std::uint64_t caps = 0;
    if (first != std::string::npos) {
      std::from_chars(line.data() + first, line.data() + line.size(), caps, 16);
    }
    if ((caps >> 23) & 1u) return true;  // CAP_SYS_NICE
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_NICE, &limit) != 0) return false;
  // The limit sets a floor for nice: 0 gives 20, which rules out nice 0, while 20 gives 0 and 30
  // gives -10. RLIM_INFINITY is tested first because the cast would turn it into -1 and the floor
  // into 21.
  return limit.rlim_cur == RLIM_INFINITY || 20 - static_cast<long long>(limit.rlim_cur) <= nice;
}

RipPerformanceSettings manual() {
  RipPerformanceSettings s;
  s.mode = RipPerformanceMode::Manual;
  return s;
}

TEST(RipParallelism, HardwareBudgetWithAndWithoutReservation) {
  struct Case {
    std::uint32_t hardware;
    std::uint32_t reservations;
    std::uint32_t usable;
    std::uint32_t reported;
    std::uint32_t reserved;
  };
  // The rows fit a reserve of a quarter of the threads rounded up, at most 6, with one thread left
  // for work: 21 and 64 both reserve 6, a single thread reserves none. Two reservations on 16
  // threads still take 4. A hardware count of 0 is reported as 2.
  const Case cases[] = {{8, 0, 8, 8, 0},    {8, 1, 6, 8, 2},    {2, 1, 1, 2, 1},
                        {4, 1, 3, 4, 1},    {16, 2, 12, 16, 4}, {21, 1, 15, 21, 6},
                        {64, 1, 58, 64, 6}, {1, 1, 1, 1, 0},    {0, 0, 2, 2, 0}};
  for (const Case& c : cases) {
    const HardwareThreadBudget b = hardware_thread_budget_for(c.hardware, c.reservations);
    EXPECT_EQ(b.usable_threads, c.usable) << c.hardware;
    EXPECT_EQ(b.hardware_threads, c.reported) << c.hardware;
    EXPECT_EQ(b.reserved_threads, c.reserved) << c.hardware;
  }
  const std::uint32_t before = active_output_send_reservations();
  {
    OutputSendCpuReservation reservation;
    EXPECT_EQ(active_output_send_reservations(), before + 1);
    const HardwareThreadBudget budget = query_hardware_thread_budget();
    if (budget.hardware_threads > 1) {
      EXPECT_GT(budget.reserved_threads, 0u);
    }
  }
  EXPECT_EQ(active_output_send_reservations(), before);
}

TEST(RipParallelism, JobWeights) {
  // The weights fit a base of 1.0 with additions: 0.75 for a sheet job, up to 2.0 for its further
  // sheets, and 1.0 or 2.0 for a large pixel count. So 4.8 is 1.0 + 0.75 + 2.0 for the pixels +
  // 1.05 for three further sheets.
  const struct {
    bool sheet_job;
    std::uint32_t sheets;
    std::uint64_t pixels;
    double weight;
  } cases[] = {{false, 1, 50'000'000, 2.0},
               {true, 4, 130'000'000, 4.8},
               {true, 20, 1'000, 1.0 + 0.75 + 2.0},
               {false, 0, 44'999'999, 1.0},
               {false, 1, 120'000'000, 3.0}};
  for (const auto& c : cases) {
    const RipJobWeightEstimate e = make_rip_job_weight_estimate(c.sheet_job, c.sheets, c.pixels);
    EXPECT_DOUBLE_EQ(e.weight, c.weight);
    EXPECT_EQ(e.single_file, !c.sheet_job);
    EXPECT_GE(e.sheet_count, 1u);
  }
}

TEST(RipParallelism, ConcurrencyLimitDecisions) {
  const RipParallelismEnvOverrides none;
  const RipPerformanceSettings automatic;
  // With 16 usable threads a heavier job lowers the limit from 4 to 1. At weight 1.0, 2 threads
  // still allow one job and 64 allow 8.
  EXPECT_EQ(compute_rip_concurrency_limit(usable(16), 1.75, none, automatic), 4u);
  EXPECT_EQ(compute_rip_concurrency_limit(usable(16), 2.5, none, automatic), 2u);
  EXPECT_EQ(compute_rip_concurrency_limit(usable(16), 3.2, none, automatic), 2u);
  EXPECT_EQ(compute_rip_concurrency_limit(usable(16), 4.8, none, automatic), 1u);
  EXPECT_EQ(compute_rip_concurrency_limit(usable(2), 1.0, none, automatic), 1u);
  EXPECT_EQ(compute_rip_concurrency_limit(usable(64), 1.0, none, automatic), 8u);

  RipParallelismEnvOverrides env;
  // 20 is cut to 8. 0 and abc give no count and fall back to the automatic 4, while the 5 is read
  // despite the blanks before it and the letter after it.
  for (const auto& [text, expected] : {std::pair{"3", 3u}, std::pair{"20", 8u}, std::pair{"0", 4u},
                                       std::pair{"abc", 4u}, std::pair{"  5x", 5u}}) {
    env.max_concurrent_jobs = text;
    EXPECT_EQ(compute_rip_concurrency_limit(usable(16), 1.0, env, automatic), expected) << text;
  }
  env.max_concurrent_jobs = "3";
  EXPECT_EQ(compute_rip_concurrency_limit(hardware_thread_budget_for(16, 1), 1.0, env, automatic),
            1u);
  RipPerformanceSettings m = manual();
  // A manual 6 holds at weight 4.8, where the automatic limit is 1, but the machine still bounds
  // it: 4 usable threads allow 2.
  m.max_concurrent_jobs = 6;
  EXPECT_EQ(compute_rip_concurrency_limit(usable(16), 4.8, none, m), 6u);
  EXPECT_EQ(compute_rip_concurrency_limit(usable(4), 1.0, none, m), 2u);
  RipPerformanceSettings ignored = m;
  ignored.mode = RipPerformanceMode::Auto;
  EXPECT_EQ(compute_rip_concurrency_limit(usable(16), 4.8, none, ignored), 1u);
}

TEST(RipParallelism, SheetParallelismDecisions) {
  const RipParallelismEnvOverrides none;
  const RipPerformanceSettings automatic;
  // The automatic counts fit one sheet worker for every 6 usable threads: 24 give 4, 12 give 2 and
  // 8 give 1. A single sheet or an active reservation brings the count down to 1.
  EXPECT_EQ(compute_sheet_parallelism(10, usable(24), none, automatic), 4u);
  EXPECT_EQ(compute_sheet_parallelism(10, usable(12), none, automatic), 2u);
  EXPECT_EQ(compute_sheet_parallelism(10, usable(8), none, automatic), 1u);
  EXPECT_EQ(compute_sheet_parallelism(1, usable(24), none, automatic), 1u);
  EXPECT_EQ(compute_sheet_parallelism(10, hardware_thread_budget_for(32, 1), none, automatic), 1u);

  RipParallelismEnvOverrides env;
  env.sheet_threads = "6";
  EXPECT_EQ(compute_sheet_parallelism(3, usable(8), env, automatic), 3u);
  env.sheet_threads.reset();
  env.parallel_sheets = "off";
  EXPECT_EQ(compute_sheet_parallelism(10, usable(24), env, automatic), 1u);
  env.parallel_sheets = "Enabled";  // not a word of the environment switches: no override
  EXPECT_EQ(compute_sheet_parallelism(10, usable(24), env, automatic), 4u);

  RipPerformanceSettings m = manual();
  m.parallel_sheets = RipTriState::Disabled;
  // The switch is decided before the count: Disabled gives 1 in spite of the 5, and Auto lets the
  // 5 through, bounded by the number of sheets.
  m.sheet_threads = 5;
  EXPECT_EQ(compute_sheet_parallelism(10, usable(24), none, m), 1u);
  m.parallel_sheets = RipTriState::Auto;
  EXPECT_EQ(compute_sheet_parallelism(10, usable(24), none, m), 5u);
  EXPECT_EQ(compute_sheet_parallelism(3, usable(24), none, m), 3u);
}

TEST(RipParallelism, ChannelDecisions) {
  const RipParallelismEnvOverrides none;
  const RipPerformanceSettings automatic;
  // The automatic count is the usable threads held between 2 and 5; a reservation goes below that
  // range to 1.
  EXPECT_EQ(compute_channel_thread_count(usable(3), automatic), 3u);
  EXPECT_EQ(compute_channel_thread_count(usable(1), automatic), 2u);
  EXPECT_EQ(compute_channel_thread_count(usable(32), automatic), 5u);
  EXPECT_EQ(compute_channel_thread_count(hardware_thread_budget_for(32, 1), automatic), 1u);
  RipPerformanceSettings m = manual();
  m.channel_threads = 1;
  EXPECT_EQ(compute_channel_thread_count(usable(32), m), 1u);
  // One channel thread leaves nothing to run in parallel, so it wins over Enabled. With 0 the
  // count is automatic again, and Enabled overrides both the false first argument and the tiny
  // size.
  m.parallel_channels = RipTriState::Enabled;
  EXPECT_FALSE(should_rip_channels_in_parallel(true, 5'000'000, 1'000'000, usable(32), none, m));
  m.channel_threads = 0;
  EXPECT_TRUE(should_rip_channels_in_parallel(false, 10, 1'000'000, usable(32), none, m));
  m.parallel_channels = RipTriState::Disabled;
  EXPECT_FALSE(should_rip_channels_in_parallel(true, 5'000'000, 1'000'000, usable(32), none, m));

  // The automatic choice is refused when the size is below the threshold, when the first argument
  // is false or when a reservation is active. A size equal to the threshold is enough.
  EXPECT_FALSE(
      should_rip_channels_in_parallel(true, 900'000, 1'000'000, usable(8), none, automatic));
  EXPECT_TRUE(
      should_rip_channels_in_parallel(true, 1'000'000, 1'000'000, usable(8), none, automatic));
  EXPECT_FALSE(
      should_rip_channels_in_parallel(false, 9'000'000, 1'000'000, usable(8), none, automatic));
  EXPECT_FALSE(should_rip_channels_in_parallel(true, 9'000'000, 1'000'000,
                                               hardware_thread_budget_for(8, 1), none, automatic));
  RipParallelismEnvOverrides env;
  // The environment switch decides over the rest: yes overrides the false argument, the size of 1
  // and the reservation, and 0 turns off a case that would otherwise run in parallel.
  env.parallel_channels = "yes";
  EXPECT_TRUE(should_rip_channels_in_parallel(false, 1, 1'000'000, hardware_thread_budget_for(8, 1),
                                              env, automatic));
  env.parallel_channels = "0";
  EXPECT_FALSE(
      should_rip_channels_in_parallel(true, 9'000'000, 1'000'000, usable(8), env, automatic));
}

TEST(RipParallelism, RowThreadDecisions) {
  const RipParallelismEnvOverrides none;
  const RipPerformanceSettings automatic;
  // 10,000 pixels stay on one thread, 524,288 use all 8, 50 million take 12 of 16 and 200 million
  // take all 16. A single row cannot be divided, and a width of 0 leaves no work.
  EXPECT_EQ(compute_row_thread_count(100, 100, usable(8), none, automatic), 1u);
  EXPECT_EQ(compute_row_thread_count(64, 8192, usable(8), none, automatic), 8u);
  EXPECT_EQ(compute_row_thread_count(5000, 10000, usable(16), none, automatic), 12u);
  EXPECT_EQ(compute_row_thread_count(20000, 10000, usable(16), none, automatic), 16u);
  EXPECT_EQ(compute_row_thread_count(1, 100000, usable(16), none, automatic), 1u);
  EXPECT_EQ(compute_row_thread_count(5000, 0, usable(16), none, automatic), 1u);
  // A reservation caps the rows at the usable threads.
  EXPECT_EQ(
      compute_row_thread_count(20000, 10000, hardware_thread_budget_for(8, 1), none, automatic),
      6u);

  RipPerformanceSettings m = manual();
  m.row_threads = 200;
  // A manual count may exceed the usable threads: 200 is cut to 64 on a budget of 4, and further
  // to the number of rows if that is lower.
  EXPECT_EQ(compute_row_thread_count(5000, 100, usable(4), none, m), 64u);
  EXPECT_EQ(compute_row_thread_count(10, 100, usable(4), none, m), 10u);
  m.parallel_rows = RipTriState::Disabled;
  EXPECT_EQ(compute_row_thread_count(5000, 100, usable(4), none, m), 1u);
  m.row_threads = 0;
  m.parallel_rows = RipTriState::Enabled;
  EXPECT_EQ(compute_row_thread_count(10, 100, usable(4), none, m), 4u);

  RipParallelismEnvOverrides env;
  env.parallel_rows = "1";
  env.row_threads = "3";
  for (std::uint32_t rows : {3u, 50u, 100000u}) {
    EXPECT_EQ(compute_row_thread_count(rows, 1, usable(16), env, automatic), 3u) << rows;
  }
  RipPerformanceSettings explicit_rows = manual();
  explicit_rows.row_threads = 10;
  env.parallel_rows.reset();
  // env.row_threads is still 3 here. With no switch in the environment the manual 10 wins over it,
  // but an environment switch of false beats the manual count.
  EXPECT_EQ(compute_row_thread_count(5000, 10000, usable(16), env, explicit_rows), 10u);
  env.parallel_rows = "false";
  EXPECT_EQ(compute_row_thread_count(5000, 10000, usable(16), env, explicit_rows), 1u);
}

TEST(RipParallelism, EnvironmentTexts) {
  // An empty optional means no override and is distinct from false, which turns the parallel path
  // off. Case is ignored, blanks are not.
  EXPECT_EQ(parse_parallel_mode("FORCE"), true);
  EXPECT_EQ(parse_parallel_mode("disable"), false);
  EXPECT_EQ(parse_parallel_mode(" on"), std::nullopt);  // not trimmed
  EXPECT_EQ(parse_parallel_mode("enabled"), std::nullopt);
  EXPECT_EQ(parse_parallel_mode(""), std::nullopt);
  EXPECT_EQ(parse_parallel_count(std::string(" 12abc")), 12u);
  EXPECT_EQ(parse_parallel_count(std::string("0")), std::nullopt);
  EXPECT_EQ(parse_parallel_count(std::string("")), std::nullopt);
  EXPECT_EQ(parse_parallel_count(std::string("x1")), std::nullopt);
  EXPECT_EQ(parse_parallel_count(std::nullopt), std::nullopt);

  ::setenv("RYN_RIP_ROW_THREADS", "7", 1);
  ::setenv("RYN_RIP_PARALLEL_ROWS", "yes", 1);
  ::unsetenv("RYN_RIP_SHEET_THREADS");
  const RipParallelismEnvOverrides env = read_rip_parallelism_env_overrides();
  ::unsetenv("RYN_RIP_ROW_THREADS");
  ::unsetenv("RYN_RIP_PARALLEL_ROWS");
  EXPECT_EQ(env.row_threads, "7");
  EXPECT_EQ(env.parallel_rows, "yes");
  EXPECT_FALSE(env.sheet_threads.has_value());
  EXPECT_EQ(compute_row_thread_count(100, 100, usable(16), env, RipPerformanceSettings{}), 7u);
}

TEST(ThreadPriority, WorkerScopeLowersOnceOnStartedThreadsOnly) {
  // The main thread is never lowered.
  const std::int32_t main_before = current_thread_priority();
  {
    ScopedWorkerThreadPriority scope;
    EXPECT_EQ(current_thread_priority(), main_before);
  }
  // 99 marks a value the worker has not written yet. The worker only records; the checks read the
  // values after join, which orders them after the writes.
  std::int32_t inside = 99;
  std::int32_t nested = 99;
  std::int32_t after_inner = 99;
  std::int32_t before = 99;
  std::int32_t after_outer = 99;
  std::thread worker([&] {
    before = current_thread_priority();
    {
      ScopedWorkerThreadPriority outer;
      inside = current_thread_priority();
      {
        ScopedWorkerThreadPriority inner;
        nested = current_thread_priority();
      }
      after_inner = current_thread_priority();
    }
    after_outer = current_thread_priority();
  });
  worker.join();
  // On Linux a thread inherits the nice value of its creator, so these expectations do not apply
  // in a process that was started with another priority.
  if (before == kThreadPriorityNormal) {
    EXPECT_EQ(inside, kThreadPriorityBelowNormal);
    EXPECT_EQ(nested, kThreadPriorityBelowNormal);
    EXPECT_EQ(after_inner, kThreadPriorityBelowNormal);  // only the outer scope restores
    // Lowering the nice value back to 0 needs privileges; without them restoring quietly gives
    // up and the thread stays below normal.
    EXPECT_EQ(after_outer,
              may_lower_nice_to(0) ? kThreadPriorityNormal : kThreadPriorityBelowNormal);
  }
}

TEST(ThreadPriority, HighScopeRaisesWhereAllowedAndNeverFails) {
  std::int32_t before = 99;
  std::int32_t during = 99;
  std::int32_t after = 99;
  std::thread worker([&] {
    before = current_thread_priority();
    {
      ScopedHighThreadPriority scope;
      during = current_thread_priority();
    }
    after = current_thread_priority();
  });
  worker.join();
  // Highest is nice -10. Without the right to lower a nice value that far the scope quietly
  // leaves the thread as it was; a thread already above normal is left alone either way.
  const bool raised = before <= kThreadPriorityAboveNormal && may_lower_nice_to(-10);
  EXPECT_EQ(during, raised ? kThreadPriorityHighest : before) << "before " << before;
  EXPECT_EQ(after, before);  // giving a priority back needs no privilege
}

}  // namespace
}  // namespace ryn
