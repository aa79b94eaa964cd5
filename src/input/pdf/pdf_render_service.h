#pragma once

// The PDF render service: one page of a PDF file (or a band of its rows) to 8-bit straight RGBA
// with a transparent background, plus the spot-white planes the extractor finds on the same
// page. All rendering of the process goes through one instance (`pdf_render_service()`).
// Callers: the image loader, the PDF raster sources and the metadata probe, from any thread.
//
// Pages are rendered in worker processes of the program's own (pdf_render_worker.h), a few side
// by side, each under operating-system limits on memory and processor time: a page that
// crashes the renderer or runs out of its limits is refused in words naming the page and the
// cause, and the program goes on. Each use has its limits: the preview's are small (it renders
// at the size it shows), the RIP's larger.
//
// The renderer is Poppler (Splash output with its separate alpha plane); no renderer type
// appears in this header. Failure texts keep the product's established "PdfRenderer(Poppler): "
// prefix and error wording, which callers and logs match on.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ryn {

struct PdfRenderStatus {
  bool available = false;
  bool renderer_available = false;
  std::string backend = "pdfium";
  std::string message;
  std::int32_t backend_kind = 2;
};

struct PdfPageInfo {
  std::int32_t page_count = 0;
  std::uint32_t page_index = 0;
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
  float dpi_x = 0.0f;
  float dpi_y = 0.0f;
  float width_inches = 0.0f;
  float height_inches = 0.0f;
  bool spot_white_candidate = false;
};

// A picture of a page whose data ends before its last row: its rows from rows_given on print
// blank (nothing is drawn where the data gives nothing).
struct PdfShortPicture {
  std::uint32_t picture = 0;  // the page's picture it is, from 1, in the order the page draws them
  std::uint32_t width = 0;    // its pixels
  std::uint32_t height = 0;
  std::uint32_t rows_given = 0;
};
// A render tells at most this many.
inline constexpr std::size_t kPdfMostShortPictures = 1000;
// What prints of a short picture, in the operator's words: "picture 2 on page 1 (660 x 900
// pixels) ends early: its data gives rows 1 to 400, and rows 401 to 900 print blank".
std::string pdf_short_picture_text(std::uint32_t page_index, const PdfShortPicture& picture);

// What the program says of a page whose white ink comes from a spot colour not named as the white
// ink is (White, White Ink, Spot White) but as white spots often are (Spot_1, White 2): "the spot
// colour \"Spot_1\" prints as the white ink, not in a colour of its own: it is the only spot
// colour of its page, and its name is one a white spot is given".
std::string pdf_white_ink_spot_text(const std::string& spot);

struct PdfRenderResult {
  PdfPageInfo page;
  std::vector<std::uint8_t> pixels;               // pixel_width x pixel_height x 4, R G B A
  std::vector<std::uint8_t> spot_white_coverage;  // one byte per pixel or empty
  std::vector<std::uint8_t> process_alpha;        // one byte per pixel or empty
  std::vector<std::uint8_t> process_alpha_mask;   // one byte per pixel or empty
  bool has_transparency = false;
  bool spot_white_present = false;
  bool extraction_attempted = false;
  bool partial_parser = false;
  std::string extraction_status;
  // The spot colour taken as the white ink though it is not named as the white ink is (the page's
  // lone separation, named as a white spot often is), when the coverage came from it; else empty.
  std::string white_ink_spot;
  // The state of the file the pixels come from (device, inode, size, write time): the further
  // bands of a page ask for the same (PdfRenderRequest::file_identity).
  std::string file_identity;
  // The pictures the render found short (of a band: those its rows reach the end of).
  std::vector<PdfShortPicture> short_pictures;
};

// What a render is for: its limits follow.
enum class PdfRenderUse : std::uint8_t {
  preview = 0,  // previews and thumbnails, rendered at the size shown
  rip = 1,      // the RIP, the loader and contours, at the print resolution
};

