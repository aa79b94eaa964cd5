#pragma once

// Large working buffers: storage of several MiB that is filled soon after it is allocated (strip
// planes, source rows, packed strips). On first touch every 4 KiB page faults on its own, which on
// a virtual machine costs as much as the work done in the buffer; a range advised for transparent
// huge pages before it is touched takes one fault per 2 MiB.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace ryn {

// Below two huge pages nothing is gained from the advice.
inline constexpr std::size_t kHugePageAdviceBytes = std::size_t{4} << 20;

// Asks the kernel to back the whole pages of [p, p + bytes) with transparent huge pages where it
// allows them, so that a large plane first touched there takes one page fault per 2 MiB instead of
// one per 4 KiB. Contents are not affected; small ranges and refusals are ignored.
void advise_huge_pages(const void* p, std::size_t bytes);

// Room for at least n elements: storage that has to grow is allocated anew with room for
// `capacity` (the old contents are not kept) and advised for huge pages before it is first touched.
template <class T>
void reserve_large(std::vector<T>& v, std::size_t n, std::size_t capacity) {
  if (v.capacity() >= n) return;
  std::vector<T> fresh;
  fresh.reserve(std::max(n, capacity));
  advise_huge_pages(fresh.data(), fresh.capacity() * sizeof(T));
  v.swap(fresh);
}

// v holds n copies of value; storage that has to grow is grown by reserve_large to n.
template <class T>
void assign_large(std::vector<T>& v, std::size_t n, const T& value) {
  reserve_large(v, n, n);
  v.assign(n, value);
}

// v holds n elements whose values do not matter, grown by reserve_large to n. Elements it
// already held keep their values: only storage beyond its old size is cleared.
template <class T>
void resize_large(std::vector<T>& v, std::size_t n) {
  reserve_large(v, n, n);
  v.resize(n);
}

// The same for working storage that the next strips reuse: storage that has to grow reserves an
// eighth more. Pages never touched cost address space only, and the next, slightly taller strip
// (the first strip of a sheet has no halo above it) then fits without faulting in a fresh block.
template <class T>
void resize_working(std::vector<T>& v, std::size_t n) {
  reserve_large(v, n, n + n / 8);
  v.resize(n);
}

}  // namespace ryn
