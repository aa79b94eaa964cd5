#include "input/pdf/pdf_render_service.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/ascii.h"
#include "core/log_text.h"
#include "core/logger.h"
#include "core/rip_cancelled_error.h"
#include "core/utf8.h"
#include "input/base/byte_source.h"
#include "input/pdf/pdf_poppler_renderer.h"
#include "input/pdf/pdf_refusal_memory.h"
#include "input/pdf/pdf_render_worker.h"
#include "input/pdf/pdf_spot_white.h"
#include "input/pdf/pdf_worker_pool.h"

namespace ryn {
namespace {

constexpr std::size_t kHeaderProbeBytes = 1024;
// Seconds between 1601-01-01 and 1970-01-01, for file times in 100 ns ticks.
constexpr std::int64_t kEpochDifferenceSeconds = 11644473600LL;

using pdf_detail::PdfRefusalMemory;
using pdf_detail::PdfRefusalScope;
using pdf_detail::PdfWorkerAnswer;
using pdf_detail::PdfWorkerFailure;
using pdf_detail::PdfWorkerLoss;
using pdf_detail::PdfWorkerOp;
using pdf_detail::PdfWorkerOutcome;
using pdf_detail::PdfWorkerPool;
using pdf_detail::PdfWorkerPoolOptions;
using pdf_detail::PdfWorkerRequest;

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

PdfRefusalMemory& refusal_memory() {
  static PdfRefusalMemory memory;
  return memory;
}

struct RequestLog {
  std::set<std::string> logged_selections;
  std::set<std::string> warned_failures;
  std::mutex mutex;
};

RequestLog& request_log() {
  static RequestLog log;
  return log;
}

// A few workers side by side: a big sheet ripping and a preview rendering do not wait for each
// other, and a small machine is not swamped.
std::size_t worker_count() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores / 2, 3, 4);
}

PdfWorkerPool& worker_pool() {
  static PdfWorkerPool pool([] {
    PdfWorkerPoolOptions options;
    options.command = pdf_detail::pdf_render_worker_command();
    options.max_workers = worker_count();
    return options;
  }());
  return pool;
}

