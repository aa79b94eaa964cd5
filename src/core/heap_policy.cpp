#include "core/heap_policy.h"

#include <malloc.h>

#include <mutex>

namespace ryn {

void share_one_heap_between_threads() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_ARENA_MAX, 1);
    // Fixed thresholds: blocks up to 32 MiB (the most glibc allows) come from the heap, and up to
    // 256 MiB of free heap stays mapped for the next strip instead of going back to the kernel
    // when a strip's buffers are freed; release_free_heap_memory() hands it back after a job.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
  });
}

void release_free_heap_memory() { malloc_trim(0); }

}  // namespace ryn