// A page the service did not render for the use that asked, though the page itself may well
// render: refused by the preview's own limits (the RIP's are larger and still try it), or lost
// with a renderer that was stopped from outside (by another program, or by the system when its
// memory ran short), which is not the file's doing and is not remembered. The text is the
// refusal's words. Callers that wrap the text keep the type.
class PdfPageWithheldError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The words of a request lost with a renderer stopped from outside, and whether a failure's text
// (however its callers wrapped it) is such a loss: the file did nothing, and a fresh renderer may
// well read it.
inline constexpr const char* kPdfRendererStoppedFromOutside =
    "the PDF renderer was stopped from outside";
bool pdf_renderer_stopped_from_outside(std::string_view text);

// The most pixels a PDF page is rendered with for a preview, a thumbnail or a content box: a
// preview is shown a few hundred pixels wide, and a page of any size costs little at this size.
inline constexpr std::uint64_t kPdfPreviewMaxPixels = 2000000;

struct PdfRenderRequest {
  std::string path;
  std::uint32_t page_index = 0;
  float dpi = 300.0f;
  PdfRenderUse use = PdfRenderUse::rip;
  // Rows first_row .. first_row + rows - 1 of the page at dpi (every column); rows 0: the
  // whole page. The answer's page info still describes the whole page.
  std::uint32_t first_row = 0;
  std::uint32_t rows = 0;
  // Non-empty: the rows must come from this state of the file (the file_identity of the page's
  // first band), else the render fails in words and is not remembered: a file replaced while
  // its bands are read would otherwise give rows of both.
  std::string file_identity;
};

// The one resolution every preview of a PDF page renders it at (its thumbnail, its detail
// preview and its content box each sample what they show from it), so that the service renders
// the page once for them all: print_dpi, lowered until the page has at most
// kPdfPreviewMaxPixels. Only the page's size in inches is read.
float pdf_preview_dpi(const PdfPageInfo& page, float print_dpi);

class PdfRenderService {
 public:
  virtual ~PdfRenderService() = default;
  // Never throws for an unavailable renderer.
  virtual PdfRenderStatus status() = 0;
  // Throw std::runtime_error (or pass other std::exception types through) on failure.
  virtual PdfPageInfo probe(const std::string& path, std::uint32_t page_index, float dpi) = 0;
  // The whole page for the RIP's use.
  virtual PdfRenderResult render(const std::string& path, std::uint32_t page_index, float dpi) = 0;
  // Any use, any rows. By default the whole page from render(), cut to the rows asked.
  virtual PdfRenderResult render_page(const PdfRenderRequest& request);
  // What render_page of the request meets before it draws a pixel, found without drawing: the
  // page's objects and content counted against the use's limits (PdfRenderBudget), in the
  // render's own measuring pass. Throws the refusal the render would meet, in its words, and
  // remembers it as the render would; otherwise the page's info. By default a probe.
  virtual PdfPageInfo check_page(const PdfRenderRequest& request);
};

// The service of the process: checks each request, remembers refused file states (for the
// scope of their limits), and hands the work to the worker processes. A whole page rendered for
// a preview is kept (the last few) for the other previews of the page, which come close
// together: a second request for it while it renders waits for that render.
class DefaultPdfRenderService final : public PdfRenderService {
 public:
  PdfRenderStatus status() override;
  PdfPageInfo probe(const std::string& path, std::uint32_t page_index, float dpi) override;
  PdfRenderResult render(const std::string& path, std::uint32_t page_index, float dpi) override;
  PdfRenderResult render_page(const PdfRenderRequest& request) override;
  PdfPageInfo check_page(const PdfRenderRequest& request) override;

 private:
  PdfRenderResult render_in_worker(const PdfRenderRequest& request);
};

// The process-wide service, created on first use (thread-safe).
PdfRenderService& pdf_render_service();

// For a program that is ending: every worker is killed at once, the renders running end with
// "rendering was stopped because the program is ending" and every later render and probe at
// once, as a RipCancelledError (a stop asked for: not remembered, not a failure of the file).
// Cannot be undone.
void cancel_pdf_renders();

