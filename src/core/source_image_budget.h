#pragma once

// The byte budget of the program's source-image caches: the decoded and prepared sources the
// compositors keep between strips and sheets, and the images the previews keep. One budget holds
// them all. The previews may hold at most their share of it and the compositors the rest, so a
// running RIP never leaves the window without room for its previews and the previews never take
// memory a RIP counts on; the sum never exceeds the limit. A holder that finds no room evicts its
// own least-recently used entries, and keeps nothing when that is not enough. Thread-safe.

#include <cstdint>
#include <memory>
#include <mutex>

namespace ryn {

enum class SourceImageHolder { sources, previews };

class SourceImageBudget {
 public:
  // `preview_share` is capped at `limit`; the sources may hold the remainder.
  SourceImageBudget(std::uint64_t limit, std::uint64_t preview_share);

  std::uint64_t limit() const { return limit_; }
  // The most the holder may hold.
  std::uint64_t share(SourceImageHolder holder) const;
  std::uint64_t used() const;
  std::uint64_t used(SourceImageHolder holder) const;
  // Charges `bytes` to the holder when they fit in its share; otherwise charges nothing.
  bool try_charge(SourceImageHolder holder, std::uint64_t bytes);
  // Gives back bytes charged before (never more than the holder holds).
  void release(SourceImageHolder holder, std::uint64_t bytes);

 private:
  mutable std::mutex mutex_;
  std::uint64_t limit_ = 0;
  std::uint64_t preview_share_ = 0;
  std::uint64_t used_[2] = {0, 0};
};

// A quarter of the physical memory, at least 1 GiB.
std::uint64_t default_source_image_budget_bytes();

// The program's budget: default_source_image_budget_bytes, an eighth of it for the previews.
// Made on first use; every RIP run and the previews charge it.
std::shared_ptr<SourceImageBudget> program_source_image_budget();

}  // namespace ryn
