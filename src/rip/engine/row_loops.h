#pragma once

// The engine's row loop: a range of rows split into contiguous chunks, chunk 0 on the caller and
// the others on short-lived threads started for the call. Chunks write disjoint rows, so the result
// never depends on the thread count.

#include <cstdint>
#include <exception>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "settings/rip_performance.h"
#include "settings/rip_performance_parallelism.h"

namespace ryn {

// The thread count of a loop comes from row_thread_count (settings/rip_performance_parallelism.h)
// with the policy the sheet plan resolved.

// Runs body(first, end[, chunk]) over [0, n) in at most t chunks; chunk k covers
// [k n / t, (k + 1) n / t). Rethrows the lowest failing chunk's exception after every chunk ended.
template <class Body>
void parallel_for_rows(std::uint32_t n, std::uint32_t t, Body&& body) {
  auto call = [&](std::uint32_t first, std::uint32_t end, std::uint32_t chunk) {
    if constexpr (std::is_invocable_v<Body&, std::uint32_t, std::uint32_t, std::uint32_t>) {
      body(first, end, chunk);
    } else {
      (void)chunk;
      body(first, end);
    }
  };
  if (t > n) t = n;
  if (t <= 1) {
    call(0, n, 0);
    return;
  }
  // Each chunk, on a worker or the caller, runs below normal priority.
  auto bounds = [&](std::uint32_t k) {
    return static_cast<std::uint32_t>(std::uint64_t{k} * n / t);
  };
  std::vector<std::exception_ptr> failures(t);
  std::vector<std::thread> workers;
  workers.reserve(t - 1);
  auto run_chunk = [&](std::uint32_t k) {
    const ScopedWorkerThreadPriority below_normal;
    try {
      call(bounds(k), bounds(k + 1), k);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  std::exception_ptr start_failure;
  for (std::uint32_t k = 1; k < t; ++k) {
    try {
      workers.emplace_back([&run_chunk, k] { run_chunk(k); });
    } catch (...) {
      // Chunks whose thread could not start are not run; the failure is reported after the joins.
      start_failure = std::current_exception();
      break;
    }
  }
  run_chunk(0);
  for (auto& w : workers) w.join();
  for (auto& f : failures)
    if (f) std::rethrow_exception(f);
  if (start_failure) std::rethrow_exception(start_failure);
}

}  // namespace ryn
