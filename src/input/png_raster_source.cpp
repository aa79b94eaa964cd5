// PNG raster source: rows decoded in order by a streaming libpng reader (no full-image buffer).
// The last rows of every read stay cached so that overlapping bands cost nothing; a read that
// starts behind the decoder and outside the cache re-opens the file and decodes from the top.

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

#include "input/byte_source.h"
#include "input/image_decode_service.h"
#include "input/png_codec.h"
#include "input/raster_source_internal.h"

namespace ryn::raster_source_detail {
namespace {

// Rows kept for backward reads: at most 128 rows and at most 8 MiB; nothing when one row is
// larger than that.
constexpr std::size_t kRowCacheBytes = 8388608;
constexpr std::uint32_t kRowCacheRows = 128;

// Interlace method byte of IHDR (signature 8, chunk length and type 8, then 12 bytes in). An
// interlaced file cannot be streamed row by row.
bool png_file_is_interlaced(const std::string& path) {
  auto file = FileByteSource::open(path);
  std::uint8_t header[29] = {};
  // A file that cannot be opened or has fewer than 29 bytes counts as not interlaced, which leaves
  // it to the streaming path to report the trouble.
  if (!file || file->read(header, sizeof header) != sizeof header) return false;
  return header[28] != 0;
}

// Forward reads continue one open decoder, whose position is next_row_; a read is put together
// from the cached tail of the last read plus newly decoded rows. Interlaced files bypass all of
// this and are served from full_image_.
class LibPngRasterSource final : public RasterSourceBase {
 public:
  explicit LibPngRasterSource(const std::string& path) {
    // The size probed here is the reference for later opens: both the row reader and the
    // whole-image decode are checked against it.
    fill_probed_raster_meta(meta_, path, probe_png_metadata(path));
    interlaced_ = png_file_is_interlaced(path);
  }

  bool is_shareable() const override { return true; }
  bool uses_native_rows() const override { return !interlaced_; }
  // False for an interlaced file too until its first successful read has filled full_image_.
  bool has_full_image() const override { return !full_image_.empty(); }
  std::string read_mode() const override {
    if (interlaced_) return "fallback full-image decode (interlaced PNG)";
    if (reopens_ == 0) return "shared libpng streaming row reads";
    return "shared libpng streaming row reads (reopened " + std::to_string(reopens_) +
           " time(s) for non-sequential access)";
  }

 protected:
  // Turns exceptions from decoding into a false result with a message, and empties `out` so that a
  // half-filled buffer is not taken for rows.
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
  void decode(std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& out) {
    const std::size_t stride = row_stride();
    out.resize(static_cast<std::size_t>(count) * stride);
    const std::uint32_t end = first + count;
    // A read wholly inside the cache leaves decoder and cache as they are, and needs no open
    // reader.
    if (cached(first, end)) {
      copy_cached(first, end, out.data());
      return;
    }
    if (!reader_) open_png_row_reader();
    std::uint32_t from = first;
    if (first < next_row_) {
      // Only the part before next_row_ has to come from the cache. After rows 0 to 99, a read of
      // 90 to 189 copies 90 to 99, then decodes 90 rows to offset 10 * stride.
      const std::uint32_t behind_end = std::min(end, next_row_);
      if (cached(first, behind_end)) {
        copy_cached(first, behind_end, out.data());
        from = behind_end;
      } else {
        ++reopens_;
        open_png_row_reader();
      }
    }
    // The decoder cannot seek, so rows in a gap are decoded one at a time into scratch and
    // dropped. After a re-open this starts at row 0.
    if (next_row_ < from) {
      std::vector<std::uint8_t> scratch(stride);
      while (next_row_ < from) read_next(scratch.data(), 1);
    }
    if (from < end) {
      read_next(out.data() + static_cast<std::size_t>(from - first) * stride, end - from);
    }
    update_cache(first, count, out);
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
    // Output buffers and cache offsets are computed from meta_, so a reader with another width or
    // height must not be used.
    if (reader_->info().width != meta_.width || reader_->info().height != meta_.height) {
      close_reader();
      throw std::runtime_error("RasterSource(PNG): metadata changed while reading");
    }
    next_row_ = 0;
  }

  void close_reader() {
    // The reader was built on *file_, so it goes first. The cache is left alone: its rows stay
    // usable after a re-open or a failure.
    reader_.reset();
    file_.reset();
    next_row_ = 0;
  }

  void read_next(std::uint8_t* rgba, std::uint32_t rows) {
    try {
      reader_->read_rows(rgba, rows);
      next_row_ += rows;
    } catch (const std::exception& ex) {
      // With the reader gone and next_row_ back at 0, the next read that the cache cannot fully
      // answer opens the file afresh.
      close_reader();
      throw std::runtime_error(std::string("RasterSource(PNG): libpng row read failed: ") +
                               ex.what());
    }
  }

  bool cached(std::uint32_t first, std::uint32_t end) const {
    // Ranges are half-open, so `end` may equal the end of the cache.
    return cache_rows_ > 0 && first >= cache_first_ && end <= cache_first_ + cache_rows_;
  }

  void copy_cached(std::uint32_t first, std::uint32_t end, std::uint8_t* dst) const {
    const std::size_t stride = row_stride();
    std::memcpy(dst, cache_.data() + static_cast<std::size_t>(first - cache_first_) * stride,
                static_cast<std::size_t>(end - first) * stride);
  }

  void update_cache(std::uint32_t first, std::uint32_t count,
                    const std::vector<std::uint8_t>& rows) {
    const std::size_t stride = row_stride();
    // With a stride of 131072 bytes 64 rows fit; a 100-row read ending before row 300 then keeps
    // rows 236 to 299.
    const std::size_t fit = stride > kRowCacheBytes ? 0 : kRowCacheBytes / stride;
    const std::uint32_t keep = static_cast<std::uint32_t>(
        std::min<std::size_t>({fit, kRowCacheRows, static_cast<std::size_t>(count)}));
    cache_rows_ = keep;
    cache_first_ = first + count - keep;
    cache_.assign(rows.end() - static_cast<std::ptrdiff_t>(keep * stride), rows.end());
  }

  // Interlaced files are decoded whole once (libpng needs every pass before a row is final).
  bool read_interlaced(std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& out,
                       std::string* error) {
    // A failed decode leaves full_image_ empty, so the next read tries again; after a success
    // every read is a copy.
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
  // Row the open decoder delivers next; must be 0 whenever a reader has just been opened.
  std::uint32_t next_row_ = 0;
  std::uint64_t reopens_ = 0;
  std::vector<std::uint8_t> cache_;
  std::uint32_t cache_first_ = 0;
  std::uint32_t cache_rows_ = 0;
  bool interlaced_ = false;
  std::vector<std::uint8_t> full_image_;
};

}  // namespace

std::shared_ptr<RasterSource> make_png_raster_source(const std::string& path) {
  return std::make_shared<LibPngRasterSource>(path);
}

}  // namespace ryn::raster_source_detail
