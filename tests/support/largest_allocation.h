#pragma once

// The largest single block allocated while a piece of work runs, where the sanitizer runtime
// shows a test every allocation (its malloc hooks, installed before main). Unlike a peak of
// resident memory it needs nothing of the system and does not depend on what the allocator
// keeps. Exceptions of the work are swallowed: a refusal is the point.

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QELVO_TEST_ALLOCATION_HOOKS 1
#endif
#endif
#if !defined(QELVO_TEST_ALLOCATION_HOOKS) && defined(__SANITIZE_ADDRESS__)
#define QELVO_TEST_ALLOCATION_HOOKS 1
#endif

#ifdef QELVO_TEST_ALLOCATION_HOOKS
// The sanitizer runtime's own entry (sanitizer/allocator_interface.h, which not every compiler
// installs).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t),
    void (*free_hook)(const volatile void*));
#endif

namespace qelvo_test {

namespace largest_allocation_detail {

inline std::atomic<bool> recording{false};
inline std::atomic<std::size_t> largest{0};

#ifdef QELVO_TEST_ALLOCATION_HOOKS
inline void on_malloc(const volatile void*, std::size_t size) {
  if (!recording.load(std::memory_order_relaxed)) return;
  std::size_t seen = largest.load(std::memory_order_relaxed);
  while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}
inline void on_free(const volatile void*) {}
// Installed while the program starts, before any thread of the tests runs.
inline const bool hooks_installed =
    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
#else
inline const bool hooks_installed = false;
#endif

}  // namespace largest_allocation_detail

// The size of the largest block `work` allocated, in bytes; nullopt where allocations cannot be
// seen. Allocations of other threads meanwhile count too.
inline std::optional<std::size_t> largest_allocation(const std::function<void()>& work) {
  namespace d = largest_allocation_detail;
  if (!d::hooks_installed) return std::nullopt;
  d::largest = 0;
  d::recording = true;
  try {
    work();
  } catch (...) {
  }
  d::recording = false;
  return d::largest.load();
}

}  // namespace qelvo_test
