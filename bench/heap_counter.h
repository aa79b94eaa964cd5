#pragma once

// Heap accounting for a benchmark program: replaces the global operator new and delete so that a
// benchmark can report its peak heap and how many allocations a loop made. Include this header
// in exactly one translation unit of a benchmark program (each program is one file); only that
// program is affected.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace qelvo_bench {

struct HeapCounters {
  std::atomic<std::int64_t> live{0};
  std::atomic<std::int64_t> peak{0};
  std::atomic<std::int64_t> allocations{0};
};

inline HeapCounters& heap_counters() {
  static HeapCounters counters;
  return counters;
}

// Starts a peak measurement from what is live now; returns that base.
inline std::int64_t reset_heap_peak() {
  HeapCounters& c = heap_counters();
  const std::int64_t base = c.live.load();
  c.peak = base;
  return base;
}

namespace heap_detail {

// Every block records its size in front of the pointer handed out.
inline void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  HeapCounters& c = heap_counters();
  c.allocations.fetch_add(1, std::memory_order_relaxed);
  const std::int64_t live = c.live.fetch_add(static_cast<std::int64_t>(n)) + static_cast<std::int64_t>(n);
  std::int64_t peak = c.peak.load();
  while (live > peak && !c.peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(p) + 16;
}

inline void counted_free(void* p) {
  if (p == nullptr) return;
  char* base = static_cast<char*>(p) - 16;
  heap_counters().live.fetch_sub(static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(base)));
  std::free(base);
}

}  // namespace heap_detail
}  // namespace qelvo_bench

void* operator new(std::size_t n) { return qelvo_bench::heap_detail::counted_alloc(n); }
void* operator new[](std::size_t n) { return qelvo_bench::heap_detail::counted_alloc(n); }
void operator delete(void* p) noexcept { qelvo_bench::heap_detail::counted_free(p); }
void operator delete[](void* p) noexcept { qelvo_bench::heap_detail::counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { qelvo_bench::heap_detail::counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { qelvo_bench::heap_detail::counted_free(p); }
