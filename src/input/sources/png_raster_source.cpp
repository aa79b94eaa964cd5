// PNG raster source: rows decoded in order by a streaming libpng reader (no full-image buffer).
// The last rows of every read stay held so that overlapping bands cost nothing; a read that
// starts behind the rows held re-opens the file and decodes from the top. With read-ahead on, the
// rows after each read are decoded on a helper thread while the caller works on the rows it got,
// and the next read takes them from what is held.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "core/large_buffer.h"
#include "input/base/byte_source.h"
#include "input/decode/image_decode_service.h"
#include "input/codecs/png_codec.h"
#include "input/sources/raster_source_internal.h"

namespace ryn::raster_source_detail {
namespace {

// Rows kept for backward reads: at most 128 rows and at most 8 MiB; nothing when one row is
// larger than that.
constexpr std::size_t kRowCacheBytes = 8388608;
constexpr std::uint32_t kRowCacheRows = 128;
// Rows decoded between two reports to a progress listener.
constexpr std::uint32_t kProgressRows = 64;

// Interlace method byte of IHDR (signature 8, chunk length and type 8, then 12 bytes in). An
// interlaced file cannot be streamed row by row.
bool png_file_is_interlaced(const std::string& path) {
  auto file = FileByteSource::open(path);
  std::uint8_t header[29] = {};
  if (!file || file->read(header, sizeof header) != sizeof header) return false;
  return header[28] != 0;
}

class LibPngRasterSource final : public RasterSourceBase {
 public:
  explicit LibPngRasterSource(const std::string& path) {
    fill_probed_raster_meta(meta_, path, probe_png_metadata(path));
    interlaced_ = png_file_is_interlaced(path);
  }
  ~LibPngRasterSource() override { finish_read_ahead(); }

  bool is_shareable() const override { return true; }
  bool uses_native_rows() const override { return !interlaced_; }
  bool has_full_image() const override { return !full_image_.empty(); }
  std::uint64_t held_bytes() const override { return full_image_.size(); }
  std::string read_mode() const override {
    if (interlaced_) return "fallback full-image decode (interlaced PNG)";
    if (reopens_ == 0) return "shared libpng streaming row reads";
    return "shared libpng streaming row reads (reopened " + std::to_string(reopens_) +
           " time(s) for non-sequential access)";
  }
  void set_read_ahead(bool on) override {
    if (!on) finish_read_ahead();
    read_ahead_ = on;
  }
  void set_read_progress(RowScanProgress progress) override { progress_ = std::move(progress); }

 protected:
  bool read_rows_checked(std::uint32_t first_row, std::uint32_t row_count,
                         std::vector<std::uint8_t>& out, std::string* error) override {
    if (interlaced_) return read_interlaced(first_row, row_count, out, error);
    try {
      decode(first_row, row_count, out);
      return true;
    } catch (const std::exception& ex) {
      out.clear();
      return read_failure(error, ex.what());
    } catch (...) {
      out.clear();
      return read_failure(error, "unknown PNG row decode error");
    }
  }

 private:
  std::uint32_t held_rows() const { return next_row_ - held_first_; }