// Whole pages rendered for previews, kept for the other previews of the same page: a row's
// thumbnail, content box and detail preview ask for its page at the one preview resolution
// within moments of each other, on different threads. The first request renders; one that
// comes while it renders waits for it; the newest few renders are kept. A failed render is not
// kept (the memory of refusals answers for it).
class PreviewRenders {
 public:
  template <class Render>
  PdfRenderResult get(const std::string& key, Render render) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->key != key) continue;
      std::shared_future<std::shared_ptr<const PdfRenderResult>> pending = it->result;
      entries_.splice(entries_.end(), entries_, it);  // the newest
      lock.unlock();
      return *pending.get();  // rethrows the failure of the render it waited for
    }
    std::promise<std::shared_ptr<const PdfRenderResult>> promise;
    entries_.push_back({key, promise.get_future().share()});
    lock.unlock();
    try {
      auto result = std::make_shared<const PdfRenderResult>(render());
      promise.set_value(result);
      keep_newest();
      return *result;
    } catch (...) {
      promise.set_exception(std::current_exception());
      std::lock_guard<std::mutex> relock(mutex_);
      entries_.remove_if([&](const Entry& entry) { return entry.key == key; });
      throw;
    }
  }

 private:
  // Four previews of 2 megapixels: 32 MB of pixels.
  static constexpr std::size_t kKept = 4;

  struct Entry {
    std::string key;
    std::shared_future<std::shared_ptr<const PdfRenderResult>> result;
  };

  void keep_newest() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); entries_.size() > kKept && it != entries_.end();) {
      // A render still running is never dropped: its waiters hold its future.
      if (it->result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mutex_;
  std::list<Entry> entries_;  // oldest first
};

PreviewRenders& preview_renders() {
  static PreviewRenders renders;
  return renders;
}

std::atomic<std::uint64_t>& renders_run() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

std::atomic<bool>& program_ending() {
  static std::atomic<bool> ending{false};
  return ending;
}

PdfRefusalScope scope_of(PdfRenderUse use) {
  return use == PdfRenderUse::preview ? PdfRefusalScope::preview : PdfRefusalScope::rip;
}

// Probes need no limits but the page's own soundness: what refuses the page as such (it cannot
// be opened or measured) refuses them; a renderer that crashed drawing the page does not (the
// page is still measured, and its file's pages counted).
constexpr PdfRefusalScope kProbeScope = PdfRefusalScope::page;

// A refusal in the budget's words depends on the limits of the use that met it; any other
// failure is the page's own, for every request of the page.
PdfRefusalScope refusal_scope(const std::string& text, PdfRefusalScope use_scope) {
  return text.find(" is refused: ") != std::string::npos ? use_scope : kProbeScope;
}

// Whether the file ends as a whole PDF does: its last kilobyte holds the end-of-file marker
// "%%EOF". A copy or download that did not finish loses its end first. True when the file cannot
// be read (its reading says why).
bool pdf_ends_whole(const std::string& path) {
  const std::unique_ptr<FileByteSource> file = FileByteSource::open(path);
  if (!file) return true;
  const std::uint64_t size = file->size();
  if (!file->seek(size > kHeaderProbeBytes ? size - kHeaderProbeBytes : 0)) return true;
  char tail[kHeaderProbeBytes];
  return std::string_view(tail, file->read(tail, sizeof tail)).find("%%EOF") != std::string_view::npos;
}

// A document that cannot be opened, counted or paged (Poppler rebuilds what it can of a damaged
// file, and of a file cut short may find no page at all) whose file does not end as a PDF does:
// said as what it is, a file cut short. Any other failure as it is.
std::string said_of_the_file(const std::string& path, const std::string& text) {
  bool unopened = false;
  for (const char* failure : {"failed to load PDF '", "PDF has no pages", "failed to load page ", " is out of range for "}) {
    unopened = unopened || text.find(failure) != std::string::npos;
  }
  if (!unopened || pdf_ends_whole(path)) return text;
  return "PdfRenderer(Poppler): PDF file is cut short: it ends before its end-of-file marker (%%EOF): " + path;
}

template <class Body>
auto run_request(const char* operation, const std::string& path, std::uint32_t page, float dpi,
                 PdfRefusalScope scope, Body body) {
  check_request(path, dpi);
  if (program_ending().load()) {
    throw RipCancelledError(std::string("PdfRenderer(Poppler): ") + operation + " of '" + path +
                            "' refused: the program is ending");
  }
  const std::string key = pdf_file_key(path);
  const pdf_detail::PdfRendererRuntime& runtime = pdf_detail::pdf_renderer_runtime();
  if (!runtime.available) {
    fail(std::string("PdfRenderer(Poppler): Poppler is required but unavailable for ") + operation +
         " '" + path + "': " + runtime.load_error);
  }
  if (const auto refused = refusal_memory().find(key, page, scope)) {
    // Found by this run, the refusal reads as it read then; one the program found when it ran
    // before says so (pdf_refusal_memory.h).
    const std::string text = std::string("PdfRenderer(Poppler): previous Poppler ") + operation +
                             " failed for '" + path + "'" +
                             (refused->earlier_start ? kPdfRefusedAtAnEarlierStart : "") +
                             "; no other PDF renderer is used: " + refused->text;
    // Refused by the preview's limits only: the RIP still tries it.
    if (refused->scope == PdfRefusalScope::preview) throw PdfPageWithheldError(text);
    fail(text);
  }
  RequestLog& log = request_log();
  bool first_selection = false;
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    first_selection =
        log.logged_selections.insert(std::string(operation) + "|PDFium|" + key).second;
  }
  if (first_selection) {
    Logger::debug("PdfRenderer: selected Poppler for ", operation, " '", path, "'");
  }
  const auto remember = [&](const std::string& text, PdfRefusalScope refused_scope, bool lasting) {
    refusal_memory().remember(key, page, refused_scope, text, lasting);
    bool first_warning = false;
    {
      std::lock_guard<std::mutex> lock(log.mutex);
      first_warning = log.warned_failures.insert(key).second;
    }
    // For support: the operator reads the file's fault where the file is listed, once.
    if (first_warning) {
      Logger::debug("PdfRenderer: Poppler ", operation, " failed for '", path,
                    "'; no other PDF renderer is used: ", text);
    }
  };
  try {
    return body();
  } catch (const PdfWorkerFailure& e) {
    switch (e.loss()) {
      case PdfWorkerLoss::stopped:
        // A stop the program asked for: its callers end as they end when cancelled.
        throw RipCancelledError(e.what());
      case PdfWorkerLoss::no_start:
        throw;  // a program that cannot start workers: not the file's fault
      case PdfWorkerLoss::killed:
        // Ended from outside, twice: said, never remembered (the file did nothing).
        Logger::warn("PdfRenderer: ", e.what(), ": '", path, "'");
        throw PdfPageWithheldError(e.what());
      case PdfWorkerLoss::time:
      case PdfWorkerLoss::memory:
        // A count or measure of pages runs under the preview's limits: what it cannot do
        // within them says nothing of the RIP's, whose limits are larger.
        remember(e.what(), scope == kProbeScope ? PdfRefusalScope::preview : scope, true);
        if (scope == PdfRefusalScope::preview) throw PdfPageWithheldError(e.what());
        throw;
      case PdfWorkerLoss::crashed:
      case PdfWorkerLoss::stalled:
      case PdfWorkerLoss::ended:
        remember(e.what(), scope == kProbeScope ? kProbeScope : PdfRefusalScope::render, true);
        throw;
    }
    throw;
  } catch (const PdfBytesUnreadable&) {
    throw;
  } catch (const std::exception& e) {
    // A page too large for one raster at the resolution asked ("lower DPI") is not refused as
    // such: it renders at a lower one, and in bands at any.
    if (std::string_view(e.what()).find("; lower DPI") != std::string_view::npos) throw;
    const std::string text = said_of_the_file(path, e.what());
    const PdfRefusalScope refused_scope = refusal_scope(text, scope);
    remember(text, refused_scope, false);
    if (refused_scope == PdfRefusalScope::preview) throw PdfPageWithheldError(text);
    if (text != e.what()) fail(text);
    throw;
  }
}