// Ends the worker processes that wait idle (with the documents they keep open): the next
// renders start fresh workers, which take the process's resource limits of that moment.
void end_idle_pdf_workers();

// Test seam: called after each band of a page rendered in bands (path, first row of the band).
// An empty function removes the hook.
void set_pdf_band_hook(std::function<void(const std::string& path, std::uint32_t first_row)> hook);
// Calls the hook, if any.
void note_pdf_band_rendered(const std::string& path, std::uint32_t first_row);

// Page renders (whole pages or bands) the worker processes answered for this process: for
// tests and benchmarks.
std::uint64_t pdf_renders_run();

// The file where refusals that cost dearly to find again (a crash of the renderer, an
// operating-system limit) are kept across starts, so that the next start refuses such a file
// without rendering it again; read at once. Empty (the default): kept for this run only.
void set_pdf_refusal_file(const std::string& path);

// The limits of one use: the page's processor-time budget (PdfRenderBudget's figures) and the
// memory a worker may take for it.
struct PdfUseLimits {
  double cpu_seconds = 5.0;
  double cpu_seconds_per_megapixel = 0.4;
  std::uint64_t memory_bytes = 0;
};
PdfUseLimits pdf_use_limits(PdfRenderUse use);

// One state of a file: canonical path "|" size "|" last write time in 100 ns ticks since
// 1601-01-01 (0 and 0 when the file cannot be inspected).
std::string pdf_file_key(const std::string& path);

// Text of a renderer error code: 0 "success", 1 "unknown error", 2 "file access error",
// 3 "file format error", 4 "password required or incorrect password", 5 "security error",
// 6 "page error", otherwise "error N".
std::string pdfium_error_text(long code);

// Pixels of one page side: round(dpi x points / 72) half away from zero, at least 1. Throws the
// render service's messages for a side that is not positive and finite or too large.
std::uint32_t pdf_pixels_for_points(double points, float dpi, const char* side);

inline constexpr const char* kPdfSpotWhiteDegradedToken = "PDF_SPOT_WHITE_DEGRADED_TO_RASTER_ALPHA";

// The extraction status of a page drawn with its white ink on a plate of its own (it paints in a
// colorant taken as the white ink), and of one whose drawing holds none of it (the white is
// hidden, or painted at tint 0): nothing was left out or guessed.
inline constexpr const char* kPdfWhitePlateStatus = "drew the spot-white plate with the page";
inline constexpr const char* kPdfWhitePlateEmptyStatus =
    "drew the spot-white plate with the page; it holds no white ink";

// Whether a white plate (a page's, or a band's rows of it) holds white ink: some pixel of it is
// not 0. A page drawn with its white on a plate carries a White channel when its plate does,
// whether it is drawn whole or in bands: a white that prints nowhere (hidden, outside the crop
// box, at tint 0) is no white ink, and the page's white is generated as for a page without one.
bool pdf_white_plate_holds_ink(const std::vector<std::uint8_t>& coverage);

// What a refusal the program found when it ran before (set_pdf_refusal_file) carries after the
// path in "previous Poppler render failed for '<path>'".
inline constexpr const char* kPdfRefusedAtAnEarlierStart = " at an earlier start";

// The warning the image loader attaches to a page that looked like it carried a white spot
// colour but gave no usable mask.
std::string pdf_spot_white_degraded_warning(const std::string& status);

// A service whose renderer is missing: status says why, every probe and render throws. Used
// where no renderer may be touched and to exercise the callers' "renderer unavailable" paths.
class UnavailablePdfRenderService final : public PdfRenderService {
 public:
  explicit UnavailablePdfRenderService(std::string load_error = "pdfium.dll is unavailable")
      : load_error_(std::move(load_error)) {}
  PdfRenderStatus status() override;
  PdfPageInfo probe(const std::string& path, std::uint32_t page_index, float dpi) override;
  PdfRenderResult render(const std::string& path, std::uint32_t page_index, float dpi) override;

 private:
  std::string load_error_;
};

}  // namespace ryn
