#pragma once

// Large blocks (strip planes, masks, drop maps, decoded pictures, packed strips) apart from the C
// library's heap. glibc serves every block it holds under the lock of the block's arena, and a
// large block freed into an arena stays there until a trim walks the whole arena under that
// lock; the window thread waited seconds on it behind a RIP thread of lowered priority. Here
// each block is a mapping of its own inside one reserved region of address space: it is mapped
// when allocated and its pages go back to the kernel when it is freed, and the pool's lock is
// held only to pick or return a range of addresses, never for a system call. Blocks of 4 MiB and
// more are advised for transparent huge pages and start on a huge-page boundary, so a fresh
// block faults in one 2 MiB page at a time.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace ryn {

class LargeBlockPool {
 public:
  // Reserves `region_bytes` of address space (no memory). A refused reservation leaves a pool
  // that serves nothing: allocate() then returns nullptr and the caller uses the heap.
  explicit LargeBlockPool(std::size_t region_bytes);
  // Gives the region back; every block must have been released.
  ~LargeBlockPool();
  LargeBlockPool(const LargeBlockPool&) = delete;
  LargeBlockPool& operator=(const LargeBlockPool&) = delete;

  // A block of at least `bytes` bytes aligned to `alignment` (a power of two), zero-filled as the
  // kernel maps it; nullptr when the pool cannot serve it (no region, alignment above a page, no
  // room left, the kernel refused the mapping).
  void* allocate(std::size_t bytes, std::size_t alignment) noexcept;
  // Unmaps a block allocate() returned: its pages go back to the kernel at once.
  void release(void* block) noexcept;
  // Whether `p` lies in the region (a block of this pool); no lock is taken.
  bool owns(const void* p) const noexcept {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    return at >= begin_ && at < end_;
  }
  bool serves() const noexcept { return begin_ != 0; }
  // Bytes mapped for the blocks in use now.
  std::size_t mapped_bytes() const;

 private:
  std::uintptr_t take_range(std::size_t span);
  void return_range(std::uintptr_t start, std::size_t span);

  void* reservation_ = nullptr;
  std::size_t reservation_bytes_ = 0;
  std::uintptr_t begin_ = 0;
  std::uintptr_t end_ = 0;
  mutable std::mutex mutex_;
  std::map<std::uintptr_t, std::size_t> free_ranges_;  // start -> length, coalesced
  std::size_t mapped_bytes_ = 0;
};

}  // namespace ryn
