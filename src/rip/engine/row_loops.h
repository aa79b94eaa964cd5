#pragma once

// The engine's row loop: a range of rows split into contiguous chunks, run by the caller and a
// set of row workers that stay alive between loops (starting threads per loop cost about a
// millisecond a loop on the machines measured). Chunks write disjoint rows, so the result never
// depends on the thread count or on which thread runs a chunk.

#include <cstdint>
#include <exception>
#include <type_traits>
#include <vector>

#include "settings/rip_performance.h"
#include "settings/rip_performance_parallelism.h"

namespace ryn {

// The thread count of a loop comes from row_thread_count (settings/rip_performance_parallelism.h)
// with the policy the sheet plan resolved.

namespace row_loop_detail {
// Runs run(context, k) for every k in [0, chunks) and returns when all have returned. The caller
// takes chunks itself while up to chunks - 1 row workers take the others, so the loop finishes
// even when no worker is free (or none could be started) and when a chunk runs a loop of its
// own. run must not throw.
void run_chunks(std::uint32_t chunks, void (*run)(void*, std::uint32_t), void* context);
}  // namespace row_loop_detail

// The priority of the calling thread while it runs chunks of a loop. The row workers run below
// normal for their whole life. A caller that is itself one of the RIP's worker threads lowers
// its priority too (and, without the privilege to raise it again, keeps it lowered); a caller
// that paces the pipeline, such as the compose task, keeps its own.
enum class RowLoopCaller { lowered, kept };

// Runs body(first, end[, chunk]) over [0, n) in at most t chunks; chunk k covers
// [k n / t, (k + 1) n / t). Every chunk runs; rethrows the lowest failing chunk's exception
// after all of them ended.
template <class Body>
void parallel_for_rows(std::uint32_t n, std::uint32_t t, Body&& body,
                       RowLoopCaller caller = RowLoopCaller::lowered) {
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
  auto bounds = [&](std::uint32_t k) {
    return static_cast<std::uint32_t>(std::uint64_t{k} * n / t);
  };
  std::vector<std::exception_ptr> failures(t);
  auto run_chunk = [&](std::uint32_t k) {
    try {
      if (caller == RowLoopCaller::lowered) {
        const ScopedWorkerThreadPriority below_normal;
        call(bounds(k), bounds(k + 1), k);
      } else {
        call(bounds(k), bounds(k + 1), k);
      }
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  row_loop_detail::run_chunks(
      t, [](void* context, std::uint32_t k) { (*static_cast<decltype(run_chunk)*>(context))(k); },
      &run_chunk);
  for (auto& f : failures)
    if (f) std::rethrow_exception(f);
}

}  // namespace ryn
