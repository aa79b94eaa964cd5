/*
 * Passes large ranges to madvise and leaves smaller ones alone.
 */
#include "core/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace ryn {

void advise_huge_pages(const void* p, std::size_t bytes) {
  constexpr std::uintptr_t kPage = 4096;
  if (p == nullptr || bytes < kHugePageAdviceBytes) return;
  // Rounding inwards keeps partly covered edge pages out: 4 MiB from 0x1010 gives 0x2000 to
  // 0x401000.
  const auto begin = (reinterpret_cast<std::uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kPage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace ryn
