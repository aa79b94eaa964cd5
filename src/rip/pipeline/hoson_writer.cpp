/*
 * Turns strips of per-channel drop codes into one printer file, going through a temporary file
 * that takes the target's name once it has been read back and checked. begin_stream_write fixes
 * the geometry and writes the header, pack_dropmaps_strip builds bottom-first row cycles in
 * memory, write_packed_strip puts them at their file offset, and end_stream_write syncs, checks
 * and publishes. The calls must come in that order, and write_dropmaps runs the whole sequence for
 * a complete image. The stream members belong to the writing thread; packing reads the geometry
 * they hold, and the statistics sit behind a mutex. A strip that fails to write ends in
 * abort_stream, which deletes the temporary file.
 */
#include "rip/pipeline/hoson_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>

#include "core/ascii.h"
#include "core/file_ops.h"
#include "core/large_buffer.h"
#include "core/logger.h"
#include "core/steady_time.h"
#include "rip/engine/row_loops.h"
#include "settings/rip_performance_parallelism.h"

namespace ryn {

namespace {

// Limits a count read from text; the worker cap used as the fallback is passed through without
// this limit.
constexpr std::uint32_t kMaxWriterThreads = 32;
// Automatic parallel packing only pays off for big strips: at least 512 rows and 16 MiB, and
// at most one thread per 128 rows.
constexpr std::uint32_t kParallelMinRows = 512;
constexpr std::uint64_t kParallelMinBytes = 16777216;
constexpr std::uint32_t kRowsPerThread = 128;

// The file layout that the writer's device, print mode and channel map select.
PrintFileLayout selected_layout(const HosonWriter& writer) {
  // Reads the public device fields as they stand at the call, so changing them can change the
  // layout. begin_stream_write therefore copies the stride, slot count and cycle into members for
  // the life of the stream.
  const DeviceSelection selected = writer.device();
  return select_print_file_layout(selected, writer.print_mode,
                                  print_file_slot_request(selected, writer.output_channel_map));
}

// Packing and writing both raise through here, so the text names write_dropmaps_strip even when a
// caller runs the two halves separately.
[[noreturn]] void throw_strip(const char* reason) {
  throw std::runtime_error(std::string("HosonWriter::write_dropmaps_strip: ") + reason);
}

}  // namespace

ParallelWriterRowsMode parse_parallel_writer_rows_mode(const std::optional<std::string>& text) {
  if (!text) return ParallelWriterRowsMode::automatic;
  // The whole text must match one of the words, with ASCII case ignored: "ON" forces parallel
  // packing, while " on" with a leading space falls through to automatic.
  const std::string value = to_ascii_lower(*text);
  if (value == "0" || value == "false" || value == "off" || value == "no" || value == "disable") {
    return ParallelWriterRowsMode::disabled;
  }
  if (value == "1" || value == "true" || value == "on" || value == "yes" || value == "force") {
    return ParallelWriterRowsMode::forced;
  }
  return ParallelWriterRowsMode::automatic;
}

std::uint32_t writer_thread_cap(const std::optional<std::string>& text, std::uint32_t worker_cap) {
  if (text) {
    const std::string_view digits(*text);
    std::uint64_t value = 0;
    // Parsing stops at the first character that is not a digit, so "8 threads" gives 8 and "99" is
    // cut to 32. Text that starts with anything else, such as "-3", leaves end at the start and
    // falls back to the worker cap, as does "0".
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (end != digits.data()) {
      // Digits that overflow still ask for "many": the cap applies.
      if (ec == std::errc::result_out_of_range) return kMaxWriterThreads;
      if (value != 0)
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, kMaxWriterThreads));
    }
  }
  return worker_cap;
}

WriterParallelism writer_parallelism_for(const RipRunEnvironment& environment) {
  WriterParallelism p;
  p.mode = parse_parallel_writer_rows_mode(environment.parallel_writer_rows);
  p.cap = writer_thread_cap(environment.writer_threads, environment.worker_cap());
  return p;
}

