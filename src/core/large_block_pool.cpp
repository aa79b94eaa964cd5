#include "core/large_block_pool.h"

#include <sys/mman.h>

#include <algorithm>

#include "core/large_buffer.h"

namespace ryn {
namespace {

constexpr std::size_t kPage = 4096;
// Every block starts on a huge-page boundary and takes whole huge pages of address space; only
// the pages it needs are mapped, so a block's last huge page is not filled out with memory.
constexpr std::size_t kGranule = std::size_t{2} << 20;
// The first bytes of a block's range hold its mapped length; the caller's bytes follow.
constexpr std::size_t kHeader = 64;

struct BlockHeader {
  std::size_t mapped = 0;
  std::size_t span = 0;
};
static_assert(sizeof(BlockHeader) <= kHeader);

constexpr std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

}  // namespace

LargeBlockPool::LargeBlockPool(std::size_t region_bytes) {
  region_bytes = region_bytes / kGranule * kGranule;
  if (region_bytes == 0) return;
  // Address space only: no memory is committed until a block is mapped.
  void* p = ::mmap(nullptr, region_bytes + kGranule, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return;
  reservation_ = p;
  reservation_bytes_ = region_bytes + kGranule;
  begin_ = round_up(reinterpret_cast<std::uintptr_t>(p), kGranule);
  end_ = begin_ + region_bytes;
  free_ranges_.emplace(begin_, region_bytes);
}

LargeBlockPool::~LargeBlockPool() {
  if (reservation_ != nullptr) ::munmap(reservation_, reservation_bytes_);
}

std::uintptr_t LargeBlockPool::take_range(std::size_t span) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = free_ranges_.begin(); it != free_ranges_.end(); ++it) {
    if (it->second < span) continue;
    const std::uintptr_t start = it->first;
    const std::size_t rest = it->second - span;
    free_ranges_.erase(it);
    if (rest != 0) free_ranges_.emplace(start + span, rest);
    return start;
  }
  return 0;
}

void LargeBlockPool::return_range(std::uintptr_t start, std::size_t span) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = free_ranges_.emplace(start, span).first;
  const auto next = std::next(it);
  if (next != free_ranges_.end() && it->first + it->second == next->first) {
    it->second += next->second;
    free_ranges_.erase(next);
  }
  if (it != free_ranges_.begin()) {
    const auto previous = std::prev(it);
    if (previous->first + previous->second == it->first) {
      previous->second += it->second;
      free_ranges_.erase(it);
    }
  }
}

void* LargeBlockPool::allocate(std::size_t bytes, std::size_t alignment) noexcept {
  if (!serves() || alignment > kPage) return nullptr;
  const std::size_t offset = std::max(kHeader, alignment);
  if (bytes > (end_ - begin_) - kGranule) return nullptr;
  const std::size_t mapped = round_up(offset + bytes, kPage);
  const std::size_t span = round_up(mapped, kGranule);
  std::uintptr_t start = 0;
  try {
    start = take_range(span);
  } catch (...) {  // the range map could not grow
    return nullptr;
  }
  if (start == 0) return nullptr;
  void* p = ::mmap(reinterpret_cast<void*>(start), mapped, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (p == MAP_FAILED) {
    try {
      return_range(start, span);
    } catch (...) {  // the range's address space stays unused
    }
    return nullptr;
  }
  advise_huge_pages(p, mapped);
  *static_cast<BlockHeader*>(p) = BlockHeader{mapped, span};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mapped_bytes_ += mapped;
  }
  return reinterpret_cast<void*>(start + offset);
}

void LargeBlockPool::release(void* block) noexcept {
  if (block == nullptr) return;
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block) & ~(kGranule - 1);
  const BlockHeader header = *reinterpret_cast<const BlockHeader*>(start);
  void* at = reinterpret_cast<void*>(start);
  // The pages go first, with the address space shared for reading, so page faults elsewhere in
  // the process go on meanwhile; the reservation then takes the range back (no pages left to
  // free), so that nothing else is ever mapped inside the region.
  ::madvise(at, header.mapped, MADV_DONTNEED);
  ::mmap(at, header.mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1,
         0);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mapped_bytes_ -= header.mapped;
  }
  try {
    return_range(start, header.span);
  } catch (...) {  // the range's address space stays unused
  }
}

std::size_t LargeBlockPool::mapped_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mapped_bytes_;
}

}  // namespace ryn