  // Rows [first, first + count) into `out`: from the rows held, then from the decoder.
  void decode(std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& out) {
    // A read behind the rows held re-opens the file: what the read-ahead would add is wasted.
    if (first < held_first_) stop_ahead_.store(true, std::memory_order_relaxed);
    wait_for_read_ahead(first, count);
    const std::size_t stride = row_stride();
    const std::uint32_t end = first + count;
    if (first < held_first_) {
      ++reopens_;
      open_png_row_reader();
    }
    // The reader checks the file (row size, data present for the header's image) before the
    // output is made: a header alone never gets a buffer of its claimed size.
    if (end > next_row_ && !reader_ && !ahead_error_) open_png_row_reader();
    resize_large(out, static_cast<std::size_t>(count) * stride);
    // Rows the decoder has passed are held (the test above re-opened otherwise).
    const std::uint32_t from_held = first < next_row_ ? std::min(end, next_row_) - first : 0;
    if (from_held != 0) {
      std::memcpy(out.data(), held_.data() + static_cast<std::size_t>(first - held_first_) * stride,
                  static_cast<std::size_t>(from_held) * stride);
    }
    if (end > next_row_) {
      if (ahead_error_) {
        const std::exception_ptr error = ahead_error_;
        close_reader();
        std::rethrow_exception(error);
      }
      if (!reader_) open_png_row_reader();
      try {
        if (next_row_ < first) {
          std::vector<std::uint8_t> scratch(stride);
          while (next_row_ < first) read_next(scratch.data(), 1);
        }
        const std::uint32_t start = std::max(first, next_row_);
        report(start - first, count);
        // In bands, so that a listener hears how far a long read got.
        for (std::uint32_t row = start; row < end;) {
          const std::uint32_t band = progress_ ? std::min(kProgressRows, end - row) : end - row;
          read_next(out.data() + static_cast<std::size_t>(row - first) * stride, band);
          row += band;
          report(row - first, count);
        }
      } catch (...) {
        close_reader();
        throw;
      }
      // Held from now on: the last rows of this read.
      const std::uint32_t keep = std::min(count, keep_rows());
      held_first_ = end - keep;
      held_.assign(out.end() - static_cast<std::ptrdiff_t>(keep * stride), out.end());
    } else {
      // Everything came from the rows held: keep behind `end` what a decoded read keeps.
      const std::uint32_t keep_from = end - std::min(count, keep_rows());
      if (keep_from > held_first_) {
        held_.erase(held_.begin(),
                    held_.begin() + static_cast<std::ptrdiff_t>((keep_from - held_first_) * stride));
        held_first_ = keep_from;
      }
    }
    start_read_ahead(end, count);
  }

  // Rows kept behind each read: at most kRowCacheRows and kRowCacheBytes.
  std::uint32_t keep_rows() const {
    const std::size_t stride = row_stride();
    const std::size_t fit = stride > kRowCacheBytes ? 0 : kRowCacheBytes / stride;
    return static_cast<std::uint32_t>(std::min<std::size_t>(fit, kRowCacheRows));
  }

  // Decodes the rows after `end` on a helper thread, as many as the largest read asked for (a
  // short read between strips, such as a look at the image's first rows, does not shrink the
  // next strip's share), unless as many are held already.
  void start_read_ahead(std::uint32_t end, std::uint32_t count) {
    ahead_count_ = std::max(ahead_count_, count);
    if (!read_ahead_ || !reader_ || ahead_error_ || next_row_ >= meta_.height) return;
    if (next_row_ - end >= ahead_count_) return;
    const std::uint32_t rows = std::min(ahead_count_, meta_.height - next_row_);
    stop_ahead_.store(false, std::memory_order_relaxed);
    ahead_first_ = next_row_;
    ahead_done_.store(0, std::memory_order_relaxed);
    try {
      ahead_ = std::async(std::launch::async, [this, rows] { decode_ahead(rows); });
    } catch (const std::system_error&) {
      // No thread to spare: the next read decodes these rows itself.
    }
  }

  void report(std::uint32_t done, std::uint32_t count) const {
    if (progress_) progress_(done, count);
  }

  // Waits for a running read-ahead; a listener hears how many of the rows [first, first +
  // count) it has decoded meanwhile.
  void wait_for_read_ahead(std::uint32_t first, std::uint32_t count) {
    if (!ahead_.valid()) return;
    if (progress_) {
      while (ahead_.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        const std::uint32_t ready = ahead_first_ + ahead_done_.load(std::memory_order_relaxed);
        if (ready > first) report(std::min(ready - first, count), count);
      }
    }
    finish_read_ahead();
  }

  void decode_ahead(std::uint32_t rows) {
    const std::size_t stride = row_stride();
    const std::size_t held_bytes = held_.size();
    try {
      const std::size_t need = held_bytes + static_cast<std::size_t>(rows) * stride;
      if (held_.capacity() < need) {
        std::vector<std::uint8_t> grown;  // the rows held move along
        reserve_large(grown, need, need);
        grown.assign(held_.begin(), held_.end());
        held_.swap(grown);
      }
      held_.resize(need);
      std::uint32_t r = 0;
      for (; r < rows && !stop_ahead_.load(std::memory_order_relaxed); ++r) {
        read_next(held_.data() + held_bytes + static_cast<std::size_t>(r) * stride, 1);
        ahead_done_.store(r + 1, std::memory_order_relaxed);
      }
      held_.resize(held_bytes + static_cast<std::size_t>(r) * stride);
    } catch (...) {
      // The rows decoded stay held; the read that needs the next one raises the failure.
      ahead_error_ = std::current_exception();
      held_.resize(static_cast<std::size_t>(held_rows()) * stride);
    }
  }

