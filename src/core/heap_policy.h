#pragma once

#include <cstddef>

// The sanitizers bring allocators of their own, which the program leaves in place.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define QELVO_SANITIZER_ALLOCATOR 1
#endif
#endif
#if !defined(QELVO_SANITIZER_ALLOCATOR) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
#define QELVO_SANITIZER_ALLOCATOR 1
#endif

namespace ryn {

class LargeBlockPool;

// Blocks of this size and more that C++ code allocates come from the large-block pool.
inline constexpr std::size_t kLargeBlockBytes = std::size_t{1} << 20;

// The program's heap policy. Blocks of kLargeBlockBytes and more allocated with `new` (strip
// planes, masks, drop maps, decoded pictures: a sheet RIP's working storage) come from a
// LargeBlockPool and go back to the kernel when they are freed; smaller ones stay in glibc's
// heap, where every thread allocates from an arena of its own (glibc's default). So the window
// thread, the process's main thread, keeps the main arena and its lock to itself: no RIP thread
// of lowered priority holds the lock it waits on, and nothing ever walks a heap of freed strip
// buffers under that lock to give them back (what a trim after each sheet did, for hundreds of
// milliseconds). The program's main calls it before any thread starts; the sheet RIP calls it
// too, for programs without that main (tests, benchmarks). Safe to call more than once. Under a
// sanitizer, whose allocator replaces glibc's, it does nothing.
void keep_large_blocks_out_of_the_heap();

// The process's pool once keep_large_blocks_out_of_the_heap() has run; nullptr before, under a
// sanitizer, and where the address space for it was refused (blocks then come from the heap).
LargeBlockPool* process_large_block_pool();

}  // namespace ryn
