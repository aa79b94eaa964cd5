#pragma once

// Large working buffers: storage of several MiB that is filled soon after it is allocated (strip
// planes, source rows, packed strips). On first touch every 4 KiB page faults on its own, which on
// a virtual machine costs as much as the work done in the buffer; a range advised for transparent
// huge pages before it is touched takes one fault per 2 MiB.

#include <cstddef>
#include <vector>

namespace ryn {

// Asks the kernel to back the whole pages of [p, p + bytes) with transparent huge pages where it
// allows them, so that a large plane first touched there takes one page fault per 2 MiB instead of
// one per 4 KiB. Contents are not affected; small ranges and refusals are ignored.
void advise_huge_pages(const void* p, std::size_t bytes);

// Storage for n elements when v has to grow: allocated anew (the old contents are not kept) and
// advised for huge pages before it is first touched. An eighth more is reserved: pages never
// touched cost address space only, and the next, slightly larger strip (the first strip of a
// sheet has no halo above it) then fits without faulting in a fresh block.
template <class T>
void reserve_large(std::vector<T>& v, std::size_t n) {
  if (v.capacity() >= n) return;
  const std::size_t capacity = n + n / 8;
  std::vector<T> fresh;
  fresh.reserve(capacity);
  advise_huge_pages(fresh.data(), capacity * sizeof(T));
  v.swap(fresh);
}

// v holds n copies of value; storage that has to grow is grown by reserve_large.
template <class T>
void assign_large(std::vector<T>& v, std::size_t n, const T& value) {
  reserve_large(v, n);
  v.assign(n, value);
}

// v holds n elements whose values do not matter (working storage), grown by reserve_large.
// Elements it already held keep their values: only storage beyond its old size is cleared.
template <class T>
void resize_large(std::vector<T>& v, std::size_t n) {
  reserve_large(v, n);
  v.resize(n);
}

}  // namespace ryn