// The result is at least 1, even for a cap of 0, and pack_strip relies on that when it divides by
// it. In automatic mode 512 rows of 32768 bytes are exactly 16 MiB and allow 512 / 128 = 4
// threads, or fewer if the cap is lower; one row less stays on a single thread. Forced mode skips
// the size tests but still gives no more threads than rows.
std::uint32_t writer_packing_threads(std::uint32_t rows, std::uint32_t cycle,
                                     const WriterParallelism& parallelism) {
  if (rows < 2 || cycle == 0) return 1;
  const ParallelWriterRowsMode mode = parallelism.mode;
  if (mode == ParallelWriterRowsMode::disabled) return 1;
  const std::uint32_t cap = parallelism.cap;
  if (mode == ParallelWriterRowsMode::forced)
    return std::max<std::uint32_t>(1, std::min(cap, rows));
  const std::uint64_t strip_bytes = static_cast<std::uint64_t>(rows) * cycle;
  if (rows < kParallelMinRows || strip_bytes < kParallelMinBytes) return 1;
  return std::max<std::uint32_t>(1, std::min({cap, rows / kRowsPerThread, rows}));
}

// After a successful end_stream_write the temporary path is empty and this deletes nothing. After
// a failed or unfinished stream it removes the file left behind.
HosonWriter::~HosonWriter() { abort_stream(); }

// Maps the mode passed in, not the one the writer holds. Setting explicit_channel_map makes a
// later set_job start from this map instead of the new device's default.
void HosonWriter::configure(DeviceSelection device, const PrintMode& mode,
                            const OutputChannelMap& saved_map) {
  board = device.board;
  head = device.head;
  print_mode = map_print_mode_to_device(device, mode);
  output_channel_map = effective_output_channel_map(device, saved_map);
  explicit_channel_map = true;
}

void HosonWriter::configure(const JobSettings& job) {
  configure(job.device, job.print_mode, job.output_channel_map);
}

void HosonWriter::set_job(const JobSettings& job) {
  board = job.device.board;
  head = job.device.head;
  print_mode = map_print_mode_to_device(job.device, print_mode);
  output_channel_map = explicit_channel_map
                           ? effective_output_channel_map(job.device, output_channel_map)
                           : default_output_channel_map(job.device);
}

void HosonWriter::set_profiling(bool enabled) { profiling_.store(enabled); }

void HosonWriter::reset_stats() {
  std::lock_guard lock(stats_mutex_);
  stats_ = {};
}

HosonWriterStats HosonWriter::stats() const {
  // The copy is made under the lock, so the four counters in one snapshot belong together.
  std::lock_guard lock(stats_mutex_);
  return stats_;
}

// Packing and writing report separately: pack_strip adds encode time with zero rows and bytes, and
// write_packed_strip adds rows, bytes and write time. Rows are thus counted once, when they reach
// the file.
void HosonWriter::add_stats(std::uint64_t rows, std::uint64_t bytes, std::uint64_t encode_ns,
                            std::uint64_t write_ns) {
  if (!profiling_.load() || (rows | bytes | encode_ns | write_ns) == 0) return;
  std::lock_guard lock(stats_mutex_);
  stats_.rows += rows;
  stats_.bytes += bytes;
  stats_.encode_ns += encode_ns;
  stats_.write_ns += write_ns;
}

