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

// Whose loop it is. Each owner has its own set of row workers (below normal priority for their
// whole life), so that the stages of the strip pipeline, which overlap (the compose task runs one
// strip ahead, the writer's packing of one strip meets the next strip's choke context), never
// queue behind each other's loops. The caller of a RIP or writer loop lowers its priority while
// it runs chunks (and, without the privilege to raise it again, keeps it lowered); the compose
// task, which paces the pipeline, keeps its own.
enum class RowLoopOwner : std::uint32_t { rip = 0, compose = 1, writer = 2 };

namespace row_loop_detail {
// Runs run(context, k) for every k in [0, chunks) and returns when all have returned. The caller
// takes chunks itself while up to chunks - 1 row workers take the others, so the loop finishes
// even when no worker is free (or none could be started) and when a chunk runs a loop of its
// own. run must not throw.
void run_chunks(std::uint32_t chunks, void (*run)(void*, std::uint32_t), void* context,
                RowLoopOwner owner = RowLoopOwner::rip);
}  // namespace row_loop_detail

// Runs body(first, end[, chunk]) over [0, n) in at most t chunks; chunk k covers
// [k n / t, (k + 1) n / t). Every chunk runs; rethrows the lowest failing chunk's exception
// after all of them ended.
template <class Body>
void parallel_for_rows(std::uint32_t n, std::uint32_t t, Body&& body,
                       RowLoopOwner owner = RowLoopOwner::rip) {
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
      if (owner != RowLoopOwner::compose) {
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
      &run_chunk, owner);
  for (auto& f : failures)
    if (f) std::rethrow_exception(f);
}

}  // namespace ryn
