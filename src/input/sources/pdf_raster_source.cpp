// The PDF page source: the page rendered band by band, each band once, so that neither this
// process nor the render worker ever holds more than a band of the page (this process two: the
// one it keeps while the next one comes). Rows of a page of more than one band wait in an
// unnamed temporary file until they are read.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <stdexcept>
#include <utility>

#include "core/platform_paths.h"
#include "core/rip_cancelled_error.h"
#include "input/decode/image_loader.h"
#include "input/pdf/pdf_render_service.h"
#include "input/sources/raster_source.h"
#include "input/sources/raster_source_internal.h"

namespace ryn {
namespace raster_source_detail {
namespace {

// RGBA bytes of one band: the render worker holds about three copies of it, this process two.
constexpr std::uint64_t kPdfBandBytes = 64ULL << 20;
std::atomic<std::uint64_t> band_bytes{kPdfBandBytes};  // set_pdf_band_bytes

[[noreturn]] void fail_pdf_source(const std::string& path, const std::string& reason) {
  throw std::runtime_error("ImageLoader: failed to rasterize PDF '" + path + "': " + reason);
}

// The service's failure with the path, of the same kind: a page withheld from this use (see
// PdfPageWithheldError) stays one for the callers.
[[noreturn]] void fail_pdf_render(const std::string& path, const std::exception& e) {
  if (dynamic_cast<const PdfPageWithheldError*>(&e) != nullptr) {
    throw PdfPageWithheldError("ImageLoader: failed to rasterize PDF '" + path + "': " + e.what());
  }
  fail_pdf_source(path, e.what());
}

// An unnamed file in the program's private temporary folder: gone when closed.
int open_spool_file(const std::string& path) {
  const AppPathResult folder = temp_home(product_app_dir_name());
  if (!folder.ok) fail_pdf_source(path, "no temporary folder for its rows: " + folder.error);
  const int fd = ::open(folder.path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    fail_pdf_source(path, "cannot make a temporary file for its rows in " + folder.path + ": " +
                              system_error_text(errno));
  }
  return fd;
}

// The whole of size bytes at offset through pread or pwrite (io), piece after piece.
template <class Io, class Byte>
bool transfer_at(Io io, int fd, Byte* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = io(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool write_at(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  return transfer_at(::pwrite, fd, data, size, offset);
}

bool read_at(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  return transfer_at(::pread, fd, data, size, offset);
}

// The page's info at dpi, the service's failure in the source's words.
PdfPageInfo probe_pdf_page(const std::string& path, std::uint32_t page, PdfRenderService& service,
                           float dpi) {
  PdfPageInfo info;
  try {
    info = service.probe(path, page, dpi);
  } catch (const RipCancelledError&) {
    throw;  // the program is ending: a stop, not a failure of the file
  } catch (const std::exception& e) {
    fail_pdf_render(path, e);
  }
  if (info.pixel_width == 0 || info.pixel_height == 0) {
    throw std::runtime_error("ImageLoader(PDF): renderer produced empty raster geometry");
  }
  return info;
}

// The bands the page is rendered in: rows of each band (the last may have fewer), all of the
// page's when one band holds it.
struct PdfBands {
  PdfBands(const std::string& path, std::uint32_t page, float dpi, PdfRenderUse use,
           const PdfPageInfo& info)
      : path(path),
        page(page),
        dpi(dpi),
        use(use),
        height(info.pixel_height),
        band_rows(static_cast<std::uint32_t>(std::clamp<std::uint64_t>(
            band_bytes.load() / (std::uint64_t{info.pixel_width} * 4), 1, info.pixel_height))),
        whole(band_rows >= height) {}

  std::uint32_t rows_from(std::uint32_t first) const { return std::min(band_rows, height - first); }
  // The request of the band from row first (the whole page when it is one band); identity: the
  // state of the file the first band came from (PdfRenderRequest::file_identity).
  PdfRenderRequest request(std::uint32_t first, const std::string& identity) const {
    PdfRenderRequest request;
    request.path = path;
    request.page_index = page;
    request.dpi = dpi;
    request.use = use;
    request.first_row = whole ? 0 : first;
    request.rows = whole ? 0 : rows_from(first);
    request.file_identity = identity;
    return request;
  }

  const std::string& path;
  std::uint32_t page;
  float dpi;
  PdfRenderUse use;
  std::uint32_t height;
  std::uint32_t band_rows;
  bool whole;
};

class PdfBandRasterSource final : public RasterSourceBase {
 public:
  PdfBandRasterSource(const std::string& path, std::uint32_t page, PdfRenderService& service,
                      float dpi, PdfRenderUse use) {
    const PdfPageInfo info = probe_pdf_page(path, page, service, dpi);
    const PdfBands bands(path, page, dpi, use, info);
    const std::uint32_t band_rows = bands.band_rows;
    const std::uint32_t height = bands.height;
    const bool whole = bands.whole;
    const auto rows_from = [&](std::uint32_t first) { return bands.rows_from(first); };
    const auto render = [&](std::uint32_t first, const std::string& identity) {
      return service.render_page(bands.request(first, identity));
    };
    const auto take = [&path](std::future<PdfRenderResult>& pending) {
      try {
        return pending.get();
      } catch (const RipCancelledError&) {
        throw;  // the program is ending: a stop, not a failure of the file
      } catch (const std::exception& e) {
        fail_pdf_render(path, e);
      }
    };
    // The next band is asked for as soon as the last one has come, so that the worker renders
    // it while this thread converts and keeps the last, instead of the two taking turns. Its
    // request leaves once the last band's worker is free again, and the pool gives it that
    // worker, which has the file open and goes on in a picture where the last band stopped.
    // (Waited for however this ends: the future of std::async joins its thread.)
    std::string identity;  // the state of the file the first band came from
    std::future<PdfRenderResult> pending =
        std::async(std::launch::async, [&] { return render(0, identity); });
    bool transparent = false;
    bool spot_white = false;     // the bands carry the white plate's rows
    bool white_ink = false;      // and some of them hold white ink
    std::string white_ink_spot;  // the page's, from its first band
    std::vector<PdfShortPicture> short_pictures;
    for (std::uint32_t first = 0; first < height; first += band_rows) {
      PdfRenderResult band = take(pending);
      if (first == 0) identity = band.file_identity;
      // Told before the next band is asked for: what the hook does to the file, that band sees.
      if (!whole) note_pdf_band_rendered(path, first);
      const std::uint32_t next = first + band_rows;
      if (!whole && next < height) {
        pending = std::async(std::launch::async,
                             [&render, &identity, next] { return render(next, identity); });
      }
      const std::uint32_t rows = whole ? height : rows_from(first);
      if (band.page.pixel_width != info.pixel_width ||
          band.pixels.size() != std::uint64_t{info.pixel_width} * rows * 4) {
        fail_pdf_source(path, "renderer RGBA buffer size mismatch");
      }
      if (first == 0) {
        spot_white = !band.spot_white_coverage.empty();
        white_ink_spot = band.white_ink_spot;
      }
      if (spot_white != !band.spot_white_coverage.empty()) {
        fail_pdf_source(path, "renderer spot white coverage flag mismatch");
      }
      white_ink = white_ink || pdf_white_plate_holds_ink(band.spot_white_coverage);
      // Each short picture once, from the first band whose rows reach its end.
      for (const PdfShortPicture& picture : band.short_pictures) {
        const bool known =
            std::any_of(short_pictures.begin(), short_pictures.end(),
                        [&](const PdfShortPicture& p) { return p.picture == picture.picture; });
        if (!known) short_pictures.push_back(picture);
      }
      bool band_transparent = false;
      std::vector<std::uint8_t> pixels = pdf_loaded_pixels(band, band_transparent);
      transparent = transparent || band_transparent;
      if (whole) {
        pixels_ = std::move(pixels);
        break;
      }
      if (spool_ < 0) spool_ = open_spool_file(path);
      const std::uint64_t offset =
          std::uint64_t{first} * info.pixel_width * (spot_white ? 5u : 4u);
      if (!write_at(spool_, pixels.data(), pixels.size(), offset)) {
        fail_spool(path, "cannot keep its rows in a temporary file");
      }
    }
    // A page drawn whole carries a White channel when its plate holds white ink; so does a page
    // drawn in bands, when one of them holds some.
    if (!whole && spot_white && !white_ink) {
      drop_spooled_white(path, info.pixel_width, height, band_rows);
      spot_white = false;
    }
    fill_source_names(meta_, path);
    meta_.kind = ImageSourceKind::Pdf;
    meta_.page_index = static_cast<std::int32_t>(info.page_index);
    meta_.page_count = static_cast<std::uint32_t>(std::max(info.page_count, 1));
    meta_.width = info.pixel_width;
    meta_.height = info.pixel_height;
    meta_.dpi_x = info.dpi_x > 0.0f ? info.dpi_x : dpi;
    meta_.dpi_y = info.dpi_y > 0.0f ? info.dpi_y : dpi;
    meta_.channel_count = spot_white ? 5 : 4;
    meta_.is_rgb = 1;
    meta_.has_alpha = transparent || spot_white;
    meta_.channels = rgb_channel_list(meta_.has_alpha, false);
    if (spot_white) meta_.channels.push_back({channel_role::kWhite, "White", 4});
    std::sort(
        short_pictures.begin(), short_pictures.end(),
        [](const PdfShortPicture& a, const PdfShortPicture& b) { return a.picture < b.picture; });
    for (const PdfShortPicture& picture : short_pictures) {
      meta_.warnings.push_back(pdf_short_picture_text(info.page_index, picture));
    }
    if (spot_white && !white_ink_spot.empty()) {
      meta_.notes.push_back(pdf_white_ink_spot_text(white_ink_spot));
    }
    stats_.full_decodes = 1;
  }
  ~PdfBandRasterSource() override {
    if (spool_ >= 0) ::close(spool_);
  }

  bool is_shareable() const override { return true; }
  bool uses_native_rows() const override { return true; }
  bool has_full_image() const override { return false; }
  std::string read_mode() const override {
    return spool_ >= 0 ? "PDF raster rows rendered in bands" : "cached PDF raster row reads";
  }
  std::uint64_t held_bytes() const override { return pixels_.size(); }

 protected:
  bool read_rows_checked(std::uint32_t first_row, std::uint32_t row_count,
                         std::vector<std::uint8_t>& out, std::string* error) override {
    if (spool_ < 0) return copy_rows_from(pixels_, first_row, row_count, out, error);
    out.resize(std::size_t{row_count} * row_stride());
    if (!read_at(spool_, out.data(), out.size(), std::uint64_t{first_row} * row_stride())) {
      return read_failure(error, "PDF raster rows cannot be read back from their temporary file");
    }
    return true;
  }

 private:
  // The page's rows kept as R G B A W, rewritten as R G B A in place, piece after piece (a
  // piece's new place ends before the next piece's old one begins).
  void drop_spooled_white(const std::string& path, std::uint32_t width, std::uint32_t height,
                          std::uint32_t rows_at_once) {
    std::vector<std::uint8_t> piece;
    for (std::uint32_t first = 0; first < height; first += rows_at_once) {
      const std::uint64_t pixels = std::uint64_t{width} * std::min(rows_at_once, height - first);
      const std::uint64_t at = std::uint64_t{first} * width;
      piece.resize(pixels * 5);
      if (!read_at(spool_, piece.data(), piece.size(), at * 5)) {
        fail_spool(path, "cannot read its rows back from their temporary file");
      }
      for (std::uint64_t i = 0; i < pixels; ++i) {
        std::copy(piece.data() + i * 5, piece.data() + i * 5 + 4, piece.data() + i * 4);
      }
      if (!write_at(spool_, piece.data(), pixels * 4, at * 4)) {
        fail_spool(path, "cannot keep its rows in a temporary file");
      }
    }
    if (::ftruncate(spool_, static_cast<off_t>(std::uint64_t{width} * height * 4)) != 0) {
      fail_spool(path, "cannot keep its rows in a temporary file");
    }
  }
  [[noreturn]] void fail_spool(const std::string& path, const std::string& what) {
    const int error = errno;
    ::close(spool_);
    spool_ = -1;
    fail_pdf_source(path, what + ": " + system_error_text(error));
  }

  std::vector<std::uint8_t> pixels_;  // the page of one band
  int spool_ = -1;                    // the rows of a page of several bands
};

}  // namespace

std::shared_ptr<RasterSource> make_pdf_raster_source(const std::string& path, std::uint32_t page,
                                                     PdfRenderService& service, float dpi,
                                                     PdfRenderUse use) {
  return std::make_shared<PdfBandRasterSource>(path, page, service, dpi, use);
}

void check_pdf_raster_source_bands(const std::string& path, std::uint32_t page,
                                   PdfRenderService& service, float dpi, PdfRenderUse use) {
  const PdfPageInfo info = probe_pdf_page(path, page, service, dpi);
  const PdfBands bands(path, page, dpi, use, info);
  for (std::uint32_t first = 0; first < bands.height; first += bands.band_rows) {
    try {
      service.check_page(bands.request(first, {}));
    } catch (const RipCancelledError&) {
      throw;
    } catch (const std::exception& e) {
      fail_pdf_render(path, e);
    }
    if (bands.whole) break;
  }
}

}  // namespace raster_source_detail

void set_pdf_band_bytes(std::uint64_t bytes) {
  raster_source_detail::band_bytes.store(bytes == 0 ? raster_source_detail::kPdfBandBytes : bytes);
}

}  // namespace ryn