void HosonWriter::begin_stream_write(const std::string& target_path, std::uint32_t width,
                                     std::uint32_t height, int random_access) {
  // The checks down to the space test run before any member changes, so a refused call leaves the
  // writer's stream state as it was.
  if (open_) throw std::runtime_error("HosonWriter::begin_stream_write: stream is already open");
  if (width == 0 || height == 0) {
    throw std::invalid_argument("HosonWriter::begin_stream_write: invalid device size");
  }
  check_print_file_target_name(target_path);
  const PrintFileLayout layout = selected_layout(*this);
  const std::uint32_t stride = print_file_stride(width, layout.stride_alignment);
  const std::uint32_t cycle = print_file_cycle(stride, layout.slots);
  // One operand is widened before multiplying: a cycle of 50000 bytes times 100000 rows is
  // 5,000,000,000, more than 32 bits hold.
  const std::uint64_t total = static_cast<std::uint64_t>(cycle) * height + layout.header_bytes;

  const PrintFileVolumeSpace space = query_volume_space_for(target_path);
  // A failed space query does not stop the job; a known shortage does, before a temporary file is
  // created.
  if (space.ok && space.available < total) {
    HosonIoFailure failure;
    failure.operation = "space_preflight";
    failure.stage = "complete temporary output";
    failure.target_path = target_path;
    failure.requested_bytes = total;
    // Not enough space: the text says so (ENOSPC) and, with the volume figures it appends,
    // gives the bytes needed beside the bytes available.
    failure.error_number = ENOSPC;
    failure.os_error = ENOSPC;
    raise_hoson_io_failure(failure);
  }

  // These must be set before write_header, which reads them through geometry() and slots_.
  width_ = width;
  height_ = height;
  stride_ = stride;
  slots_ = layout.slots;
  cycle_ = cycle;
  target_path_ = target_path;
  PrintFileTemp temp = create_print_file_temp(target_path, temp_namer_);
  temp_path_ = temp.temp_path;
  if (!temp.file) {
    HosonIoFailure failure;
    failure.operation = "open";
    failure.stage = "temporary output";
    failure.target_path = target_path_;
    failure.temp_path = temp_path_;
    failure.file_offset = -1;
    failure.error_number = temp.error_number;
    failure.os_error = temp.os_error;
    const std::string text = format_hoson_io_failure(failure);
    Logger::error(text);
    // No file was opened for this stream, so there is nothing of its own to unlink. abort_stream
    // would delete whatever lies at temp_path_; the reset just forgets the name.
    reset_stream_state();
    throw std::runtime_error(text);
  }
  file_ = std::move(temp.file);
  temp_cleanup_ = std::move(temp.cleanup);
  try {
    write_header();
  } catch (...) {
    // open_ is still false here, but abort_stream goes by temp_path_ and not by open_, so the
    // half-written file is removed all the same.
    abort_stream();
    throw;
  }
  random_access_ = random_access != 0 ? 1 : 0;
  header_bytes_ = layout.header_bytes;
  if (total >= direct_write_min_bytes) {
    // The header goes to the file first: the strips' partial blocks are written beside it.
    if (std::fflush(file_.get()) == 0)
      direct_fd_ = ::open(temp_path_.c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC);
  }
  rows_written_ = 0;
  // Each mode has its own record of progress. Random access keeps one flag byte per image row to
  // detect overlap. Descending order needs just the bottom row of the next expected strip: 999 at
  // the start of a 1000-row image, and -1 once row 0 has been written.
  if (random_access_ != 0) {
    next_row_ = -1;
    written_rows_.assign(height_, 0);
  } else {
    next_row_ = static_cast<std::int64_t>(height_) - 1;
    written_rows_.clear();
  }
  // Set last, so a throw during the setup above leaves the writer closed.
  open_ = true;
}

void HosonWriter::write_header() {
  const DeviceSelection selected = device();
  // Selects by the slot count stored at begin, so the header agrees with the stride and cycle the
  // strips will use.
  const PrintFileLayout layout = select_print_file_layout(selected, print_mode, slots_);
  for (const std::uint32_t word : print_file_header_words(layout, print_mode, geometry())) {
    std::uint8_t bytes[4];
    store_le32(bytes, word);
    write_print_file_bytes(file_.get(), bytes, sizeof bytes, "header field", target_path_,
                           temp_path_);
  }
}

// The storage comes from aligned_alloc, which must be paired with free, not delete.
void PackedDropmapStrip::FreeStorage::operator()(std::uint8_t* p) const noexcept { std::free(p); }

