#include "core/large_block_pool.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "core/heap_policy.h"

// The linker's symbol for the end of the program's data: the main thread's heap (glibc's main
// arena, grown with the program break) lies between it and sbrk(0).
extern "C" char end;  // NOLINT(readability-identifier-naming)

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Pages of [p, p + bytes) the kernel holds in memory now.
std::size_t resident_pages(const void* p, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + bytes + page - 1) & ~(page - 1);
  std::vector<unsigned char> in_core((end - begin) / page);
  if (::mincore(reinterpret_cast<void*>(begin), end - begin, in_core.data()) != 0) return 0;
  std::size_t n = 0;
  for (const unsigned char c : in_core) n += c & 1;
  return n;
}

TEST(LargeBlockPool, BlocksAreAlignedZeroedAndTheirOwn) {
  ryn::LargeBlockPool pool(std::size_t{1} << 30);
  ASSERT_TRUE(pool.serves());
  struct Case {
    std::size_t bytes;
    std::size_t alignment;
  };
  const Case cases[] = {{kMiB, 16}, {3 * kMiB + 7, 64}, {8 * kMiB, 4096}, {2 * kMiB - 64, 16}};
  std::vector<std::pair<unsigned char*, std::size_t>> blocks;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes aligned to " << c.alignment);
    auto* p = static_cast<unsigned char*>(pool.allocate(c.bytes, c.alignment));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % c.alignment, 0u);
    EXPECT_TRUE(pool.owns(p));
    EXPECT_TRUE(pool.owns(p + c.bytes - 1));
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[c.bytes - 1], 0);
    std::memset(p, 0xA5, c.bytes);
    blocks.emplace_back(p, c.bytes);
  }
  // No block overlaps another: each still holds its own filling after the others were written.
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    std::memset(blocks[i].first, static_cast<int>(i + 1), blocks[i].second);
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].first[0], i + 1);
    EXPECT_EQ(blocks[i].first[blocks[i].second - 1], i + 1);
  }
  std::vector<char> heap(16);
  EXPECT_FALSE(pool.owns(heap.data()));
  for (const auto& [p, bytes] : blocks) pool.release(p);
  EXPECT_EQ(pool.mapped_bytes(), 0u);
}

TEST(LargeBlockPool, FreedBlockGoesBackToTheKernelAtOnce) {
  ryn::LargeBlockPool pool(std::size_t{1} << 30);
  constexpr std::size_t kBytes = 24 * kMiB;
  auto* p = static_cast<unsigned char*>(pool.allocate(kBytes, 16));
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, kBytes);
  EXPECT_GE(pool.mapped_bytes(), kBytes);
  EXPECT_GE(resident_pages(p, kBytes) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), kBytes);
  pool.release(p);
  EXPECT_EQ(resident_pages(p, kBytes), 0u);
  EXPECT_EQ(pool.mapped_bytes(), 0u);
}

TEST(LargeBlockPool, FreedRangesJoinAndAreReused) {
  // 16 MiB of address space: four blocks of 4 MiB (header included), or one of 12 MiB beside one
  // of 4 MiB.
  ryn::LargeBlockPool pool(16 * kMiB);
  ASSERT_TRUE(pool.serves());
  void* a = pool.allocate(4 * kMiB - 64, 16);
  void* b = pool.allocate(4 * kMiB - 64, 16);
  void* c = pool.allocate(4 * kMiB - 64, 16);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  pool.release(b);
  pool.release(a);
  pool.release(c);
  // Only if the three freed ranges were joined does one block of all of them fit.
  void* whole = pool.allocate(12 * kMiB - 64, 16);
  EXPECT_EQ(whole, a);
  pool.release(whole);
}

TEST(LargeBlockPool, RefusesWhatItCannotServe) {
  ryn::LargeBlockPool pool(8 * kMiB);
  ASSERT_TRUE(pool.serves());
  EXPECT_EQ(pool.allocate(64 * kMiB, 16), nullptr);    // more than the region
  EXPECT_EQ(pool.allocate(kMiB, 8192), nullptr);       // alignment above a page
  void* a = pool.allocate(6 * kMiB, 16);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(pool.allocate(4 * kMiB, 16), nullptr);     // no room left
  pool.release(a);
  EXPECT_EQ(pool.mapped_bytes(), 0u);
}

// The program's allocation functions are glibc's heap plus the pool; a sanitizer's allocator
// replaces both, so these checks only mean something in a build without one.
#ifdef QELVO_SANITIZER_ALLOCATOR
#define SKIP_UNDER_SANITIZER() GTEST_SKIP() << "the sanitizer's allocator replaces the program's"
#else
#define SKIP_UNDER_SANITIZER() (void)0
#endif