// The worker's answer, or its failure in its own words.
PdfWorkerAnswer worker_answer(PdfWorkerRequest request, PdfRenderUse use) {
  const PdfUseLimits limits = pdf_use_limits(use);
  request.cpu_seconds = limits.cpu_seconds;
  request.cpu_seconds_per_megapixel = limits.cpu_seconds_per_megapixel;
  request.memory_bytes = limits.memory_bytes;
  PdfWorkerAnswer answer = worker_pool().run(request);
  switch (answer.outcome) {
    case PdfWorkerOutcome::ok:
      return answer;
    case PdfWorkerOutcome::unreadable:
      throw PdfBytesUnreadable(answer.error);
    case PdfWorkerOutcome::memory:
      throw PdfWorkerFailure(PdfWorkerLoss::memory, answer.error);
    case PdfWorkerOutcome::failed:
      break;
  }
  fail(answer.error);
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
  return run_request("probe", path, page_index, dpi, kProbeScope, [&] {
    PdfWorkerRequest request;
    request.op = PdfWorkerOp::probe;
    request.path = path;
    request.page_index = page_index;
    request.dpi = dpi;
    // Opening and measuring a page is cheap: the preview's limits are plenty.
    return worker_answer(request, PdfRenderUse::preview).result.page;
  });
}

PdfRenderResult DefaultPdfRenderService::render(const std::string& path, std::uint32_t page_index,
                                                float dpi) {
  PdfRenderRequest request;
  request.path = path;
  request.page_index = page_index;
  request.dpi = dpi;
  return render_page(request);
}

PdfRenderResult DefaultPdfRenderService::render_page(const PdfRenderRequest& request) {
  if (request.use == PdfRenderUse::preview && request.rows == 0 && request.first_row == 0) {
    check_request(request.path, request.dpi);
    char dpi[32];
    const auto end = std::to_chars(dpi, dpi + sizeof(dpi), request.dpi).ptr;
    const std::string key = pdf_file_key(request.path) + "|" + std::to_string(request.page_index) +
                            "|" + std::string(dpi, end);
    return preview_renders().get(key, [&] { return render_in_worker(request); });
  }
  return render_in_worker(request);
}