void PackedDropmapStrip::resize_for_overwrite(std::size_t n, std::size_t lead_bytes) {
  if (n > capacity) {
    // Not initialised: every byte in use is written by the packer. Room for any lead.
    const std::size_t room = (n + 2 * kPrintFileBlock - 1) / kPrintFileBlock * kPrintFileBlock;
    // Rounding up this way leaves at least n + 4096 bytes, enough for the largest lead of 4095,
    // and gives aligned_alloc a multiple of its alignment. For n = 10000 the room is 16384.
    bytes.reset(static_cast<std::uint8_t*>(std::aligned_alloc(kPrintFileBlock, room)));
    if (!bytes) {
      // The old storage is already freed when the allocation fails. Zeroing the capacity makes the
      // next call allocate instead of using a null pointer.
      capacity = 0;
      throw std::bad_alloc();
    }
    advise_huge_pages(bytes.get(), room);
    capacity = n;
  }
  // Changes from strip to strip even when the storage is reused, because it follows the strip's
  // file offset. Pointers taken from data() earlier are not valid after this call.
  lead = lead_bytes % kPrintFileBlock;
  size = n;
}

void HosonWriter::write_dropmaps_strip(std::span<const DropMapView> drop_maps, std::uint32_t y0) {
  if (!open_ || !file_) throw_strip("stream is not open");
  try {
    // A packing error leaves the stream open, so this wrapper has to abort it. write_packed_strip
    // does its own aborting and stays outside the try.
    pack_dropmaps_strip(drop_maps, y0, packed_);
  } catch (...) {
    abort_stream();
    throw;
  }
  write_packed_strip(packed_);
}

void HosonWriter::pack_dropmaps_strip(std::span<const DropMapView> drop_maps, std::uint32_t y0,
                                      PackedDropmapStrip& out) {
  // Only the geometry fixed by begin_stream_write is read here (see the header).
  if (cycle_ == 0) throw_strip("stream is not open");
  if (drop_maps.size() < 4 || !drop_maps[0].has_pixels()) {
    throw std::invalid_argument(
        "HosonWriter::write_dropmaps_strip: need at least 4 non-empty dropmaps (CMYK)");
  }
  // Map 0 sets the width and row count that the other maps with pixels must match. Later maps may
  // be empty and are passed over.
  const DropMapView& first = drop_maps[0];
  if (first.width != width_) throw_strip("width mismatch");
  const std::uint32_t rows = first.height;
  out.y0 = y0;
  out.rows = rows;
  out.size = 0;
  if (rows == 0) return;
  // Subtracting after the y0 test avoids the wrap that y0 + rows could have. With height 1000, y0
  // = 990 and 20 rows, 10 < 20 rejects the strip.
  if (y0 >= height_ || height_ - y0 < rows) throw_strip("strip is out of device bounds");
  for (const DropMapView& map : drop_maps) {
    if (!map.has_pixels()) continue;
    if (map.width != first.width || map.height != first.height) {
      throw_strip("inconsistent strip dropmap sizes");
    }
    // A view must really hold the rows it claims; the packer reads all of them.
    if (map.pixels.size() < static_cast<std::uint64_t>(map.width) * map.height) {
      throw_strip("dropmap pixel data is smaller than its size");
    }
  }

  // A slot keeps -1 when its channel is Off, its map is missing or empty, or the channel map is
  // too short to name it. pack_strip leaves such slots as zero bytes, so with 6 slots and 4 drop
  // maps, slots 4 and 5 print nothing.
  std::vector<int> slot_map(slots_, -1);
  const std::size_t mapped_limit = std::min<std::size_t>(slots_, output_channel_map.size());
  for (std::size_t i = 0; i < mapped_limit; ++i) {
    if (output_channel_map[i] != OutputChannel::Off && i < drop_maps.size() &&
        drop_maps[i].has_pixels()) {
      slot_map[i] = static_cast<int>(i);
    }
  }
  const bool all_mapped =
      std::none_of(slot_map.begin(), slot_map.end(), [](int s) { return s < 0; });
  // Slot i only ever takes drop map i, so no map serves two slots: a fully mapped strip is
  // packed straight into place.
  const bool direct = all_mapped;

  // The lead repeats the strip's position within a file block. A strip for file offset 5000 starts
  // 904 bytes into the storage, so file offset 8192 falls at storage byte 4096, and memory and
  // file reach a block boundary together.
  out.resize_for_overwrite(static_cast<std::size_t>(rows) * cycle_,
                           static_cast<std::size_t>(strip_file_offset(y0, rows) % kPrintFileBlock));
  pack_strip(drop_maps, slot_map, all_mapped, direct, rows, out.data());
}