  void finish_read_ahead() {
    if (ahead_.valid()) ahead_.get();
  }

  void open_png_row_reader() {
    close_reader();
    std::string reason;
    file_ = FileByteSource::open(meta_.path, &reason);
    if (!file_) {
      throw std::runtime_error(
          open_failure_message("RasterSource(PNG): cannot open source: ", meta_.path, reason));
    }
    try {
      reader_ = std::make_unique<PngRowReader>(*file_, meta_.path);
    } catch (const std::exception& ex) {
      close_reader();
      throw std::runtime_error(std::string("RasterSource(PNG): cannot initialize row reader: ") +
                               ex.what());
    }
    if (reader_->info().width != meta_.width || reader_->info().height != meta_.height) {
      close_reader();
      throw std::runtime_error("RasterSource(PNG): metadata changed while reading");
    }
  }

  void close_reader() {
    reader_.reset();
    file_.reset();
    next_row_ = 0;
    held_first_ = 0;
    held_.clear();
    ahead_error_ = nullptr;
  }

  // Decodes `rows` rows at the decoder's position. A failure ends the decoder and is raised.
  void read_next(std::uint8_t* rgba, std::uint32_t rows) {
    try {
      reader_->read_rows(rgba, rows);
      next_row_ += rows;
    } catch (const std::exception& ex) {
      // libpng's own words once; the codec's text around them would repeat what this says.
      std::string detail = reader_->libpng_message();
      if (detail.empty()) detail = ex.what();
      reader_.reset();
      file_.reset();
      throw std::runtime_error("RasterSource(PNG): libpng row read failed: " + detail);
    }
  }

  // Interlaced files are decoded whole once (libpng needs every pass before a row is final).
  bool read_interlaced(std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& out,
                       std::string* error) {
    if (full_image_.empty()) {
      try {
        RgbaImage image = decode_png_rgba(meta_.path);
        if (image.width != meta_.width || image.height != meta_.height ||
            !full_image_matches(meta_, image.pixels.size())) {
          return read_failure(error, "RasterSource(PNG): metadata changed while reading");
        }
        full_image_ = std::move(image.pixels);
        ++stats_.full_decodes;
      } catch (const std::exception& ex) {
        out.clear();
        return read_failure(error, ex.what());
      }
    }
    return copy_rows_from(full_image_, first, count, out, error);
  }

  std::unique_ptr<FileByteSource> file_;
  std::unique_ptr<PngRowReader> reader_;
  std::uint32_t next_row_ = 0;  // the decoder's next row
  std::uint64_t reopens_ = 0;
  // Decoded rows [held_first_, next_row_), one after another.
  std::vector<std::uint8_t> held_;
  std::uint32_t held_first_ = 0;
  bool read_ahead_ = false;
  // The read-ahead running, and its failure (raised by the read that needs the row it could not
  // decode). Only the helper thread touches the decoder and the rows held while it runs.
  std::future<void> ahead_;
  std::exception_ptr ahead_error_;
  std::atomic<bool> stop_ahead_{false};  // set by a read the running read-ahead cannot serve
  std::uint32_t ahead_count_ = 0;        // rows each read-ahead decodes
  std::uint32_t ahead_first_ = 0;        // the first row of the running read-ahead
  std::atomic<std::uint32_t> ahead_done_{0};  // rows it has decoded so far
  RowScanProgress progress_;
  bool interlaced_ = false;
  std::vector<std::uint8_t> full_image_;
};

}  // namespace

std::shared_ptr<RasterSource> make_png_raster_source(const std::string& path) {
  return std::make_shared<LibPngRasterSource>(path);
}

}  // namespace ryn::raster_source_detail