namespace {

// The worker's request for a render request's page (or band), to render it or to check it.
PdfWorkerRequest worker_request(const PdfRenderRequest& request, PdfWorkerOp op) {
  PdfWorkerRequest work;
  work.op = op;
  work.path = request.path;
  work.page_index = request.page_index;
  work.dpi = request.dpi;
  work.band = {request.first_row, request.rows};
  work.file_identity = request.file_identity;
  return work;
}

}  // namespace

PdfRenderResult DefaultPdfRenderService::render_in_worker(const PdfRenderRequest& request) {
  const PdfRefusalScope scope = scope_of(request.use);
  return run_request("render", request.path, request.page_index, request.dpi, scope, [&] {
    PdfRenderResult result =
        worker_answer(worker_request(request, PdfWorkerOp::render), request.use).result;
    renders_run().fetch_add(1);
    const PdfPageInfo& page = result.page;
    const std::uint64_t rows =
        request.rows == 0
            ? page.pixel_height
            : std::min<std::uint64_t>(request.rows, page.pixel_height - std::min(
                                                                          page.pixel_height,
                                                                          request.first_row));
    const std::uint64_t pixels = static_cast<std::uint64_t>(page.pixel_width) * rows;
    const auto plane_fits = [&](const std::vector<std::uint8_t>& plane) {
      return plane.empty() || plane.size() == pixels;
    };
    if (result.pixels.size() != pixels * 4 || !plane_fits(result.spot_white_coverage) ||
        !plane_fits(result.process_alpha) || !plane_fits(result.process_alpha_mask)) {
      fail("PdfRenderer(Poppler): the PDF renderer answered with pixels of the wrong size for "
           "page " + std::to_string(request.page_index + 1) + ": " + request.path);
    }
    return result;
  });
}

PdfPageInfo DefaultPdfRenderService::check_page(const PdfRenderRequest& request) {
  // A check is refused, and remembered, as the render it stands for.
  return run_request("render", request.path, request.page_index, request.dpi,
                     scope_of(request.use), [&] {
                       return worker_answer(worker_request(request, PdfWorkerOp::check),
                                            request.use)
                           .result.page;
                     });
}

PdfPageInfo PdfRenderService::check_page(const PdfRenderRequest& request) {
  return probe(request.path, request.page_index, request.dpi);
}

PdfRenderResult PdfRenderService::render_page(const PdfRenderRequest& request) {
  PdfRenderResult result = render(request.path, request.page_index, request.dpi);
  if (request.rows == 0) return result;
  const std::uint64_t width = result.page.pixel_width;
  const std::uint64_t height = result.page.pixel_height;
  if (request.first_row >= height) {
    fail("PdfRenderer(Poppler): rows from " + std::to_string(request.first_row) +
         " are outside PDF page " + std::to_string(request.page_index + 1) + " of " +
         std::to_string(height) + " rows: " + request.path);
  }
  const std::uint64_t rows = std::min<std::uint64_t>(request.rows, height - request.first_row);
  const auto cut = [&](std::vector<std::uint8_t>& plane, std::uint64_t bytes_per_pixel) {
    if (plane.empty() || plane.size() != width * height * bytes_per_pixel) return;
    const auto begin = plane.begin() + static_cast<std::ptrdiff_t>(
                                           request.first_row * width * bytes_per_pixel);
    plane = std::vector<std::uint8_t>(
        begin, begin + static_cast<std::ptrdiff_t>(rows * width * bytes_per_pixel));
  };
  cut(result.pixels, 4);
  cut(result.spot_white_coverage, 1);
  cut(result.process_alpha, 1);
  cut(result.process_alpha_mask, 1);
  return result;
}

std::string pdf_short_picture_text(std::uint32_t page_index, const PdfShortPicture& picture) {
  std::string text = "picture " + std::to_string(picture.picture) + " on page " +
                     std::to_string(page_index + 1) + " (" + std::to_string(picture.width) + " x " +
                     std::to_string(picture.height) + " pixels) ends early: ";
  if (picture.rows_given == 0) return text + "its data gives none of its rows, and it prints blank";
  return text + "its data gives rows 1 to " + std::to_string(picture.rows_given) + ", and rows " +
         std::to_string(picture.rows_given + 1) + " to " + std::to_string(picture.height) +
         " print blank";
}