void HosonWriter::write_packed_strip(const PackedDropmapStrip& strip) {
  if (!open_ || !file_) throw_strip("stream is not open");
  try {
    const std::uint32_t rows = strip.rows;
    const std::uint32_t y0 = strip.y0;
    if (rows == 0) return;
    if (y0 >= height_ || height_ - y0 < rows) throw_strip("strip is out of device bounds");
    // Catches a strip that was packed for another cycle size, or whose packing failed after its
    // size had been set to 0.
    if (strip.size != static_cast<std::size_t>(rows) * cycle_ || strip.data() == nullptr) {
      throw_strip("packed strip does not match the stream geometry");
    }
    // Order and overlap are checked before any byte goes out, and progress is recorded after the
    // write succeeds. In descending mode with 1000 rows, the first strip may be y0 = 900 with 100
    // rows, since 900 + 100 - 1 = 999; next_row_ then becomes 899.
    if (random_access_ != 0) {
      for (std::uint32_t y = y0; y < y0 + rows; ++y) {
        if (written_rows_[y] != 0) throw_strip("random-access strips must not overlap");
      }
    } else if (static_cast<std::int64_t>(y0) + rows - 1 != next_row_) {
      throw_strip("strips must be written in descending image-row order");
    }

    const std::uint64_t write_start = profiling_.load() ? steady_ns() : 0;
    if (direct_fd_ >= 0) {
      write_strip_direct(strip, strip_file_offset(y0, rows));
    } else {
      if (random_access_ != 0) {
        const std::uint64_t offset = strip_file_offset(y0, rows);
        // fseeko takes a signed offset, so a larger value must be refused before the cast.
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          throw_strip("cannot seek to random-access strip position");
        }
        errno = 0;
        if (::fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
          const int err = errno;
          raise_strip_failure("seek", "random-access strip position", strip.size, 0, offset,
                              std::ferror(file_.get()), err);
        }
      }
      const std::int64_t strip_offset = static_cast<std::int64_t>(::ftello(file_.get()));
      write_print_file_bytes(file_.get(), strip.data(), strip.size, "strip row cycles",
                             target_path_, temp_path_);
      start_print_file_writeback(file_.get(), strip_offset, strip.size);
    }
    if (profiling_.load()) add_stats(rows, strip.size, 0, steady_ns() - write_start);

    if (random_access_ != 0) {
      std::fill(written_rows_.begin() + y0, written_rows_.begin() + y0 + rows, 1);
    } else {
      next_row_ -= rows;
    }
    rows_written_ += rows;
  } catch (...) {
    abort_stream();
    throw;
  }
}

// The error number comes in as an argument because the string copies made here could change errno.
// The reported offset is the start of the strip; the written count tells how far into it the write
// got.
void HosonWriter::raise_strip_failure(const char* operation, const char* stage,
                                      std::size_t requested, std::uint64_t written,
                                      std::uint64_t offset, int ferror_value, int err) const {
  HosonIoFailure failure;
  failure.operation = operation;
  failure.stage = stage;
  failure.target_path = target_path_;
  failure.temp_path = temp_path_;
  failure.requested_bytes = requested;
  failure.written_bytes = written;
  failure.file_offset = static_cast<std::int64_t>(offset);
  failure.ferror_value = ferror_value;
  failure.error_number = err;
  failure.os_error = static_cast<unsigned>(err);
  raise_hoson_io_failure(failure);
}

std::uint64_t HosonWriter::strip_file_offset(std::uint32_t y0, std::uint32_t rows) const {
  // Rows go to the file bottom first.
  return header_bytes_ + static_cast<std::uint64_t>(height_ - y0 - rows) * cycle_;
}

