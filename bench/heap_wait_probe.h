// A stand-in for the window thread beside background work, for benchmarks that report how long
// such a thread can be held up in the heap: a thread of normal priority that every millisecond
// allocates and frees a few small blocks, sharing its processor with a busy loop, and notes the
// longest single call. The sizes are above glibc's per-thread cache (1,032 bytes) and far below
// any mmap threshold, so every call takes the heap's lock as the window's own allocations do
// (painting, menus, snapshot rows).
#pragma once

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qelvo_bench {

// The processors this process may run on, in order.
inline std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

inline void pin_current_thread(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int cpu : cpus) CPU_SET(cpu, &set);
  sched_setaffinity(0, sizeof set, &set);
}

// Pins every thread the process has now to `cpus`; threads started later inherit the pin from
// the thread that starts them. Returns what the process was allowed before.
inline std::vector<int> pin_whole_process(const std::vector<int>& cpus) {
  const std::vector<int> before = allowed_cpus();
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int cpu : cpus) CPU_SET(cpu, &set);
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    const pid_t tid = static_cast<pid_t>(std::atoi(task.path().filename().c_str()));
    if (tid > 0) sched_setaffinity(tid, sizeof set, &set);
  }
  return before;
}

class HeapWaitProbe {
 public:
  using Clock = std::chrono::steady_clock;

  // One busy loop of the calling thread's priority on each of `cpus`; the probe runs beside the
  // first one (`probe_while`).
  explicit HeapWaitProbe(const std::vector<int>& cpus) : cpus_(cpus) {
    for (const int cpu : cpus) {
      busy_.emplace_back([this, cpu] {
        pin_current_thread({cpu});
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~HeapWaitProbe() {
    stop_.store(true);
    for (std::thread& t : busy_) t.join();
  }
  HeapWaitProbe(const HeapWaitProbe&) = delete;
  HeapWaitProbe& operator=(const HeapWaitProbe&) = delete;

  // Probes on the calling thread, pinned beside the first busy loop, while `keep_going` says so.
  // The program's window thread is its main thread, whose heap is glibc's main arena: probing on
  // the benchmark's main thread allocates where the window does.
  void probe_while(const std::function<bool()>& keep_going) {
    const std::vector<int> before = allowed_cpus();
    if (!cpus_.empty()) pin_current_thread({cpus_.front()});
    constexpr std::size_t kSizes[] = {1536, 3072, 8192, 24576, 65536, 200000};
    void* blocks[std::size(kSizes)];
    const timespec period{0, 1'000'000};
    while (keep_going()) {
      for (std::size_t i = 0; i < std::size(kSizes); ++i) {
        const auto t0 = Clock::now();
        blocks[i] = std::malloc(kSizes[i]);
        note(t0, Clock::now() - t0);
        if (blocks[i] != nullptr) static_cast<volatile char*>(blocks[i])[0] = 1;
      }
      for (void* block : blocks) {
        const auto t0 = Clock::now();
        std::free(block);
        note(t0, Clock::now() - t0);
      }
      clock_nanosleep(CLOCK_MONOTONIC, 0, &period, nullptr);
    }
    pin_current_thread(before);
  }

  // From now on the longest call is also counted apart (`longest_since_mark_ms`).
  void mark() { mark_ns_.store(since_start_ns(Clock::now())); }
  double longest_ms() const { return static_cast<double>(longest_ns_) / 1e6; }
  double longest_since_mark_ms() const { return static_cast<double>(since_mark_ns_) / 1e6; }
  long calls() const { return calls_; }
  // Calls that took longer than 10 ms.
  long calls_over_10ms() const { return static_cast<long>(long_calls_.size()); }
  // The calls that took longer than 10 ms: when each began (from the probe's start) and how long
  // it took, in milliseconds. Read when no probe runs.
  const std::vector<std::pair<double, double>>& long_calls() const { return long_calls_; }
  // Milliseconds since the probe started, on the clock of `long_calls`.
  double now_ms() const { return static_cast<double>(since_start_ns(Clock::now())) / 1e6; }

 private:
  long long since_start_ns(Clock::time_point t) const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t - start_).count();
  }

  void note(Clock::time_point began, Clock::duration took) {
    const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
    ++calls_;
    longest_ns_ = std::max(longest_ns_, ns);
    if (since_start_ns(began) >= mark_ns_.load()) since_mark_ns_ = std::max(since_mark_ns_, ns);
    if (ns > 10'000'000 && long_calls_.size() < 256)
      long_calls_.emplace_back(static_cast<double>(since_start_ns(began)) / 1e6, static_cast<double>(ns) / 1e6);
  }

  const std::vector<int> cpus_;
  const Clock::time_point start_ = Clock::now();
  std::atomic<bool> stop_{false};
  std::atomic<long long> mark_ns_{std::numeric_limits<long long>::max()};
  long long longest_ns_ = 0;
  long long since_mark_ns_ = 0;
  long calls_ = 0;
  std::vector<std::pair<double, double>> long_calls_;
  std::vector<std::thread> busy_;
};

}  // namespace qelvo_bench
