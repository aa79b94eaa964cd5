#pragma once

// HosonWriter: writes one printer file (Hoson, BYHX or Senyang layout) at a time. Strips of drop
// maps are packed into 2-bit rows and written into a temporary file beside the target; on
// completion the file is flushed, synced, read back and only then atomically published, so a
// target is either untouched or replaced by a complete, verified file.
//
// One writer is driven by one thread (begin, strips, end); only the statistics are shared with
// other threads, and pack_dropmaps_strip may run on other threads while the stream is open.
// Row packing of large strips may use short-lived helper threads.

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rip/pipeline/printer_file_format.h"
#include "rip/pipeline/printer_file_io.h"
#include "settings/device_catalog.h"
#include "settings/job_settings.h"
#include "settings/output_channel.h"
#include "settings/rip_performance_environment.h"

namespace ryn {

// Rows of one channel's drop map: `height` rows of `width` bytes from the top, each byte a drop
// code (only its low two bits are written). Empty `pixels` means the map has no pixel data.
// The writer only reads through this view; the owner keeps the bytes alive for the call.
struct DropMapView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> pixels;

  bool has_pixels() const { return !pixels.empty(); }
};

// Drop-map records that own their bytes as `width`, `height` and a contiguous `data` container
// (the RIP engine's DropMap) are accepted directly; the writer only needs views of them.
template <class Map>
concept DropMapRecord = requires(const Map& m) {
  { m.width } -> std::convertible_to<std::uint32_t>;
  { m.height } -> std::convertible_to<std::uint32_t>;
  { m.data.data() } -> std::convertible_to<const std::uint8_t*>;
  { m.data.size() } -> std::convertible_to<std::size_t>;
};

template <DropMapRecord Map>
std::vector<DropMapView> drop_map_views(std::span<const Map> maps) {
  std::vector<DropMapView> views;
  views.reserve(maps.size());
  for (const Map& m : maps) {
    views.push_back({static_cast<std::uint32_t>(m.width), static_cast<std::uint32_t>(m.height),
                     std::span<const std::uint8_t>(m.data.data(), m.data.size())});
  }
  return views;
}

// The block size that direct file writes are aligned to (offset, length and memory).
inline constexpr std::size_t kPrintFileBlock = 4096;

// One strip packed into the printer file's row-cycle layout, ready for the file. The storage is
// kept from strip to strip: packing grows it when needed, never shrinks or zero-fills it. The
// bytes start `lead` bytes into storage aligned to kPrintFileBlock, so that every byte lies at
// the same offset within a block in memory as in the file and whole blocks go to the file
// straight from here.
struct PackedDropmapStrip {
  struct FreeStorage {
    void operator()(std::uint8_t* p) const noexcept;
  };
  std::uint32_t y0 = 0;
  std::uint32_t rows = 0;
  std::size_t size = 0;  // bytes in use: rows x cycle
  std::size_t lead = 0;  // < kPrintFileBlock
  std::unique_ptr<std::uint8_t, FreeStorage> bytes;
  std::size_t capacity = 0;  // bytes that fit after any lead

  // Makes room for `n` bytes (contents unspecified) after `lead` bytes (taken modulo
  // kPrintFileBlock) and sets `size` to `n`.
  void resize_for_overwrite(std::size_t n, std::size_t lead = 0);
  const std::uint8_t* data() const { return bytes.get() + lead; }
  std::uint8_t* data() { return bytes.get() + lead; }
};

struct HosonWriterStats {
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  std::uint64_t encode_ns = 0;  // packing time summed over the packing threads
  std::uint64_t write_ns = 0;
};

// "RYN_RIP_PARALLEL_WRITER_ROWS": unset/empty/"auto"/other -> automatic; "0", "false", "off",
// "no", "disable" -> disabled; "1", "true", "on", "yes", "force" -> forced.
enum class ParallelWriterRowsMode : std::int32_t { automatic = 0, disabled = 1, forced = 2 };
ParallelWriterRowsMode parse_parallel_writer_rows_mode(const std::optional<std::string>& text);