bool pdf_white_plate_holds_ink(const std::vector<std::uint8_t>& coverage) {
  // Or-ed rather than searched, so that the loop vectorises.
  unsigned any = 0;
  for (const std::uint8_t v : coverage) any |= v;
  return any != 0;
}

std::string pdf_white_ink_spot_text(const std::string& spot) {
  // A name from the file: shown as valid UTF-8 on one line, and not without end.
  constexpr std::size_t kMostNameBytes = 100;
  return "the spot colour \"" + escape_for_log(repair_utf8(utf8_truncate(spot, kMostNameBytes))) +
         "\" prints as the white ink, not in a colour of its own: it is the only spot colour of "
         "its page, and its name is one a white spot is given";
}

float pdf_preview_dpi(const PdfPageInfo& page, float print_dpi) {
  const double width_points = page.width_inches * 72.0;
  const double height_points = page.height_inches * 72.0;
  const auto pixels = [&](float dpi) {
    return std::uint64_t{pdf_pixels_for_points(width_points, dpi, "width")} *
           pdf_pixels_for_points(height_points, dpi, "height");
  };
  if (pixels(print_dpi) <= kPdfPreviewMaxPixels) return print_dpi;
  // The scale s whose sides, each rounded up by half a pixel at most, still hold the pixels:
  // (w s + 1/2) (h s + 1/2) = max.
  const double w = width_points * print_dpi / 72.0;
  const double h = height_points * print_dpi / 72.0;
  const double max = static_cast<double>(kPdfPreviewMaxPixels);
  const double half_sum = 0.5 * (w + h);
  const double scale =
      (-half_sum + std::sqrt(half_sum * half_sum - 4.0 * w * h * (0.25 - max))) / (2.0 * w * h);
  float dpi = static_cast<float>(print_dpi * scale);
  while (dpi > 0.0f && pixels(dpi) > kPdfPreviewMaxPixels) dpi = std::nextafter(dpi, 0.0f);
  return dpi;
}

PdfUseLimits pdf_use_limits(PdfRenderUse use) {
  PdfUseLimits limits;
  if (use == PdfRenderUse::preview) {
    // A preview is a few megapixels: a page that needs more than about five seconds or a few
    // hundred megabytes at that size is refused here and left to the RIP's own limits (a
    // 22 x 40 inch sheet of 66,000 transparent paths takes 3.3 s).
    limits.cpu_seconds = 4.0;
    limits.cpu_seconds_per_megapixel = 0.25;
    limits.memory_bytes = 256ULL << 20;
  } else {
    // The page's raster (a band of at most 1 GiB, Splash's and the answer's copies) with its
    // groups, masks and fonts.
    limits.cpu_seconds = 5.0;
    limits.cpu_seconds_per_megapixel = 0.4;
    limits.memory_bytes = 3ULL << 30;
  }
  return limits;
}

void cancel_pdf_renders() {
  program_ending().store(true);
  worker_pool().stop();
}

void end_idle_pdf_workers() { worker_pool().end_idle(); }

void set_pdf_refusal_file(const std::string& path) { refusal_memory().set_file(path); }

namespace {
struct BandHook {
  std::mutex mutex;
  std::function<void(const std::string&, std::uint32_t)> hook;
};
BandHook& band_hook() {
  static BandHook hook;
  return hook;
}
}  // namespace

void set_pdf_band_hook(std::function<void(const std::string& path, std::uint32_t first_row)> hook) {
  std::lock_guard<std::mutex> lock(band_hook().mutex);
  band_hook().hook = std::move(hook);
}

void note_pdf_band_rendered(const std::string& path, std::uint32_t first_row) {
  std::function<void(const std::string&, std::uint32_t)> hook;
  {
    std::lock_guard<std::mutex> lock(band_hook().mutex);
    hook = band_hook().hook;
  }
  if (hook) hook(path, first_row);
}

bool pdf_renderer_stopped_from_outside(std::string_view text) {
  return text.find(kPdfRendererStoppedFromOutside) != std::string_view::npos;
}

std::uint64_t pdf_renders_run() { return renders_run().load(); }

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
