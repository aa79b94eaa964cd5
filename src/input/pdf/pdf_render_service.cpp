#include "input/pdf/pdf_render_service.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include "core/ascii.h"
#include "core/logger.h"
#include "input/base/byte_source.h"
#include "input/pdf/pdf_poppler_renderer.h"
#include "input/pdf/pdf_spot_white.h"

namespace ryn {
namespace {

constexpr std::size_t kHeaderProbeBytes = 1024;
// Seconds between 1601-01-01 and 1970-01-01, for file times in 100 ns ticks.
constexpr std::int64_t kEpochDifferenceSeconds = 11644473600LL;

// Reading the file failed for a reason other than its size. Such a failure is not remembered:
// the file may become readable, and the next request tries again.
class PdfBytesUnreadable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// The checks that run before any renderer work; their failures are never remembered.
void check_request(const std::string& path, float dpi) {
  const std::size_t dot = path.rfind('.');
  std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
  ascii_lower_in_place(extension);
  if (extension != "pdf") fail("PdfRenderer: expected a .pdf file: " + path);
  if (!std::isfinite(dpi) || !(dpi > 0.0f))
    fail("PdfRenderer: dpi must be a positive finite value");

  const std::filesystem::path fs_path = std::filesystem::u8path(path);
  std::error_code ec;
  if (std::filesystem::is_regular_file(fs_path, ec) && !ec) {
    const std::uintmax_t size = std::filesystem::file_size(fs_path, ec);
    if (ec) fail("PdfRenderer: cannot inspect PDF file size before render: " + path);
    if (size > kPdfRenderFileCap) fail("PdfRenderer: PDF file exceeds 512 MiB safety cap: " + path);
  }

  // Opened without waiting (a named pipe would block an ordinary open until a writer came)
  // and only when it is a regular file.
  std::string reason;
  const std::unique_ptr<FileByteSource> file = FileByteSource::open(path, &reason);
  if (!file) {
    if (reason == kNotARegularFile) {
      fail("PdfRenderer: cannot open PDF file: " + path + ": " + kNotARegularFile);
    }
    return;  // the read in the locked work reports it
  }
  char head[kHeaderProbeBytes];
  const std::string_view bytes(head, file->read(head, sizeof(head)));
  if (bytes.find("%PDF-") == std::string_view::npos) {
    fail("PdfRenderer: file is not a valid PDF or is corrupted (missing %PDF header): " + path);
  }
}

// The whole file within the 512 MiB cap.
std::string read_pdf_bytes(const std::string& path) {
  std::string message =
      "PdfRenderer(Poppler): failed to read PDF bytes or file exceeds 512 MiB cap: " + path;
  std::string reason;
  auto bytes = read_file_bytes_capped(path, kPdfRenderFileCap, &reason);
  if (bytes) return std::move(*bytes);
  if (!reason.empty()) message += ": " + reason;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(std::filesystem::u8path(path), ec);
  if (!ec && size > kPdfRenderFileCap) fail(message);
  throw PdfBytesUnreadable(message);
}

struct PdfRenderFailureMemory {
  // File key to the text of its first failure, repeated when the file is refused again: a
  // refused page says why on every request (the preview, the crop probe and the RIP each ask).
  std::map<std::string, std::string> failed_keys;
  std::set<std::string> logged_selections;
  std::set<std::string> warned_failures;
  std::mutex mutex;
};

PdfRenderFailureMemory& failure_memory() {
  static PdfRenderFailureMemory memory;
  return memory;
}

// Every renderer call of the process, from reading the bytes to closing the document.
std::mutex& renderer_mutex() {
  static std::mutex mutex;
  return mutex;
}

template <class Body>
auto run_request(const char* operation, const std::string& path, float dpi, Body body) {
  check_request(path, dpi);
  if (pdf_detail::pdf_rendering_cancelled()) {
    fail(std::string("PdfRenderer(Poppler): ") + operation + " of '" + path +
         "' refused: the program is ending");
  }
  const std::string key = pdf_file_key(path);
  const pdf_detail::PdfRendererRuntime& runtime = pdf_detail::pdf_renderer_runtime();
  if (!runtime.available) {
    fail(std::string("PdfRenderer(Poppler): Poppler is required but unavailable for ") + operation +
         " '" + path + "': " + runtime.load_error);
  }
  PdfRenderFailureMemory& memory = failure_memory();
  bool first_selection = false;
  {
    std::lock_guard<std::mutex> lock(memory.mutex);
    const auto failed = memory.failed_keys.find(key);
    if (failed != memory.failed_keys.end()) {
      fail(std::string("PdfRenderer(Poppler): previous Poppler ") + operation + " failed for '" +
           path + "'; no other PDF renderer is used: " + failed->second);
    }
    first_selection =
        memory.logged_selections.insert(std::string(operation) + "|PDFium|" + key).second;
  }
  if (first_selection) {
    Logger::debug("PdfRenderer: selected Poppler for ", operation, " '", path, "'");
  }
  try {
    std::lock_guard<std::mutex> lock(renderer_mutex());
    const std::string bytes = read_pdf_bytes(path);
    return body(std::string_view(bytes));
  } catch (const PdfBytesUnreadable&) {
    throw;
  } catch (const std::exception& e) {
    bool first_warning = false;
    {
      std::lock_guard<std::mutex> lock(memory.mutex);
      memory.failed_keys.emplace(key, e.what());
      first_warning = memory.warned_failures.insert(key).second;
    }
    if (first_warning) {
      Logger::warn("PdfRenderer: Poppler ", operation, " failed for '", path,
                   "'; no other PDF renderer is used: ", e.what());
    }
    throw;
  }
}

}  // namespace

std::string pdfium_error_text(long code) {
  switch (code) {
    case 0:
      return "success";
    case 1:
      return "unknown error";
    case 2:
      return "file access error";
    case 3:
      return "file format error";
    case 4:
      return "password required or incorrect password";
    case 5:
      return "security error";
    case 6:
      return "page error";
    default:
      return "error " + std::to_string(code);
  }
}

std::uint32_t pdf_pixels_for_points(double points, float dpi, const char* side) {
  if (!std::isfinite(points) || !(points > 0.0)) {
    fail(std::string("PdfRenderer(Poppler): invalid PDF page ") + side + " in points");
  }
  const double pixels = std::round(static_cast<double>(dpi) * points / 72.0);
  if (!std::isfinite(pixels) || pixels > 4294967295.0) {
    fail(std::string("PdfRenderer(Poppler): requested PDF render ") + side +
         " is too large; lower DPI or use a smaller page");
  }
  return pixels < 1.0 ? 1u : static_cast<std::uint32_t>(pixels);
}

std::string pdf_file_key(const std::string& path) {
  try {
    const std::filesystem::path fs_path = std::filesystem::u8path(path);
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(fs_path, ec);
    if (ec) canonical = std::filesystem::absolute(fs_path, ec);
    const std::string name = ec ? path : canonical.string();
    std::uint64_t size = 0;
    std::int64_t ticks = 0;
    struct stat st {};
    if (::stat(fs_path.c_str(), &st) == 0) {
      size = static_cast<std::uint64_t>(st.st_size);
      ticks =
          (static_cast<std::int64_t>(st.st_mtim.tv_sec) + kEpochDifferenceSeconds) * 10000000LL +
          st.st_mtim.tv_nsec / 100;
    }
    return name + "|" + std::to_string(size) + "|" + std::to_string(ticks);
  } catch (...) {
    return path;
  }
}

std::string pdf_spot_white_degraded_warning(const std::string& status) {
  return std::string(kPdfSpotWhiteDegradedToken) +
         ": PDF spot-white/prepress extraction is unsupported or ambiguous for this file. "
         "Processing as flat raster PDF using rendered alpha. This is not PDF separation "
         "extraction. Status: " +
         (status.empty() ? std::string("unknown") : status);
}

PdfRenderStatus DefaultPdfRenderService::status() {
  const pdf_detail::PdfRendererRuntime& runtime = pdf_detail::pdf_renderer_runtime();
  PdfRenderStatus s;
  s.available = runtime.available;
  s.renderer_available = runtime.available;
  s.message = runtime.available
                  ? "PDF renderer: Poppler is available."
                  : "PDF renderer: Poppler is unavailable: " +
                        runtime.load_error;
  return s;
}

PdfPageInfo DefaultPdfRenderService::probe(const std::string& path, std::uint32_t page_index,
                                           float dpi) {
  return run_request("probe", path, dpi, [&](std::string_view bytes) {
    return pdf_detail::poppler_probe_page(path, bytes, page_index, dpi);
  });
}

PdfRenderResult DefaultPdfRenderService::render(const std::string& path, std::uint32_t page_index,
                                                float dpi) {
  return run_request("render", path, dpi, [&](std::string_view bytes) {
    return pdf_detail::poppler_render_page(path, bytes, page_index, dpi);
  });
}

void cancel_pdf_renders() { pdf_detail::cancel_pdf_rendering(); }

PdfRenderService& pdf_render_service() {
  static DefaultPdfRenderService service;
  return service;
}

PdfRenderStatus UnavailablePdfRenderService::status() {
  PdfRenderStatus s;
  s.message = "PDF renderer: Poppler is unavailable: " + load_error_;
  return s;
}

PdfPageInfo UnavailablePdfRenderService::probe(const std::string& path, std::uint32_t, float dpi) {
  check_request(path, dpi);
  fail("PdfRenderer(Poppler): Poppler is required but unavailable for probe '" + path +
       "': " + load_error_);
}

PdfRenderResult UnavailablePdfRenderService::render(const std::string& path, std::uint32_t,
                                                    float dpi) {
  check_request(path, dpi);
  fail("PdfRenderer(Poppler): Poppler is required but unavailable for render '" + path +
       "': " + load_error_);
}

}  // namespace ryn
