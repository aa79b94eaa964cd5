#pragma once

// Heap accounting for a benchmark program: replaces the global operator new and delete so that a
// benchmark can report its peak heap and how many allocations a loop made. Include this header
// in exactly one translation unit of a benchmark program (each program is one file); only that
// program is affected.

#include <algorithm>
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

// Over-aligned blocks: `alignment` bytes in front (at least 16), the size in the last 16 of them.
inline void* counted_alloc_aligned(std::size_t n, std::align_val_t alignment) {
  const auto a = std::max<std::size_t>(16, static_cast<std::size_t>(alignment));
  void* p = std::aligned_alloc(a, (n + a + a - 1) / a * a);
  if (p == nullptr) throw std::bad_alloc();
  char* user = static_cast<char*>(p) + a;
  *reinterpret_cast<std::size_t*>(user - 16) = n;
  HeapCounters& c = heap_counters();
  c.allocations.fetch_add(1, std::memory_order_relaxed);
  const std::int64_t live = c.live.fetch_add(static_cast<std::int64_t>(n)) + static_cast<std::int64_t>(n);
  std::int64_t peak = c.peak.load();
  while (live > peak && !c.peak.compare_exchange_weak(peak, live)) {
  }
  return user;
}

inline void counted_free_aligned(void* p, std::align_val_t alignment) {
  if (p == nullptr) return;
  const auto a = std::max<std::size_t>(16, static_cast<std::size_t>(alignment));
  char* user = static_cast<char*>(p);
  heap_counters().live.fetch_sub(static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(user - 16)));
  std::free(user - a);
}

}  // namespace heap_detail
}  // namespace qelvo_bench

// Every form of the global allocation functions, so that none of the program's own (core's
// large-block ones) is linked beside these.
namespace qelvo_bench::heap_detail {
inline void* counted_alloc_nothrow(std::size_t n) noexcept {
  try {
    return counted_alloc(n);
  } catch (...) {
    return nullptr;
  }
}
inline void* counted_alloc_aligned_nothrow(std::size_t n, std::align_val_t a) noexcept {
  try {
    return counted_alloc_aligned(n, a);
  } catch (...) {
    return nullptr;
  }
}
}  // namespace qelvo_bench::heap_detail

void* operator new(std::size_t n) { return qelvo_bench::heap_detail::counted_alloc(n); }
void* operator new[](std::size_t n) { return qelvo_bench::heap_detail::counted_alloc(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return qelvo_bench::heap_detail::counted_alloc_nothrow(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return qelvo_bench::heap_detail::counted_alloc_nothrow(n);
}
void* operator new(std::size_t n, std::align_val_t a) { return qelvo_bench::heap_detail::counted_alloc_aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) {
  return qelvo_bench::heap_detail::counted_alloc_aligned(n, a);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return qelvo_bench::heap_detail::counted_alloc_aligned_nothrow(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return qelvo_bench::heap_detail::counted_alloc_aligned_nothrow(n, a);
}
void operator delete(void* p) noexcept { qelvo_bench::heap_detail::counted_free(p); }
void operator delete[](void* p) noexcept { qelvo_bench::heap_detail::counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { qelvo_bench::heap_detail::counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { qelvo_bench::heap_detail::counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { qelvo_bench::heap_detail::counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { qelvo_bench::heap_detail::counted_free(p); }
void operator delete(void* p, std::align_val_t a) noexcept { qelvo_bench::heap_detail::counted_free_aligned(p, a); }
void operator delete[](void* p, std::align_val_t a) noexcept {
  qelvo_bench::heap_detail::counted_free_aligned(p, a);
}
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
  qelvo_bench::heap_detail::counted_free_aligned(p, a);
}
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
  qelvo_bench::heap_detail::counted_free_aligned(p, a);
}
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept {
  qelvo_bench::heap_detail::counted_free_aligned(p, a);
}
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept {
  qelvo_bench::heap_detail::counted_free_aligned(p, a);
}