void HosonWriter::write_strip_direct(const PackedDropmapStrip& strip, std::uint64_t offset) {
  // The whole blocks inside the strip go from the strip's storage to the disk; the partial
  // blocks at its ends, which the next strips or the header complete, through the page cache.
  const std::uint64_t end = offset + strip.size;
  const std::uint64_t block = kPrintFileBlock;
  // A strip at offset 5000 with 10000 bytes ends at 15000: 3192 bytes up to 8192 go through the
  // page cache, 4096 go direct, and the last 2712 go through the cache. A strip that holds no
  // whole block, such as 1000 bytes at 5000, gets inner_begin = inner_end = 6000, so the first put
  // writes it all and the other two do nothing.
  const std::uint64_t inner_begin = std::min(end, (offset + block - 1) / block * block);
  const std::uint64_t inner_end = std::max(inner_begin, end / block * block);
  const int buffered_fd = ::fileno(file_.get());
  std::uint64_t written = 0;
  const auto put = [&](int fd, std::uint64_t from, std::uint64_t to) {
    while (from < to) {
      errno = 0;
      // pwrite may take fewer bytes than asked, so the loop moves on by what was written. Each
      // call names its absolute file offset, which is why the three ranges do not depend on a
      // shared file position.
      const ssize_t n = ::pwrite(fd, strip.data() + (from - offset),
                                 static_cast<std::size_t>(to - from), static_cast<off_t>(from));
      if (n > 0) {
        from += static_cast<std::uint64_t>(n);
        written += static_cast<std::uint64_t>(n);
        continue;
      }
      // A write of zero bytes sets no errno and would repeat forever, so it is reported as an I/O
      // error. An interrupted call is simply tried again.
      const int err = n == 0 ? EIO : errno;
      if (err == EINTR) continue;
      if (fd == direct_fd_ && err == EINVAL) {
        // The file system takes no direct write of this shape: the rest through the page cache.
        ::close(direct_fd_);
        direct_fd_ = -1;
        fd = buffered_fd;
        continue;
      }
      raise_strip_failure("write", "strip row cycles", strip.size, written, offset, 0, err);
    }
  };
  put(buffered_fd, offset, inner_begin);
  put(direct_fd_, inner_begin, inner_end);
  put(buffered_fd, inner_end, end);
}

void HosonWriter::pack_strip(std::span<const DropMapView> drop_maps,
                             const std::vector<int>& slot_map, bool all_mapped, bool direct,
                             std::uint32_t rows, std::uint8_t* buffer) {
  const std::uint32_t width = width_;
  const std::uint32_t stride = stride_;
  const std::uint32_t cycle = cycle_;
  const std::uint32_t n = writer_packing_threads(rows, cycle, parallelism);
  const bool timed = profiling_.load();
  // Each range writes to its own element of these vectors, so the threads need no lock for times
  // or errors.
  std::vector<std::uint64_t> thread_ns(n, 0);
  std::vector<std::exception_ptr> errors(n);

  auto pack_range = [&](std::uint32_t index) {
    try {
      const std::uint64_t start = timed ? steady_ns() : 0;
      // Neighbouring ranges share the same boundary formula, so they cover the rows without gap or
      // overlap: 10 rows on 3 threads give 0-3, 3-6 and 6-10. The product is widened so that it
      // cannot overflow.
      const auto begin = static_cast<std::uint32_t>(static_cast<std::uint64_t>(index) * rows / n);
      const auto end = static_cast<std::uint32_t>(static_cast<std::uint64_t>(index + 1) * rows / n);
      // Only a strip whose maps serve several slots would need a scratch row; here every map
      // has at most one slot, so rows pack in place either way.
      (void)direct;
      for (std::uint32_t b = begin; b < end; ++b) {
        std::uint8_t* cycle_out = buffer + static_cast<std::size_t>(b) * cycle;
        // The storage still holds old or unset bytes, so unmapped slots must be cleared. When
        // every slot is mapped the clearing is skipped, which relies on pack_2bit_row filling the
        // full stride, padding included.
        if (!all_mapped) std::memset(cycle_out, 0, cycle);
        // Turns the image upside down within the strip: with 100 rows, the first cycle takes image
        // row 99. strip_file_offset places whole strips in the same bottom-first order.
        const std::size_t source_row = rows - 1 - b;
        for (std::size_t slot = 0; slot < slot_map.size(); ++slot) {
          if (slot_map[slot] < 0) continue;
          const DropMapView& map = drop_maps[static_cast<std::size_t>(slot_map[slot])];
          pack_2bit_row(map.pixels.data() + source_row * width, cycle_out + slot * stride, width,
                        stride);
        }
      }
      if (timed) thread_ns[index] = steady_ns() - start;
    } catch (...) {
      // Kept and rethrown on the calling thread once the loop is done, because an exception that
      // escaped a helper thread would end the process. If several ranges fail, the one with the
      // lowest index is reported.
      errors[index] = std::current_exception();
    }
  };

  if (n == 1) {
    pack_range(0);
  } else {
    const auto pack = [&](std::uint32_t, std::uint32_t, std::uint32_t i) { pack_range(i); };
    parallel_for_rows(n, n, pack, RowLoopOwner::writer);
  }
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  if (timed) {
    std::uint64_t total = 0;
    for (const std::uint64_t ns : thread_ns) total += ns;
    add_stats(0, 0, total, 0);
  }
}