// Packing-thread cap: "RYN_RIP_WRITER_THREADS" (`text`) when it holds a non-zero decimal number
// (at most 32), else the run's worker cap (the hardware count within 2..12).
std::uint32_t writer_thread_cap(const std::optional<std::string>& text, std::uint32_t worker_cap);

// How the writer packs rows in parallel, resolved once per run.
struct WriterParallelism {
  ParallelWriterRowsMode mode = ParallelWriterRowsMode::automatic;
  std::uint32_t cap = 2;

  bool operator==(const WriterParallelism&) const = default;
};
WriterParallelism writer_parallelism_for(const RipRunEnvironment& environment);
// Packing threads for one strip of `rows` rows and `cycle` bytes per row cycle.
std::uint32_t writer_packing_threads(std::uint32_t rows, std::uint32_t cycle,
                                     const WriterParallelism& parallelism);

class HosonWriter {
 public:
  HosonWriter() = default;
  ~HosonWriter();
  HosonWriter(const HosonWriter&) = delete;
  HosonWriter& operator=(const HosonWriter&) = delete;

  // Device part, filled by the creator before the first write. The print mode is the one the
  // file records, already mapped to the device (configure and set_job map it; the sheet RIP
  // takes its plan's); the writer uses it as given.
  DeviceBoard board = DeviceBoard::Hoson;
  PrintHead head = PrintHead::i3200;
  PrintMode print_mode = hoson_i3200_default_print_mode();
  OutputChannelMap output_channel_map;
  // Set once output_channel_map holds the job's effective map: drop map i goes to slot i.
  bool explicit_channel_map = false;
  WriterParallelism parallelism;
  // Files of at least this many bytes are written with direct I/O where the file system takes it
  // (whole blocks go from the packed strip to the disk without a copy into the page cache); the
  // others, and any file system that refuses, through the page cache.
  std::uint64_t direct_write_min_bytes = std::uint64_t{16} << 20;
  // The finished file takes its name only while nothing is there (PrintFileTakenError else): a
  // file at the name is never written over. Off: it replaces what is there (a link itself).
  bool keep_existing_target = false;

  // What a creator does with a job's device, print mode and saved channel map: copies the
  // device, maps the mode to it, stores the effective channel map and sets explicit_channel_map.
  void configure(DeviceSelection device, const PrintMode& mode, const OutputChannelMap& saved_map);
  // The same from a job's settings: its device, print mode and saved output channel map.
  void configure(const JobSettings& job);
  // Copies board and head from the job, re-maps the writer's print mode to that device, and sets
  // the channel map to the effective map of the writer's current one (explicit_channel_map set)
  // or to the device's default map.
  void set_job(const JobSettings& job);
  DeviceSelection device() const { return {board, head}; }

  void set_profiling(bool enabled);
  void reset_stats();
  HosonWriterStats stats() const;