// A sheet's large buffers freed at its end leave nothing in the C library's heap: there is no
// free memory there to trim (a trim walks the heap under the lock every thread's malloc waits
// on) and the memory is back with the kernel.
TEST(ProcessHeapPolicy, FreedLargeBuffersLeaveNothingInTheHeap) {
  SKIP_UNDER_SANITIZER();
  ryn::keep_large_blocks_out_of_the_heap();
  ryn::LargeBlockPool* pool = ryn::process_large_block_pool();
  EXPECT_NE(pool, nullptr);
  const std::size_t mapped_before = pool != nullptr ? pool->mapped_bytes() : 0;
  std::size_t free_before = 0, free_after = 0;
  std::thread strip_worker([&] {
    free_before = mallinfo2().fordblks;
    // Strip planes of 8 to 28 MiB, with the small blocks a strip allocates between them; the small
    // ones outlive the planes, as other work's blocks do while a sheet ends.
    std::vector<std::unique_ptr<unsigned char[]>> planes;
    std::vector<std::unique_ptr<char[]>> small;
    for (std::size_t i = 0; i < 16; ++i) {
      const std::size_t bytes = (8 + i * 4 % 21) * kMiB;
      planes.emplace_back(new unsigned char[bytes]);
      planes.back()[0] = planes.back()[bytes - 1] = 1;
      if (pool != nullptr) {
        EXPECT_TRUE(pool->owns(planes.back().get()));
      }
      small.emplace_back(new char[4096]);
    }
    planes.clear();
    free_after = mallinfo2().fordblks;
  });
  strip_worker.join();
  if (pool != nullptr) {
    EXPECT_EQ(pool->mapped_bytes(), mapped_before);
  }
  // Far less than one of the freed planes.
  EXPECT_LT(free_after, free_before + 4 * kMiB);
}

// The pool takes blocks from 1 MiB on (a strip plane of a narrow sheet, a mask, a small decoded
// picture): one byte less stays in the heap; each goes back to where it came from.
TEST(ProcessHeapPolicy, BlocksFromOneMebibyteOnComeFromThePool) {
  SKIP_UNDER_SANITIZER();
  ryn::keep_large_blocks_out_of_the_heap();
  ryn::LargeBlockPool* pool = ryn::process_large_block_pool();
  ASSERT_NE(pool, nullptr);
  ASSERT_EQ(ryn::kLargeBlockBytes, kMiB);
  struct Case {
    std::size_t bytes;
    bool pooled;
  };
  const Case cases[] = {{kMiB - 1, false}, {kMiB, true}, {kMiB + 4096, true}, {2 * kMiB, true}, {4096, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes");
    // The allocation function itself: a new-expression whose block is never used may be left out.
    void* scalar = ::operator new(c.bytes);
    void* array = ::operator new[](c.bytes);
    void* aligned = ::operator new(c.bytes, std::align_val_t{64});
    EXPECT_EQ(pool->owns(scalar), c.pooled);
    EXPECT_EQ(pool->owns(array), c.pooled);
    EXPECT_EQ(pool->owns(aligned), c.pooled);
    ::operator delete(scalar);
    ::operator delete[](array);
    ::operator delete(aligned, std::align_val_t{64});
  }
}

// A worker thread's small blocks come from an arena of its own, not from the main thread's: the
// window thread's allocations never wait on the lock of an arena RIP threads allocate from.
TEST(ProcessHeapPolicy, WorkerThreadsDoNotShareTheMainThreadsHeap) {
  SKIP_UNDER_SANITIZER();
  ryn::keep_large_blocks_out_of_the_heap();
  void* main_block = std::malloc(4096);
  ASSERT_NE(main_block, nullptr);
  const auto brk_begin = reinterpret_cast<std::uintptr_t>(&end);
  const auto brk_now = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  const auto main_at = reinterpret_cast<std::uintptr_t>(main_block);
  // The main thread's arena is the program break's; a test without it says nothing.
  if (main_at < brk_begin || main_at >= brk_now) {
    std::free(main_block);
    GTEST_SKIP() << "the main thread's heap is not at the program break";
  }
  std::uintptr_t worker_at = 0;
  std::thread worker([&] {
    void* p = std::malloc(4096);
    worker_at = reinterpret_cast<std::uintptr_t>(p);
    std::free(p);
  });
  worker.join();
  std::free(main_block);
  ASSERT_NE(worker_at, 0u);
  EXPECT_FALSE(worker_at >= brk_begin && worker_at < reinterpret_cast<std::uintptr_t>(::sbrk(0)))
      << "a worker thread allocated from the main thread's arena";
}

}  // namespace