void HosonWriter::end_stream_write() {
  if (!open_) return;
  // In random access a row count is proof enough, since overlapping strips were refused: height_
  // rows written means each row was written once.
  const bool complete = random_access_ != 0 ? rows_written_ == height_ : next_row_ == -1;
  if (!complete) {
    abort_stream();
    throw std::runtime_error(
        "HosonWriter::end_stream_write: stream finished before all rows were written");
  }
  HosonIoFailure failure;
  failure.target_path = target_path_;
  failure.temp_path = temp_path_;
  // The file is already closed when an earlier call got past fclose and then failed to verify or
  // publish. A repeated call ends here instead of using a null stream.
  if (!file_) {
    failure.operation = "flush";
    failure.stage = "final output";
    failure.file_offset = -1;
    failure.error_number = EINVAL;
    raise_hoson_io_failure(failure);
  }
  failure.file_offset = static_cast<std::int64_t>(::ftello(file_.get()));
  // Reports the failed step of getting the final output to disk with the errno it left.
  const auto raise_final_output = [&](const char* operation) {
    failure.operation = operation;
    failure.stage = "final output";
    failure.ferror_value = std::ferror(file_.get());
    failure.error_number = errno;
    failure.os_error = static_cast<unsigned>(errno);
    raise_hoson_io_failure(failure);
  };
  if (direct_fd_ >= 0) {
    const int fd = direct_fd_;
    direct_fd_ = -1;
    errno = 0;
    if (::close(fd) != 0) raise_final_output("flush");
  }
  errno = 0;
  if (std::fflush(file_.get()) != 0) raise_final_output("flush");
  // Must follow fflush, which hands stdio's buffered bytes to the kernel. fsync works on the file,
  // not the descriptor, so it also covers data written through the direct descriptor closed above.
  if (::fsync(::fileno(file_.get())) != 0) raise_final_output("commit");
  // fclose ends the stream even when it reports an error, so the handle gives it up first and
  // cannot close it a second time.
  std::FILE* raw = file_.release();
  errno = 0;
  if (std::fclose(raw) != 0) {
    failure.operation = "close";
    failure.stage = "temporary output";
    failure.error_number = errno;
    failure.os_error = static_cast<unsigned>(errno);
    const std::string text = format_hoson_io_failure(failure);
    Logger::error(text);
    ::unlink(temp_path_.c_str());
    reset_stream_state();
    throw std::runtime_error(text);
  }

  // Checked before publishing, so a mismatch leaves the target untouched. A throw from here on
  // keeps temp_path_ set, and a later abort_stream or the destructor deletes the file.
  validate_print_file(temp_path_, geometry(), "temporary output");

  FileWriteOptions options;
  options.create_parent_directories = true;
  options.flush_parent_directory = true;
  if (keep_existing_target) {
    // Published under its name only while nothing is there: a file already there (another
    // program's, made while this one was written) is never written over.
    const FileOpResult published = publish_temp_file_no_replace(temp_path_, target_path_, options);
    if (!published.ok && published.error == FileOpError::already_exists) {
      Logger::error("HosonWriter::end_stream_write: output target already exists: ", target_path_);
      throw PrintFileTakenError(target_path_);
    }
    if (!published.ok) {
      throw std::runtime_error("HosonWriter::end_stream_write: publish failed: " + target_path_ + ": " +
                               file_op_error_name(published.error) + ": " + published.message);
    }
    // Publishing is done, so the temporary name is forgotten rather than aborted; left set, it
    // would make the destructor unlink that path.
    reset_stream_state();
    return;
  }
  const FileOpResult published = replace_file_atomically(temp_path_, target_path_, options);
  if (!published.ok) {
    throw std::runtime_error(
        "HosonWriter::end_stream_write: atomic replace failed: " + target_path_ + ": " +
        file_op_error_name(published.error) + ": " + published.message);
  }
  reset_stream_state();
}