  // Opens the temporary file and writes the header. random_access: 1 strips in any order without
  // overlap, 0 strips bottom first in descending image-row order.
  void begin_stream_write(const std::string& target_path, std::uint32_t width, std::uint32_t height,
                          int random_access);
  // One strip: drop maps in slot order; all with pixel data share the device width and the
  // strip's row count; y0 is the image row of the strip's first row.
  // Equivalent to pack_dropmaps_strip followed by write_packed_strip.
  void write_dropmaps_strip(std::span<const DropMapView> drop_maps, std::uint32_t y0);
  template <DropMapRecord Map>
  void write_dropmaps_strip(const std::vector<Map>& drop_maps, std::uint32_t y0) {
    const std::vector<DropMapView> views = drop_map_views(std::span<const Map>(drop_maps));
    write_dropmaps_strip(std::span<const DropMapView>(views), y0);
  }
  // Checks a strip (same rules as write_dropmaps_strip) against the open stream's geometry and
  // packs it into `out`. Reads only what begin_stream_write fixed and never touches the file, so
  // it may run on another thread while the writing thread writes earlier strips. A bad strip
  // throws without closing the stream; the writing thread decides (abort_stream).
  void pack_dropmaps_strip(std::span<const DropMapView> drop_maps, std::uint32_t y0,
                           PackedDropmapStrip& out);
  // Writes a packed strip at its rows (checks overlap or descending order). Any failure closes
  // and deletes the temporary file before it throws. Only the writing thread calls this.
  void write_packed_strip(const PackedDropmapStrip& strip);
  // Completes, verifies and publishes the file. Does nothing when no stream is open.
  void end_stream_write();
  // Closes and deletes the temporary file; the writer returns to closed. Never throws.
  void abort_stream() noexcept;
  // The whole image as one strip in descending order.
  void write_dropmaps(std::span<const DropMapView> drop_maps, const std::string& target_path);
  template <DropMapRecord Map>
  void write_dropmaps(const std::vector<Map>& drop_maps, const std::string& target_path) {
    const std::vector<DropMapView> views = drop_map_views(std::span<const Map>(drop_maps));
    write_dropmaps(std::span<const DropMapView>(views), target_path);
  }

  // Read-back check of a written file against the writer's geometry; throws std::runtime_error
  // "HosonWriter::validate_print_file[ <stage>]: <reason>: <path>" on any mismatch.
  static void validate_print_file(const std::string& path, const PrintFileGeometry& geometry,
                                  std::string_view stage);

  bool is_open() const { return open_; }
  // Whether the open stream's strips go to the file with direct I/O.
  bool writes_direct() const { return direct_fd_ >= 0; }
  PrintFileGeometry geometry() const { return {width_, height_, stride_, slots_}; }
  std::uint32_t cycle() const { return cycle_; }
  std::uint32_t header_bytes() const { return header_bytes_; }
  std::uint32_t rows_written() const { return rows_written_; }
  const std::string& target_path() const { return target_path_; }
  const std::string& temp_path() const { return temp_path_; }

  // Replaces the temporary-name generator (tests of name collisions); empty restores the default.
  void set_temp_namer_for_testing(PrintFileTempNamer namer) { temp_namer_ = std::move(namer); }

 private:
  void write_header();
  void pack_strip(std::span<const DropMapView> drop_maps, const std::vector<int>& slot_map,
                  bool all_mapped, bool direct, std::uint32_t rows, std::uint8_t* buffer);
  void reset_stream_state() noexcept;
  // The file offset of the strip of `rows` rows from image row y0.
  std::uint64_t strip_file_offset(std::uint32_t y0, std::uint32_t rows) const;
  void write_strip_direct(const PackedDropmapStrip& strip, std::uint64_t offset);
  // Reports a failed step of writing a strip (HosonIoFailure) and throws.
  [[noreturn]] void raise_strip_failure(const char* operation, const char* stage,
                                        std::size_t requested, std::uint64_t written,
                                        std::uint64_t offset, int ferror_value, int err) const;
  void add_stats(std::uint64_t rows, std::uint64_t bytes, std::uint64_t encode_ns,
                 std::uint64_t write_ns);

  PrintFileHandle file_;
  int direct_fd_ = -1;  // the temporary file opened for direct I/O, or -1
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t stride_ = 0;
  std::uint32_t cycle_ = 0;
  std::uint32_t slots_ = 0;
  std::int64_t next_row_ = -1;
  int random_access_ = 0;
  std::uint32_t header_bytes_ = 0;
  std::uint32_t rows_written_ = 0;
  PackedDropmapStrip packed_;  // write_dropmaps_strip's packing storage
  std::vector<std::uint8_t> written_rows_;
  bool open_ = false;
  std::string target_path_;
  std::string temp_path_;
  PrintFileTempHold temp_cleanup_;  // held while temp_path_ names a file of this stream
  PrintFileTempNamer temp_namer_;

  std::atomic<bool> profiling_{false};
  mutable std::mutex stats_mutex_;
  HosonWriterStats stats_;
};

}  // namespace ryn
