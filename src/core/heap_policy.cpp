#include "core/heap_policy.h"

#include <atomic>
#include <mutex>

#include "core/large_block_pool.h"

namespace ryn {
namespace {

// Address space for the pool: far more than the machine's memory, so that no sheet's blocks run
// out of room however they are laid out in it; it costs no memory. Blocks that do not fit
// come from the heap.
constexpr std::size_t kPoolRegionBytes = std::size_t{256} << 30;

std::atomic<LargeBlockPool*> g_pool{nullptr};

}  // namespace

void keep_large_blocks_out_of_the_heap() {
#ifndef QELVO_SANITIZER_ALLOCATOR
  static std::once_flag once;
  std::call_once(once, [] {
    // Never destroyed: blocks may be freed by static destructors at the program's end.
    auto* pool = new LargeBlockPool(kPoolRegionBytes);
    if (pool->serves()) {
      g_pool.store(pool, std::memory_order_release);
    } else {
      delete pool;
    }
  });
#endif
}

LargeBlockPool* process_large_block_pool() { return g_pool.load(std::memory_order_acquire); }

}  // namespace ryn
