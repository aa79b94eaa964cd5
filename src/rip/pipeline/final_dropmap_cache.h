#pragma once

// What carries screened items to the printer file in the print-locked pipeline: the bundle of
// one placement's drop maps, a byte-budgeted get-or-build cache of bundles by render key, and the
// assembler that copies bundles into one output strip at their device position.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "rip/engine/screening.h"
#include "settings/rip_performance.h"

namespace ryn {

// The screened drop maps of one placed item (or one block of its rows), one plane per channel.
struct FinalDropMapBundle {
  std::vector<DropMap> planes;

  // Throws std::invalid_argument for no planes, empty dimensions or planes of different sizes.
  void validate() const;
  // Record, plane records (by capacity) and allocated plane bytes.
  std::uint64_t byte_size() const;
  std::uint32_t width() const { return planes.empty() ? 0 : planes.front().width; }
  std::uint32_t height() const { return planes.empty() ? 0 : planes.front().height; }
  static std::uint64_t estimate_bytes(std::uint32_t width, std::uint32_t height,
                                      std::uint64_t channels);
};

// The budget cannot hold an entry; callers may carry on without the bundle.
class FinalDropMapCacheCapacityError : public std::exception {
 public:
  explicit FinalDropMapCacheCapacityError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The cache budget of the RIP performance settings: final_dropmap_cache_mib MiB, 256 MiB for 0.
std::uint64_t final_dropmap_cache_budget(const RipPerformanceSettings& settings);

class FinalDropMapCache {
 public:
  struct Stats {
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    std::uint64_t waits = 0;
    std::uint64_t builds = 0;
    std::uint64_t failures = 0;
    std::uint64_t evictions = 0;
    std::uint64_t published_bytes = 0;
    std::uint64_t reserved_bytes = 0;
    std::uint64_t peak_bytes = 0;
  };
  using Builder = std::function<FinalDropMapBundle()>;
  using Cancelled = std::function<bool()>;

  explicit FinalDropMapCache(std::uint64_t budget) : budget_(budget) {}

  // The bundle of `key`, built once by `builder` (other callers of the key wait for it). A
  // failed build is final for the key: later calls rethrow its error.
  std::shared_ptr<const FinalDropMapBundle> get_or_build(const std::string& key,
                                                         std::uint64_t estimate,
                                                         const Builder& builder,
                                                         const Cancelled& cancelled);
  Stats stats() const;

  // a + b; std::length_error "FinalDropMapCache: <label> byte count overflow" beyond 2^64 - 1.
  static std::uint64_t guarded_add(std::uint64_t a, std::uint64_t b, const char* label);

 private:
  struct Entry {
    std::uint8_t state = 0;  // 0 building, 1 ready, 2 failed
    std::uint64_t reserved = 0;
    std::uint64_t last_use = 0;
    std::shared_ptr<const FinalDropMapBundle> bundle;
    std::exception_ptr error;
    std::condition_variable ready;
  };

  bool make_room(std::uint64_t needed, const std::string& building_key);
  void note_peak();
  void fail_entry(Entry& entry, std::exception_ptr& error);
  void throw_if_cancelled(const Cancelled& cancelled) const;

  const std::uint64_t budget_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Entry>> entries_;
  std::uint64_t use_clock_ = 0;
  Stats stats_;
};

// One output strip of a sheet: all channels, full sheet width, device rows
// [strip_y0, strip_y0 + strip_rows). Not thread-safe.
class DropMapStripAssembler {
 public:
  DropMapStripAssembler(std::uint32_t sheet_width, std::uint32_t sheet_height,
                        std::uint32_t strip_y0, std::uint32_t strip_rows,
                        std::uint32_t channel_count);

  // Copies the part of `bundle` at device (x, y) that falls into the strip; refuses placements
  // that leave the sheet or overlap an earlier one in the strip.
  void place(const FinalDropMapBundle& bundle, std::int64_t x, std::int64_t y, std::uint32_t token);
  std::uint64_t memory_bytes() const;
  const std::vector<DropMap>& planes() const { return planes_; }
  // Hands the strip's planes over; the assembler is empty afterwards.
  std::vector<DropMap> take_planes() { return std::move(planes_); }
  std::uint64_t copied_bytes() const { return copied_bytes_; }

  static std::int64_t guarded_coordinate_add(std::int64_t a, std::int64_t b, const char* axis);

 private:
  struct Rect {
    std::int64_t x0, x1, y0, y1;
  };
  std::uint32_t sheet_width_;
  std::uint32_t sheet_height_;
  std::uint32_t strip_y0_;
  std::uint32_t strip_rows_;
  std::vector<DropMap> planes_;
  std::vector<Rect> placed_;
  std::uint64_t copied_bytes_ = 0;
};

}  // namespace ryn