// The descriptors are closed and the file unlinked before the reset, which clears the path needed
// for the unlink. A second call finds an empty path and does nothing more.
void HosonWriter::abort_stream() noexcept {
  if (direct_fd_ >= 0) ::close(direct_fd_);
  direct_fd_ = -1;
  file_.reset();
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
  reset_stream_state();
}

// Forgets the stream without deleting its file. Width, height, stride, cycle and slot count are
// left alone, so a pack still running on another thread reads steady values; packed_ also keeps
// its storage for the next stream.
void HosonWriter::reset_stream_state() noexcept {
  if (direct_fd_ >= 0) ::close(direct_fd_);
  direct_fd_ = -1;
  file_.reset();
  open_ = false;
  next_row_ = -1;
  random_access_ = 0;
  header_bytes_ = 0;
  rows_written_ = 0;
  written_rows_.clear();
  written_rows_.shrink_to_fit();
  target_path_.clear();
  temp_path_.clear();
  temp_cleanup_.release();
}

void HosonWriter::write_dropmaps(std::span<const DropMapView> drop_maps,
                                 const std::string& target_path) {
  if (drop_maps.size() < 4 || !drop_maps[0].has_pixels()) {
    throw std::invalid_argument("write_dropmaps: need at least 4 non-empty dropmaps (CMYK)");
  }
  const std::uint32_t width = drop_maps[0].width;
  const std::uint32_t height = drop_maps[0].height;
  // Worked out here for the log line; begin_stream_write derives its own copy.
  const PrintFileLayout layout = selected_layout(*this);
  const std::uint32_t stride = print_file_stride(width, layout.stride_alignment);
  const std::uint32_t cycle = print_file_cycle(stride, layout.slots);
  const std::uint64_t megabytes =
      (static_cast<std::uint64_t>(height) * cycle + layout.header_bytes) / 1048576;
  Logger::info("write_dropmaps: " + std::to_string(width) + "x" + std::to_string(height) +
               " stride=" + std::to_string(stride) + " cycle=" + std::to_string(cycle) + " size=~" +
               std::to_string(megabytes) + "MB -> " + target_path);
  try {
    begin_stream_write(target_path, width, height, 0);
    // One strip from row 0 with the full height satisfies the descending rule, as 0 + height - 1
    // is the first expected row.
    write_dropmaps_strip(drop_maps, 0);
    end_stream_write();
  } catch (...) {
    // Also covers end_stream_write, whose failed check or publish leaves the temporary file in
    // place.
    abort_stream();
    throw;
  }
  Logger::info("write_dropmaps: done -> " + target_path);
}

}  // namespace ryn
