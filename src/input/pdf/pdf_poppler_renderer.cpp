#include "input/pdf/pdf_poppler_renderer.h"

#include <Catalog.h>
#include <Gfx.h>
#include <GfxState.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <fcntl.h>
#include <splash/Splash.h>
#include <splash/SplashBitmap.h>
#include <splash/SplashPattern.h>
#include <splash/SplashTypes.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/pdf/pdf_image_parts.h"
#include "input/pdf/pdf_image_rows.h"
#include "input/pdf/pdf_jpx_alpha.h"
#include "input/pdf/pdf_page_tally.h"
#include "input/pdf/pdf_spot_drawing.h"
#include "input/pdf/pdf_spot_white.h"

// The sanitizers reserve terabytes of address space for their shadow memory.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QELVO_PDF_ADDRESS_SANITIZER 1
#endif
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(thread_sanitizer)
#define QELVO_PDF_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QELVO_PDF_ADDRESS_SANITIZER 1
#define QELVO_PDF_SANITIZED 1
#endif
#if defined(QELVO_PDF_ADDRESS_SANITIZER)
#include <sanitizer/allocator_interface.h>
#endif

namespace ryn::pdf_detail {
namespace {

constexpr std::uint64_t kMaxPixelCount = 4611686018427387903ULL;  // 2^62 - 1
constexpr std::uint64_t kMaxRgbaBytes = 1073741824ULL;            // 1 GiB
// Splash's RGB8 raster with its separate alpha plane; on plates (DeviceN8), eight plates and
// the alpha plane.
constexpr std::uint64_t kSplashBytesPerPixel = 4;
constexpr std::uint64_t kPlateBytesPerPixel = kPlateBytes + 1;
static_assert(splashMaxColorComps == kPlateBytes, "Splash's DeviceN raster holds the plates");

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

[[noreturn]] void fail_renderer(const std::string& what, long code) {
  fail("PdfRenderer(Poppler): " + what + ": " + pdfium_error_text(code));
}

// Poppler's document error codes in the renderer error codes the messages use.
long error_code_of(int poppler_code) {
  switch (poppler_code) {
    case errNone:
      return 0;
    case errOpenFile:
    case errFileIO:
      return 2;
    case errBadCatalog:
    case errDamaged:
      return 3;
    case errEncrypted:
      return 4;
    case errPermission:
      return 5;
    case errBadPageNum:
      return 6;
    default:
      return 1;
  }
}

// Poppler reports syntax problems of damaged files through a process-wide callback; the
// service reports its own failures, so these are dropped.
void quiet_errors(ErrorCategory, Goffset, const char*) {}

struct OpenPage {
  Page* page = nullptr;
  PdfPageInfo info;
  double width_points = 0.0;  // as displayed (after the page's rotation), in 1/72 inch
  double height_points = 0.0;
  double user_unit = 1.0;  // 1/72 inches a unit of the page's own space
};

// The page's /UserUnit: the size of a unit of its space in 1/72 inch (1 when it names none or
// none that is usable). Poppler reads every page in units of 1/72 inch; a page longer than 200
// inches (the largest box of 14,400 units) is written with a larger unit.
double user_unit_of(XRef* xref, Page& page) {
  const Object dict = xref->fetch(page.getRef());
  if (!dict.isDict()) return 1.0;
  const Object unit = dict.dictLookup("UserUnit");
  if (!unit.isNum()) return 1.0;
  const double value = unit.getNum();
  return std::isfinite(value) && value > 0.0 ? value : 1.0;
}

// The pages of the document's page tree. Poppler's own count believes the /N of a
// linearization dictionary first (a 549-byte file may claim 19,999 pages); the catalog's is the
// page tree's /Count, which Poppler caps at the number of objects (a page the tree does not
// hold fails when it is opened). Walking the tree to check every page would cost a 100,000-page
// book seconds.
int real_page_count(PDFDoc& doc) {
  Catalog* catalog = doc.getCatalog();
  if (catalog == nullptr || !catalog->isOk()) return 0;
  return std::max(catalog->getNumPages(), 0);
}

// The document reads straight from the caller's bytes, which outlive it.
std::unique_ptr<PDFDoc> open_document(std::string_view bytes) {
  pdf_renderer_runtime();  // Poppler's process-wide parameters exist before any document
  auto* stream =
      new MemStream(bytes.data(), 0, static_cast<Goffset>(bytes.size()), Object(objNull));
  return std::make_unique<PDFDoc>(stream);
}

}  // namespace

namespace {

// An image's stream read up to a row, for the next band (PopplerDocument::Impl::kept_image).
struct KeptImage {
  Ref ref = Ref::INVALID();
  int width = 0;
  int bits_per_pixel = 0;
  Object object;  // the image's stream
  KeptRows rows;  // where it was left
  std::uint64_t decoder_bytes = 0;  // what its decoder holds for the whole read
  const char* decoder_kind = "";
};

}  // namespace

struct PopplerDocument::Impl {
  std::string path;
  std::string bytes;  // the document reads from these
  std::unique_ptr<PDFDoc> doc;
  std::optional<bool> spot_white_candidate;
  std::optional<int> page_count;  // real_page_count, once asked for
  // What the spot-white extraction reads of the whole file, once for all its pages.
  std::optional<PdfSpotWhiteFile> spot_white_file;
  // The spot-white planes of the page last extracted, kept for its further bands.
  struct Extraction {
    std::uint32_t page_index = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PdfSpotWhiteExtraction planes;
  };
  std::optional<Extraction> extraction;
  // The image the last band read rows of, with its stream left where the band stopped: the
  // next band goes on from there instead of decoding every row above it again. Declared after
  // the document, whose file it reads, so that it goes first.
  std::optional<KeptImage> kept_image;
};

namespace {

const PdfSpotWhiteFile& spot_white_file_of(PopplerDocument::Impl& d) {
  if (!d.spot_white_file) d.spot_white_file = read_pdf_spot_white_file(d.bytes, true);
  return *d.spot_white_file;
}

}  // namespace

PopplerDocument::PopplerDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PopplerDocument::~PopplerDocument() = default;

std::unique_ptr<PopplerDocument> PopplerDocument::open(const std::string& path,
                                                       std::string bytes) {
  if (bytes.empty()) fail("PdfRenderer(Poppler): PDF file is empty: " + path);
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->bytes = std::move(bytes);
  impl->doc = open_document(impl->bytes);
  if (!impl->doc->isOk()) {
    fail_renderer("failed to load PDF '" + path + "'", error_code_of(impl->doc->getErrorCode()));
  }
  return std::unique_ptr<PopplerDocument>(new PopplerDocument(std::move(impl)));
}

namespace {

OpenPage open_page(PopplerDocument::Impl& doc, std::uint32_t page_index, float dpi) {
  const std::string& path = doc.path;
  OpenPage open;
  if (!doc.page_count) doc.page_count = real_page_count(*doc.doc);
  const int count = *doc.page_count;
  if (count < 1) fail("PdfRenderer(Poppler): PDF has no pages: " + path);
  if (page_index >= static_cast<std::uint32_t>(count)) {
    fail("PdfRenderer(Poppler): page index " + std::to_string(page_index) + " is out of range for " +
         std::to_string(count) + " page PDF: " + path);
  }
  // From the catalog's page tree, never through the linearization hints (which the document's
  // own lookup would trust).
  open.page = doc.doc->getCatalog()->getPage(static_cast<int>(page_index) + 1);
  if (open.page == nullptr || !open.page->isOk()) {
    fail_renderer("failed to load page " + std::to_string(page_index), 6);
  }
  open.user_unit = user_unit_of(doc.doc->getXRef(), *open.page);
  double w = open.page->getCropWidth() * open.user_unit;
  double h = open.page->getCropHeight() * open.user_unit;
  const int rotate = open.page->getRotate();
  if (rotate == 90 || rotate == 270) std::swap(w, h);
  open.width_points = w;
  open.height_points = h;

  PdfPageInfo& info = open.info;
  info.page_count = count;
  info.page_index = page_index;
  info.pixel_width = pdf_pixels_for_points(w, dpi, "width");
  info.pixel_height = pdf_pixels_for_points(h, dpi, "height");
  info.dpi_x = dpi;
  info.dpi_y = dpi;
  info.width_inches = static_cast<float>(w / 72.0);
  info.height_inches = static_cast<float>(h / 72.0);
  return open;
}

// Whether the file looks as if it carried a white spot colour: read through the whole file once
// per document, so only for what a render answers (a count or a measure of pages never reads the
// file's images).
bool spot_white_candidate_of(PopplerDocument::Impl& doc) {
  if (!doc.spot_white_candidate) {
    doc.spot_white_candidate = pdf_bytes_have_spot_white_candidate(doc.bytes);
  }
  return *doc.spot_white_candidate;
}

void check_buffer_caps(const PdfPageInfo& info) {
  const std::uint64_t pixels =
      static_cast<std::uint64_t>(info.pixel_width) * static_cast<std::uint64_t>(info.pixel_height);
  if (pixels > kMaxPixelCount) fail("PdfRenderer: PDF render buffer size overflow");
  if (pixels * 4 > kMaxRgbaBytes) {
    fail(
        "PdfRenderer: requested PDF render exceeds 1 GiB RGBA buffer; lower DPI or render a "
        "smaller page");
  }
}

// Decimal text of a value such as the render resolution ("300", "72.5").
std::string number_text(double value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof(buffer), value).ptr;
  return std::string(buffer, end);
}

// "256 MiB" from a mebibyte on (whole mebibytes, rounded down), else "1000 bytes".
std::string bytes_text(std::uint64_t bytes) {
  if (bytes >= 1048576) return std::to_string(bytes / 1048576) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// What the drawing needs of a tiling pattern.
struct TilingFacts {
  const double* bbox;
  const double* matrix;
  Object* content;
  Dict* resources;
};
TilingFacts tiling_facts(GfxTilingPattern* pattern) {
  return {pattern->getBBox(), pattern->getMatrix(), pattern->getContentStream(),
          pattern->getResDict()};
}

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}


// What a picture's decoder holds for the whole of its read, and what kind of picture it is.
struct DecoderNeed {
  std::uint64_t bytes = 0;
  const char* kind = "";
};

// The budget of one render as it runs: what has been spent, and the first limit passed.
class RenderGuard {
 public:
  // raster_height: rows of the raster drawn (the page's, or a band's).
  // page_points: the page's width and height as displayed.
  RenderGuard(const PdfRenderBudget& budget, std::uint32_t page_index, float dpi,
              std::uint32_t page_width, std::uint32_t page_height, std::uint32_t raster_height,
              std::pair<double, double> page_points)
      : budget_(budget),
        page_points_(page_points),
        page_index_(page_index),
        dpi_(dpi),
        page_width_(page_width),
        page_height_(page_height),
        raster_height_(raster_height),
        limits_(pdf_render_limits(budget, page_pixels())),
        image_dpi_(std::max<double>(dpi, budget.image_limit_dpi)),
        image_page_pixels_(pixels_at(image_dpi_)),
        image_limit_(pdf_image_pixel_limit(budget, image_page_pixels_)),
        start_(now()),
        memory_allowance_(budget.memory_bytes),
        memory_start_(budget.memory_bytes != 0 ? memory_now() : 0) {
    // Time, tiles, glyphs and images follow the page, whose content every band reads whole;
    // the rasters follow what is drawn; images what the page shows at the images' resolution.
    const PdfRenderLimits drawn = pdf_render_limits(budget, raster_pixels());
    limits_.raster_bytes = drawn.raster_bytes;
    limits_.group_pixels = drawn.group_pixels;
    limits_.image_pixels_drawn = pdf_render_limits(budget, image_page_pixels_).image_pixels_drawn;
  }

  // The raster drawn: the page's width, the page's or the band's height.
  std::uint32_t raster_width() const { return page_width_; }
  std::uint32_t raster_height() const { return raster_height_; }
  std::uint64_t page_pixels() const {
    return static_cast<std::uint64_t>(page_width_) * page_height_;
  }
  std::uint64_t raster_pixels() const {
    return static_cast<std::uint64_t>(page_width_) * raster_height_;
  }
  // The page's pixels at another resolution (the render's own when that is not higher).
  std::uint64_t pixels_at(double dpi) const {
    if (!(dpi > dpi_)) return page_pixels();
    const auto side = [&](double points) { return std::max(1.0, std::round(dpi * points / 72.0)); };
    const double pixels = side(page_points_.first) * side(page_points_.second);
    return std::isfinite(pixels) && pixels < 1.8e19 ? static_cast<std::uint64_t>(pixels)
                                                    : UINT64_MAX;
  }
  // Splash's raster of the page (or band): RGB8 with its separate alpha plane, or plates.
  std::uint64_t page_raster_bytes() const { return raster_pixels() * bytes_per_pixel_; }
  std::uint64_t bytes_per_pixel() const { return bytes_per_pixel_; }
  // The page is drawn on plates: its rasters, and what they may take, are the plates'.
  void use_plates() {
    bytes_per_pixel_ = kPlateBytesPerPixel;
    limits_.raster_bytes = pdf_render_limits(budget_, raster_pixels(), bytes_per_pixel_).raster_bytes;
  }

  const PdfRenderBudget& budget() const { return budget_; }
  const PdfRenderLimits& limits() const { return limits_; }
  bool refused() const { return !refusal_.empty(); }

  // The first limit passed wins; later ones follow from it.
  void refuse(const std::string& reason) {
    if (refusal_.empty()) refusal_ = reason;
  }

  // The page is read twice, first to measure it, then to draw it: the counts start again,
  // the time goes on.
  void start_pass() {
    tiles_ = 0;
    glyphs_ = 0;
    image_pixels_drawn_ = 0;
    picture_pixels_ = 0;
    group_pixels_ = 0;
  }

  // Once the measuring pass has counted what the page draws: time to draw it, beside the page's
  // own. Its pictures take time to decode; and the drawing pass reads all the content the
  // measuring pass read, each operator again (a picture drawn a million times is a million
  // drawings), so it is given again what the measuring took, some times over. A page measured
  // within its time, as a check of it finds it, is so drawn within its time as well.
  void grant_drawing_time() {
    const double pictures =
        std::min(budget_.cpu_seconds_per_picture_megapixel * static_cast<double>(picture_pixels_),
                 budget_.cpu_seconds_per_megapixel * static_cast<double>(image_page_pixels_)) /
        1e6;
    const double extra = pictures + budget_.drawing_seconds_per_measuring_second * cpu_spent();
    if (!(extra > 0.0)) return;
    limits_.cpu_seconds += extra;
    if (budget_.on_grant) budget_.on_grant(limits_.cpu_seconds, memory_allowance_);
  }

  // Whether a picture's decoder may hold bytes for the whole of its read; refuses the page when
  // not. Given beside the render's allowance, up to the budget's decoder memory in all.
  bool grant_decoder_memory(const DecoderNeed& need, const ImagePart& part) {
    if (refused()) return false;
    const std::uint64_t bytes = need.bytes;
    if (bytes == 0 || budget_.memory_bytes == 0) return true;
    const std::uint64_t most = std::max(budget_.memory_bytes, budget_.decoder_memory_bytes);
    if (bytes >= most) {
      refuse("its " + std::string(need.kind) + " picture of " + std::to_string(part.width) +
             " x " + std::to_string(part.height) + " pixels needs " + bytes_text(bytes) +
             " of memory to be decoded, more than the " + bytes_text(most) +
             " a render may hold");
      out_of_memory_ = true;
      return false;
    }
    const std::uint64_t wanted = std::min(most, budget_.memory_bytes + bytes);
    if (wanted <= memory_allowance_) return true;
    memory_allowance_ = wanted;
    if (budget_.on_grant) budget_.on_grant(limits_.cpu_seconds, memory_allowance_);
    return true;
  }

  // Called by Poppler between content operators and before each annotation: the time, and
  // every 10 ms of wall time the memory.
  bool should_stop() { return look(false); }
  // Once each pass has drawn the page, and at the end: a page whose last drawing call passed
  // the time or the memory is refused too.
  bool should_stop_now() { return look(true); }

  // Called from the output device's frequent calls. Poppler asks the abort callback only now
  // and then, and not at all while it draws a form, pattern tile or glyph of few operators
  // over and over, so the time is also looked at here: every 10 ms of wall time, read from
  // the cheap monotonic clock (reading the thread's processor time is a system call).
  bool tick() {
    if (refused()) return true;
    if (cancelled() || budget_.clock) return should_stop();
    const auto wall = std::chrono::steady_clock::now();
    if (wall - last_look_ < std::chrono::milliseconds(10)) return false;
    last_look_ = wall;
    return should_stop();
  }

  // The memory the render may take ran out (an allocation failed under the allowance).
  void refuse_for_memory() {
    if (!refused()) {
      refuse(pdf_memory_refusal_reason(memory_allowance_));
      out_of_memory_ = true;
    }
  }

  // Whether an image of width x height pixels may be read; refuses the page when not. Every
  // image drawn is read again, so what all drawings cost is summed as well: the pixels each
  // reads and the device pixels it covers (ctm: the image's matrix; null for a mask drawn with
  // its image, whose pixels that drawing covers already).
  bool image_fits(int width, int height, const double* ctm) {
    if (tick()) return false;
    const std::uint64_t pixels = static_cast<std::uint64_t>(std::max(width, 0)) *
                                 static_cast<std::uint64_t>(std::max(height, 0));
    if (pixels > image_limit_) {
      refuse(too_many_pixels(width, height, ctm));
      return false;
    }
    picture_pixels_ = pixels > UINT64_MAX - picture_pixels_ ? UINT64_MAX : picture_pixels_ + pixels;
    const std::uint64_t cost = pixels + (ctm == nullptr ? 0 : covered_pixels(ctm));
    image_pixels_drawn_ =
        cost > UINT64_MAX - image_pixels_drawn_ ? UINT64_MAX : image_pixels_drawn_ + cost;
    if (image_pixels_drawn_ <= limits_.image_pixels_drawn) return true;
    refuse("drawing its images reads more than " + std::to_string(limits_.image_pixels_drawn) +
           " pixels in all (an image drawn again is read again; each drawing counts the pixels "
           "it reads and those it covers at " + pdf_seconds_text(image_dpi_) + " dpi)");
    return false;
  }

  // Whether the page's raster and held_bytes of other rasters may be alive at once.
  bool rasters_fit(std::uint64_t held_bytes) {
    if (tick()) return false;
    if (page_raster_bytes() + held_bytes <= limits_.raster_bytes) return true;
    refuse("its rasters need more than " + bytes_text(limits_.raster_bytes) +
           " at once (the page's own with its transparency groups, soft masks, pattern tiles and "
           "scaled images)");
    return false;
  }

  // Whether a raster of so many pixels may be made for a transparency group or a soft mask.
  bool group_fits(std::uint64_t pixels) {
    if (tick()) return false;
    group_pixels_ = pixels > UINT64_MAX - group_pixels_ ? UINT64_MAX : group_pixels_ + pixels;
    if (group_pixels_ <= limits_.group_pixels) return true;
    refuse("its transparency groups and soft masks need rasters of more than " +
           std::to_string(limits_.group_pixels) +
           " pixels in all (a soft mask is made the size of the page)");
    return false;
  }

  // Whether count more tiles of tiling patterns may be drawn.
  bool tiles_fit(std::uint64_t count) {
    if (tick()) return false;
    tiles_ = count > UINT64_MAX - tiles_ ? UINT64_MAX : tiles_ + count;
    if (tiles_ <= limits_.pattern_tiles) return true;
    refuse("its tiling patterns need more than " + std::to_string(limits_.pattern_tiles) +
           " tiles (a tile drawn on its own counts " +
           std::to_string(budget_.pattern_tile_drawn_alone) + ")");
    return false;
  }

  // Whether one more Type 3 glyph procedure may run.
  bool glyph_fits() {
    if (tick()) return false;
    if (++glyphs_ <= limits_.type3_glyphs) return true;
    refuse("it runs more than " + std::to_string(limits_.type3_glyphs) +
           " Type 3 glyph procedures");
    return false;
  }

  // Rasters of so many bytes, the page's own included, are alive now.
  void note_alive(std::uint64_t bytes) { peak_raster_bytes_ = std::max(peak_raster_bytes_, bytes); }
  std::uint64_t peak_raster_bytes() const { return peak_raster_bytes_; }
  double cpu_spent() const { return now() - start_; }

  [[noreturn]] void fail_refused() const {
    const std::string text = "PdfRenderer(Poppler): PDF page " + std::to_string(page_index_ + 1) +
                             " is refused: " + refusal_;
    if (out_of_memory_) throw PdfMemoryRefusal(text);
    fail(text);
  }

 private:
  // The device pixels an image drawn with matrix ctm (the unit square's place on the device)
  // covers, counted at the images' resolution: at least one, at most the page's pixels there
  // (an image larger than the page, or of a matrix that is not finite, covers the page).
  std::uint64_t covered_pixels(const double* ctm) const {
    const double scale = image_dpi_ / dpi_;
    const double area = std::fabs(ctm[0] * ctm[3] - ctm[1] * ctm[2]) * scale * scale;
    const auto page = static_cast<double>(image_page_pixels_);
    if (!(area < page)) return image_page_pixels_;  // NaN too
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(area)));
  }

  // Why an image of width x height pixels is not read, and what to do: the limit that holds (the
  // most any image may have, or what the page can show), and, where its placement is known, the
  // pixels that print it at the resolution the limit counts.
  std::string too_many_pixels(int width, int height, const double* ctm) const {
    std::string text = "it holds an image of " + std::to_string(width) + " x " +
                       std::to_string(height) + " pixels, more than ";
    if (image_limit_ <= budget_.image_pixel_floor) {
      // The floor holds whatever the page: the largest image read, a square of so many pixels.
      const auto side = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(image_limit_)));
      text += "the " + std::to_string(image_limit_) + " pixels";
      if (side * side == image_limit_) {
        text += " (" + std::to_string(side) + " x " + std::to_string(side) + ")";
      }
      text += " an image may have";
    } else {
      text += "the page can show at " + pdf_seconds_text(image_dpi_) + " dpi (at most " +
              std::to_string(image_limit_) + " pixels per image)";
    }
    if (ctm == nullptr) return text + ": make it smaller in pixels where the PDF is made";
    // Its unit square's sides on the device, in inches (the device's pixels an inch: the page's
    // pixels over its size, the requested resolution rounded to whole pixels).
    const double wide = std::hypot(ctm[0], ctm[1]) * page_points_.first / 72.0 / page_width_;
    const double high = std::hypot(ctm[2], ctm[3]) * page_points_.second / 72.0 / page_height_;
    // Rounding noise of the sizes aside, whole pixels that cover it.
    const double needed_wide = std::ceil(wide * image_dpi_ - 1e-6);
    const double needed_high = std::ceil(high * image_dpi_ - 1e-6);
    if (!std::isfinite(needed_wide * needed_high) || needed_wide < 1 || needed_high < 1) {
      return text + ": make it smaller in pixels where the PDF is made";
    }
    text += "; placed " + pdf_seconds_text(wide) + " x " + pdf_seconds_text(high) +
            " inches, it prints at " + pdf_seconds_text(image_dpi_) + " dpi from ";
    if (needed_wide * needed_high <= static_cast<double>(image_limit_)) {
      return text + number_text(needed_wide) + " x " + number_text(needed_high) +
             " pixels: make it that size where the PDF is made";
    }
    return text + "more pixels than that: make it at most " + std::to_string(image_limit_) +
           " pixels where the PDF is made (it prints at a lower resolution)";
  }

  bool look(bool memory_now_due) {
    if (refused()) return true;
    if (cancelled()) {
      refuse("rendering was stopped because the program is ending");
    } else if (now() - start_ > limits_.cpu_seconds) {
      refuse("rendering it took more than " + pdf_seconds_text(limits_.cpu_seconds) +
             " s of processor time");
    } else if (budget_.memory_bytes != 0) {
      const auto wall = std::chrono::steady_clock::now();
      if (memory_now_due || wall - last_memory_look_ >= std::chrono::milliseconds(10)) {
        last_memory_look_ = wall;
        const std::uint64_t held = memory_now();
        if (held > memory_start_ && held - memory_start_ > memory_allowance_) {
          refuse(pdf_memory_refusal_reason(memory_allowance_));
          out_of_memory_ = true;
        }
      }
    }
    return refused();
  }

  std::uint64_t memory_now() const {
    return budget_.memory_meter ? budget_.memory_meter() : pdf_render_memory_bytes();
  }

  bool cancelled() const {
    return budget_.cancel != nullptr && budget_.cancel->load(std::memory_order_relaxed);
  }

  double now() const { return budget_.clock ? budget_.clock() : cpu_now(); }

  static double cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }

  const PdfRenderBudget& budget_;
  std::pair<double, double> page_points_;
  std::uint32_t page_index_;
  float dpi_;
  std::uint32_t page_width_;
  std::uint32_t page_height_;
  std::uint32_t raster_height_;
  PdfRenderLimits limits_;
  double image_dpi_;                  // the resolution the image limits count the page at
  std::uint64_t image_page_pixels_;   // the page's pixels at it
  std::uint64_t image_limit_;
  double start_;
  std::uint64_t memory_allowance_;    // the budget's, and what decoders were given beside it
  std::uint64_t picture_pixels_ = 0;  // of the images the page reads
  std::uint64_t tiles_ = 0;
  std::uint64_t glyphs_ = 0;
  std::uint64_t image_pixels_drawn_ = 0;
  std::uint64_t group_pixels_ = 0;
  std::uint64_t peak_raster_bytes_ = 0;
  std::uint64_t memory_start_;
  std::uint64_t bytes_per_pixel_ = kSplashBytesPerPixel;
  std::chrono::steady_clock::time_point last_look_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_memory_look_ = std::chrono::steady_clock::now();
  bool out_of_memory_ = false;
  std::string refusal_;
};

// Splash output that keeps to the guard's limits: images are measured before a row of them is
// read, saved graphics states, pattern tiles, Type 3 glyphs and the rasters of transparency
// groups, soft masks and pattern tiles are counted, and the time is looked at. Once the page
// is refused nothing more is drawn, and Poppler is kept from going into forms, patterns, glyph
// procedures and shadings, so that the rest of the content costs no more than reading it
// (Poppler stops at its next check of the abort callback).
//
// A measuring device draws nothing: it runs over the page on a raster of one pixel, with the
// page's own geometry, counting what the drawing would make. A page whose groups would need
// gigabytes is so refused before its own raster exists.
class BudgetedOutputDev final : public SplashOutputDev {
 public:
  // doc: where the image stream a band stopped in is kept for the next band (null: none kept).
  // band_first_row: the page's row the raster's first row is.
  // white: the page's white ink, drawn on plates (null or empty: in colour alone, RGB8). On
  // plates overprint is kept: a colour overprinted keeps the plates it does not paint.
  BudgetedOutputDev(RenderGuard& guard, bool measuring, PopplerDocument::Impl* doc = nullptr,
                    int band_first_row = 0, const WhiteInk* white = nullptr)
      : SplashOutputDev(white != nullptr && !white->empty() ? splashModeDeviceN8 : splashModeRGB8,
                        4, false, nullptr, true, splashThinLineDefault,
                        white != nullptr && !white->empty()),
        guard_(guard),
        measuring_(measuring),
        doc_(doc),
        band_first_row_(band_first_row),
        white_(white != nullptr && !white->empty() ? white : nullptr) {}

  // The measuring pass runs over the whole page, so that Poppler's clip is the page's (it
  // fills patterns with the tiles the clip shows), but Splash gets a raster of one pixel.
  void startPage(int page_number, GfxState* state, XRef* xref) override {
    if (!measuring_ || state == nullptr) {
      SplashOutputDev::startPage(page_number, state, xref);
      return;
    }
    const PDFRectangle box(0, 0, 1, 1);
    GfxState pixel(72, 72, &box, 0, upsideDown());
    SplashOutputDev::startPage(page_number, &pixel, xref);
  }

  bool useDrawForm() override { return guard_.refused(); }
  void drawForm(Ref) override {}
  bool useShadedFills(int type) override {
    return guard_.refused() || measuring_ || SplashOutputDev::useShadedFills(type);
  }

  void stroke(GfxState* state) override {
    if (!guard_.tick() && path_fits(*state, kStrokeBytesPerPoint) && !measuring_) {
      SplashOutputDev::stroke(state);
    }
  }
  void fill(GfxState* state) override {
    if (!guard_.tick() && path_fits(*state, kFillBytesPerPoint) && !measuring_) {
      SplashOutputDev::fill(state);
    }
  }
  void eoFill(GfxState* state) override {
    if (!guard_.tick() && path_fits(*state, kFillBytesPerPoint) && !measuring_) {
      SplashOutputDev::eoFill(state);
    }
  }

  // The colour spaces the page paints in are seen (their colorants). On plates, a colour is
  // painted as its PlateColorSpace gives it, and overprinted on the plates that one paints
  // (Splash's own mapping of spot colorants is not made).
  void updateFillColorSpace(GfxState* state) override {
    see_colour_space(state->getFillColorSpace());
    if (white_ == nullptr) {
      SplashOutputDev::updateFillColorSpace(state);
    } else {
      set_plate_overprint(state->getFillColorSpace(), *white_);
    }
  }
  void updateStrokeColorSpace(GfxState* state) override {
    see_colour_space(state->getStrokeColorSpace());
    if (white_ == nullptr) {
      SplashOutputDev::updateStrokeColorSpace(state);
    } else {
      set_plate_overprint(state->getStrokeColorSpace(), *white_);
    }
  }
  void updateFillColor(GfxState* state) override {
    GfxColorSpace* space = state->getFillColorSpace();
    if (white_ == nullptr || space == nullptr || space->getMode() == csPattern) {
      SplashOutputDev::updateFillColor(state);
      return;
    }
    getSplash()->setFillPattern(plate_colour(space, state->getFillColor()));
  }
  void updateStrokeColor(GfxState* state) override {
    GfxColorSpace* space = state->getStrokeColorSpace();
    if (white_ == nullptr || space == nullptr || space->getMode() == csPattern) {
      SplashOutputDev::updateStrokeColor(state);
      return;
    }
    getSplash()->setStrokePattern(plate_colour(space, state->getStrokeColor()));
  }

  // The colorants the page paints in (of its own content, its forms, groups, patterns, glyphs
  // and annotations, also where optional content hides them).
  const std::set<std::string>& colorants() const { return colorants_; }
  void clip(GfxState* state) override {
    if (!guard_.tick() && path_fits(*state, kFillBytesPerPoint) && !measuring_) {
      SplashOutputDev::clip(state);
    }
  }
  void eoClip(GfxState* state) override {
    if (!guard_.tick() && path_fits(*state, kFillBytesPerPoint) && !measuring_) {
      SplashOutputDev::eoClip(state);
    }
  }
  void clipToStrokePath(GfxState* state) override {
    if (!guard_.tick() && path_fits(*state, kStrokeBytesPerPoint) && !measuring_) {
      SplashOutputDev::clipToStrokePath(state);
    }
  }
  void drawChar(GfxState* state, double x, double y, double dx, double dy, double origin_x,
                double origin_y, CharCode code, int bytes, const Unicode* u, int u_len) override {
    if (!guard_.tick() && !measuring_) {
      SplashOutputDev::drawChar(state, x, y, dx, dy, origin_x, origin_y, code, bytes, u, u_len);
    }
  }
  // True tells Poppler the glyph is drawn already, so it does not run the glyph's procedure;
  // false, that it runs it and then ends the glyph.
  bool beginType3Char(GfxState* state, double x, double y, double dx, double dy, CharCode code,
                      const Unicode* u, int u_len) override {
    if (guard_.tick()) return true;
    if (!measuring_ && SplashOutputDev::beginType3Char(state, x, y, dx, dy, code, u, u_len)) {
      return true;  // from Splash's glyph cache, or invisible
    }
    if (guard_.glyph_fits()) {
      ++own_raster_depth_;  // until the glyph ends
      return false;
    }
    if (!measuring_) SplashOutputDev::endType3Char(state);  // Splash began the glyph
    return true;
  }
  void endType3Char(GfxState* state) override {
    if (own_raster_depth_ > 0) --own_raster_depth_;
    if (!measuring_) SplashOutputDev::endType3Char(state);
  }
  void type3D0(GfxState* state, double wx, double wy) override {
    if (!measuring_) SplashOutputDev::type3D0(state, wx, wy);
  }
  void type3D1(GfxState* state, double wx, double wy, double llx, double lly, double urx,
               double ury) override {
    if (!measuring_) SplashOutputDev::type3D1(state, wx, wy, llx, lly, urx, ury);
  }

  // The fills below answer true ("done") once the page is refused, so that Poppler does not
  // draw the pattern or shading by its own means either. A tiling pattern's tiles are counted
  // before any is drawn; Splash draws a pattern whose tiles abut into a raster of one tile,
  // and leaves others to Poppler, which draws them tile by tile without looking at the time:
  // those are drawn here the same way, with the time looked at before every tile.
  bool tilingPatternFill(GfxState* state, Gfx* gfx, Catalog* catalog, GfxTilingPattern* pattern,
                         const double* matrix, int x0, int y0, int x1, int y1, double x_step,
                         double y_step) override {
    if (guard_.tick()) return true;
    const auto span = [](int lo, int hi) -> std::uint64_t {
      return hi > lo ? static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo) : 0;
    };
    const TilingFacts facts = tiling_facts(pattern);
    const std::uint64_t tiles = saturating_multiply(span(x0, x1), span(y0, y1));
    const bool abutting =
        x_step == facts.bbox[2] - facts.bbox[0] && y_step == facts.bbox[3] - facts.bbox[1];
    if (!guard_.tiles_fit(
            abutting ? tiles
                     : saturating_multiply(tiles, guard_.budget().pattern_tile_drawn_alone))) {
      return true;
    }
    if (measuring_) {
      // One tile's content is read, for the colour spaces it paints in (a pattern whose tile
      // draws itself is read once).
      if (std::find(measured_tiles_.begin(), measured_tiles_.end(), facts.content) ==
          measured_tiles_.end()) {
        measured_tiles_.push_back(facts.content);
        ++own_raster_depth_;
        gfx->drawForm(facts.content, facts.resources, matrix, facts.bbox);
        --own_raster_depth_;
        measured_tiles_.pop_back();
      }
      return true;
    }
    const std::uint64_t tile_bytes = tile_raster_bytes(*state, facts);
    if (!guard_.rasters_fit(held_bytes() + tile_bytes)) return true;
    tile_bytes_ += tile_bytes;
    guard_.note_alive(guard_.page_raster_bytes() + held_bytes());
    ++own_raster_depth_;
    const bool drawn = SplashOutputDev::tilingPatternFill(state, gfx, catalog, pattern, matrix, x0,
                                                          y0, x1, y1, x_step, y_step);
    --own_raster_depth_;
    tile_bytes_ -= tile_bytes;
    if (drawn || guard_.refused()) return true;
    updatePatternOpacity(state);
    double m[6] = {matrix[0], matrix[1], matrix[2], matrix[3], matrix[4], matrix[5]};
    for (int yi = y0; yi < y1 && !guard_.tick(); ++yi) {
      for (int xi = x0; xi < x1 && !guard_.tick(); ++xi) {
        const double x = xi * x_step;
        const double y = yi * y_step;
        m[4] = x * matrix[0] + y * matrix[2] + matrix[4];
        m[5] = x * matrix[1] + y * matrix[3] + matrix[5];
        gfx->drawForm(facts.content, facts.resources, m, facts.bbox);
      }
    }
    clearPatternOpacity(state);
    return true;
  }
  bool functionShadedFill(GfxState* state, GfxFunctionShading* shading) override {
    return shading_marks_nothing(shading) || guard_.tick() || measuring_ ||
           shade(shading, [&] { return SplashOutputDev::functionShadedFill(state, shading); });
  }
  bool axialShadedFill(GfxState* state, GfxAxialShading* shading, double t_min,
                       double t_max) override {
    return shading_marks_nothing(shading) || guard_.tick() || measuring_ || shade(shading, [&] {
             return SplashOutputDev::axialShadedFill(state, shading, t_min, t_max);
           });
  }
  bool radialShadedFill(GfxState* state, GfxRadialShading* shading, double t_min,
                        double t_max) override {
    return shading_marks_nothing(shading) || guard_.tick() || measuring_ || shade(shading, [&] {
             return SplashOutputDev::radialShadedFill(state, shading, t_min, t_max);
           });
  }
  // Splash draws a smooth (anti-aliased) triangle shading into a raster of the page's size
  // first.
  bool gouraudTriangleShadedFill(GfxState* state, GfxGouraudTriangleShading* shading) override {
    if (shading_marks_nothing(shading) || guard_.tick() ||
        !guard_.rasters_fit(held_bytes() + guard_.page_raster_bytes())) {
      return true;
    }
    if (measuring_) return true;
    guard_.note_alive(2 * guard_.page_raster_bytes() + held_bytes());
    return shade(shading,
                 [&] { return SplashOutputDev::gouraudTriangleShadedFill(state, shading); });
  }
  bool patchMeshShadedFill(GfxState* state, GfxPatchMeshShading* shading) override {
    return shading_marks_nothing(shading) || guard_.tick() || measuring_ ||
           shade(shading, [&] { return SplashOutputDev::patchMeshShadedFill(state, shading); });
  }

  void saveState(GfxState* state) override {
    guard_.tick();
    // Levels past the limit are not saved in Splash; restoreState skips them likewise.
    if (++depth_ > guard_.budget().state_depth) {
      guard_.refuse("its graphics states are nested more than " +
                    std::to_string(guard_.budget().state_depth) + " levels deep");
      return;
    }
    SplashOutputDev::saveState(state);
  }
  void restoreState(GfxState* state) override {
    if (depth_ > guard_.budget().state_depth) {
      --depth_;
      return;
    }
    drop_soft_mask();  // Splash frees the soft mask set at the level it leaves
    if (depth_ > 0) --depth_;
    SplashOutputDev::restoreState(state);
  }

  void drawImageMask(GfxState* state, Object* ref, Stream* str, int width, int height, bool invert,
                     bool interpolate, bool inline_image) override {
    if (marks_nothing(state->getFillColorSpace())) return;
    if (!guard_.image_fits(width, height, state->getCTM()) || !scaled_image_fits(*state, 1) ||
        measuring_) {
      return;
    }
    SplashOutputDev::drawImageMask(state, ref, str, width, height, invert, interpolate,
                                   inline_image);
  }
  void setSoftMaskFromImageMask(GfxState* state, Object* ref, Stream* str, int width, int height,
                                bool invert, bool inline_image, double* base_matrix) override {
    // The unset that follows must undo only what was set.
    // Splash draws the mask into a raster of the page's size, held until it is unset.
    const bool set = guard_.image_fits(width, height, state->getCTM()) &&
                     scaled_image_fits(*state, 1, guard_.raster_pixels()) && !measuring_;
    soft_masks_set_.push_back(set);
    if (!set) return;
    image_mask_bytes_ += guard_.raster_pixels();
    SplashOutputDev::setSoftMaskFromImageMask(state, ref, str, width, height, invert, inline_image,
                                              base_matrix);
  }
  void unsetSoftMaskFromImageMask(GfxState* state, double* base_matrix) override {
    const bool was_set = soft_masks_set_.empty() ? !measuring_ : soft_masks_set_.back();
    if (!soft_masks_set_.empty()) soft_masks_set_.pop_back();
    if (!was_set) return;
    image_mask_bytes_ -= std::min(image_mask_bytes_, guard_.raster_pixels());
    SplashOutputDev::unsetSoftMaskFromImageMask(state, base_matrix);
  }
  // Splash reads an image whole and scales it to its whole extent on the device before it draws
  // what the clip shows (a poster's picture drawn band by band would be read and scaled whole
  // for every band), and it draws the rows an image's data does not give as samples of all ones
  // (opaque white in RGB, black in CMYK). So an image is read here (pdf_image_parts.h): the part
  // the raster shows, reduced to about the device's resolution, as far as its data goes; that
  // is drawn as an image of its own: where the image is turned only by quarter turns, the
  // device's own pixels made of it, drawn one for one (pdf_image_rows.h). Images drawn into a
  // pattern's tile or a glyph (rasters of their own, whose place on the page is not the band's)
  // are Splash's.
  void drawImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                 GfxImageColorMap* color_map, bool interpolate, const int* mask_colors,
                 bool inline_image) override {
    if (!colour_of_picture(color_map)) return;
    std::unique_ptr<GfxImageColorMap> rgb_map;
    const bool rgb_and_alpha = jpx_colours_from_box(str, color_map, rgb_map);
    if (const int in_data = jpx_alpha_in_data(str);
        in_data != 0 && draw_jpx_with_its_alpha(state, ref, str, width, height, color_map,
                                                interpolate, in_data)) {
      return;
    }
    if (rgb_and_alpha &&
        draw_jpx_colours_alone(state, str, width, height, color_map, interpolate)) {
      return;
    }
    if (!guard_.image_fits(width, height, state->getCTM())) return;
    const int picture = own_raster_depth_ == 0 ? ++pictures_ : 0;
    const ImagePart part =
        visible_image_part(state->getCTM(), device_window(*state), width, height,
                           bits_per_pixel_of(*color_map), own_raster_depth_ == 0);
    if (part.hidden) return;
    if (!part.readable) {
      if (!scaled_image_fits(*state, guard_.bytes_per_pixel()) || measuring_) return;
      splash_draw_image(state, ref, str, width, height, color_map, interpolate,
                                 mask_colors, inline_image);
      return;
    }
    PartPlan plan = plan_part(*state, part, color_map, mask_colors, interpolate);
    // No pixel of the raster shows it.
    if (plan.on_pixels && (plan.down.empty() || plan.across.empty())) return;
    if (!scaled_image_fits(plan.part_ctm, guard_.bytes_per_pixel(), read_bytes(part, plan)) ||
        measuring_) {
      return;
    }
    ReadPart read;
    const int given = read_part(str, ref, part, plan, color_map, inline_image, read);
    if (guard_.refused()) return;
    if (given < height) note_short_picture(picture, width, height, given);
    if (read.samples.rows == 0) return;
    draw_part(state, read.ctm, read.samples, interpolate);
  }
  void drawMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                       GfxImageColorMap* color_map, bool interpolate, Stream* mask_str,
                       int mask_width, int mask_height, bool mask_invert,
                       bool mask_interpolate) override {
    if (!colour_of_picture(color_map)) return;
    JpxAlphaPicture jpx_picture;
    std::optional<MemStream> jpx_colours;
    std::unique_ptr<GfxImageColorMap> rgb_map;
    if (!colours_without_jpx_alpha(ref, str, width, height, color_map, rgb_map, jpx_picture,
                                   jpx_colours)) {
      return;
    }
    if (!guard_.image_fits(width, height, state->getCTM()) ||
        !guard_.image_fits(mask_width, mask_height, nullptr) ||
        !scaled_image_fits(*state, guard_.bytes_per_pixel()) || measuring_) {
      return;
    }
    splash_draw_masked_image(state, ref, str, width, height, color_map, interpolate,
                                     mask_str, mask_width, mask_height, mask_invert,
                                     mask_interpolate);
  }
  // A picture and its soft mask drawn on the device's pixels are each read as far as the raster
  // shows them and drawn one for one where both give their pixels; the mask, which Splash
  // first draws into a raster of the page's size, on the same pixels as the picture.
  void drawSoftMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                           GfxImageColorMap* color_map, bool interpolate, Stream* mask_str,
                           int mask_width, int mask_height, GfxImageColorMap* mask_color_map,
                           bool mask_interpolate) override {
    if (!colour_of_picture(color_map)) return;
    JpxAlphaPicture jpx_picture;
    std::optional<MemStream> jpx_colours;
    std::unique_ptr<GfxImageColorMap> rgb_map;
    if (!colours_without_jpx_alpha(ref, str, width, height, color_map, rgb_map, jpx_picture,
                                   jpx_colours)) {
      return;
    }
    if (!guard_.image_fits(width, height, state->getCTM()) ||
        !guard_.image_fits(mask_width, mask_height, nullptr) ||
        !scaled_image_fits(*state, guard_.bytes_per_pixel(), guard_.raster_pixels()) || measuring_) {
      return;
    }
    const int picture = own_raster_depth_ == 0 ? ++pictures_ : 0;
    const double* m = state->getCTM();
    const bool own = own_raster_depth_ == 0 && image_axes(m).on_pixels;
    const ImagePart part = visible_image_part(m, device_window(*state), width, height,
                                              bits_per_pixel_of(*color_map), own);
    const ImagePart mask_part = visible_image_part(
        m, device_window(*state), mask_width, mask_height, bits_per_pixel_of(*mask_color_map), own);
    if (part.hidden || mask_part.hidden) return;
    PartPlan plan;
    PartPlan mask_plan;
    if (part.readable && mask_part.readable) {
      plan = plan_part(*state, part, color_map, nullptr, interpolate, false);
      mask_plan = plan_part(*state, mask_part, mask_color_map, nullptr, mask_interpolate, false);
    }
    if (!plan.on_pixels || !mask_plan.on_pixels) {
      splash_draw_soft_masked_image(state, ref, str, width, height, color_map, interpolate,
                                           mask_str, mask_width, mask_height, mask_color_map,
                                           mask_interpolate);
      return;
    }
    if (plan.down.empty() || plan.across.empty()) return;
    const std::uint64_t held = read_bytes(part, plan) + read_bytes(mask_part, mask_plan);
    if (!scaled_image_fits(plan.part_ctm, guard_.bytes_per_pixel(), held + guard_.raster_pixels())) {
      return;
    }
    ReadPart read;
    ReadPart mask_read;
    const int given = read_part(str, ref, part, plan, color_map, false, read);
    const int mask_given = guard_.refused() ? 0
                                            : read_part(mask_str, nullptr, mask_part, mask_plan,
                                                        mask_color_map, false, mask_read);
    if (guard_.refused()) return;
    // Rows the mask does not give are not drawn either: the picture's rows from there on.
    const int given_both = static_cast<int>(std::min<std::int64_t>(
        given, mask_given >= mask_height
                   ? height
                   : static_cast<std::int64_t>(mask_given) * height / mask_height));
    if (given_both < height) note_short_picture(picture, width, height, given_both);
    // The device pixels both give.
    const int top = std::max(read.first_row, mask_read.first_row);
    const int bottom =
        std::min(read.first_row + read.samples.rows, mask_read.first_row + mask_read.samples.rows);
    const int left = std::max(read.first_column, mask_read.first_column);
    const int right = std::min(read.first_column + read.samples.columns,
                               mask_read.first_column + mask_read.samples.columns);
    if (bottom <= top || right <= left) return;
    std::vector<char> colour_copy;
    std::vector<char> coverage_copy;
    const PartSamples colours = pixels_of(read, top, bottom, left, right, colour_copy);
    const PartSamples coverage = pixels_of(mask_read, top, bottom, left, right, coverage_copy);
    if (colours.data == nullptr || coverage.data == nullptr) return;
    if (mask_plan.made.map && mask_color_map->getMatteColor() != nullptr) {
      mask_plan.made.map->setMatteColor(mask_color_map->getMatteColor());
    }
    double drawn_ctm[6];
    device_pixels_ctm(left, right - left, top - band_first_row_, bottom - top, drawn_ctm);
    double whole_ctm[6];
    std::copy_n(m, 6, whole_ctm);
    state->setCTM(drawn_ctm[0], drawn_ctm[1], drawn_ctm[2], drawn_ctm[3], drawn_ctm[4],
                  drawn_ctm[5]);
    MemStream colour_stream(const_cast<char*>(colours.data), 0, colours.bytes(), Object(objNull));
    MemStream coverage_stream(const_cast<char*>(coverage.data), 0, coverage.bytes(),
                              Object(objNull));
    splash_draw_soft_masked_image(
        state, nullptr, &colour_stream, colours.columns, colours.rows, colours.map, interpolate,
        &coverage_stream, coverage.columns, coverage.rows, coverage.map, mask_interpolate);
    state->setCTM(whole_ctm[0], whole_ctm[1], whole_ctm[2], whole_ctm[3], whole_ctm[4],
                  whole_ctm[5]);
  }

  // A JPEG 2000 picture whose data carries its alpha (jpx_alpha_in_data, the /SMaskInData of
  // its dictionary) is drawn as the picture of its colours under the soft mask of its alpha, as a
  // picture with an /SMask is; one that has a mask of its own besides (which the PDF says it may
  // not) is drawn with its colours and that mask. False where its data holds no alpha after all
  // (a JPEG 2000 file without an alpha channel): it is then drawn as any picture.
  bool draw_jpx_with_its_alpha(GfxState* state, Object* ref, Stream* str, int width, int height,
                               GfxImageColorMap* color_map, bool interpolate, int in_data) {
    const std::unique_ptr<GfxImageColorMap> alpha_map = coverage_color_map();
    if (measuring_) {
      // Counted as the picture with its soft mask it is drawn as; nothing is read.
      drawSoftMaskedImage(state, ref, str, width, height, color_map, interpolate, str, width,
                          height, alpha_map.get(), interpolate);
      return true;
    }
    JpxAlphaPicture read;
    if (!read_jpx_alpha(str, width, height, color_map, in_data, read)) return guard_.refused();
    MemStream colours(read.colours.data(), 0, static_cast<Goffset>(read.colours.size()),
                      Object(objNull));
    MemStream alpha(read.alpha.data(), 0, static_cast<Goffset>(read.alpha.size()),
                    Object(objNull));
    drawSoftMaskedImage(state, nullptr, &colours, width, height, color_map, interpolate, &alpha,
                        width, height, alpha_map.get(), interpolate);
    return true;
  }
  // A JPEG 2000 picture of RGB colours and alpha that Poppler reads as CMYK (jpx_rgb_with_alpha)
  // is drawn in RGB (color_map becomes rgb_map, made for it): true for such a picture.
  static bool jpx_colours_from_box(Stream* str, GfxImageColorMap*& color_map,
                                   std::unique_ptr<GfxImageColorMap>& rgb_map) {
    if (color_map->getNumPixelComps() != 4 || !jpx_rgb_with_alpha(str)) return false;
    Object decode(objNull);  // the colour space's own ranges
    rgb_map = std::make_unique<GfxImageColorMap>(8, &decode, new GfxDeviceRGBColorSpace());
    color_map = rgb_map.get();
    return true;
  }
  // Such a picture whose dictionary does not say it carries its transparency: its colours alone,
  // its alpha channel left out as the PDF says. False where it is drawn as any picture (its data
  // gives no alpha after all, or the pass only measures).
  bool draw_jpx_colours_alone(GfxState* state, Stream* str, int width, int height,
                              GfxImageColorMap* color_map, bool interpolate) {
    if (measuring_) return false;
    JpxAlphaPicture read;
    if (!read_jpx_alpha(str, width, height, color_map, 0, read)) return guard_.refused();
    MemStream colours(read.colours.data(), 0, static_cast<Goffset>(read.colours.size()),
                      Object(objNull));
    drawImage(state, nullptr, &colours, width, height, color_map, interpolate, nullptr, false);
    return true;
  }
  // A picture with a mask of its own whose JPEG 2000 data carries its alpha too: its stream and
  // reference become those of its colours alone (in own, read through colours; in RGB where
  // jpx_colours_from_box says so). False where the page is refused.
  bool colours_without_jpx_alpha(Object*& ref, Stream*& str, int width, int height,
                                 GfxImageColorMap*& color_map,
                                 std::unique_ptr<GfxImageColorMap>& rgb_map, JpxAlphaPicture& own,
                                 std::optional<MemStream>& colours) {
    const bool rgb_and_alpha = jpx_colours_from_box(str, color_map, rgb_map);
    const int in_data = jpx_alpha_in_data(str);
    if ((in_data == 0 && !rgb_and_alpha) || measuring_) return true;
    if (!read_jpx_alpha(str, width, height, color_map, in_data, own)) return !guard_.refused();
    colours.emplace(own.colours.data(), 0, static_cast<Goffset>(own.colours.size()),
                    Object(objNull));
    str = &*colours;
    ref = nullptr;
    return true;
  }
  // The picture's colours and alpha apart, into read (in_data: its /SMaskInData, 0 for a picture
  // whose colour box says it holds alpha); false where it is to be read as any picture, or the
  // page is refused (guard_.refused()): data of some other count of samples refuses it in
  // words, as drawn its samples would shear into a pattern.
  bool read_jpx_alpha(Stream* str, int width, int height, GfxImageColorMap* color_map,
                      int in_data, JpxAlphaPicture& read) {
    const int components = color_map->getNumPixelComps();
    const std::string picture = "its JPEG 2000 picture of " + std::to_string(width) + " x " +
                                std::to_string(height) + " pixels";
    const std::string says = in_data != 0
                                 ? " says it carries its own transparency (SMaskInData)"
                                 : " says by its colour box that it holds an alpha channel";
    if (color_map->getBits() != 8) {
      guard_.refuse(picture + " carries its own transparency (SMaskInData) in samples of " +
                    std::to_string(color_map->getBits()) + " bits, which are not read");
      return false;
    }
    ImagePart whole;
    whole.width = width;
    whole.height = height;
    // Poppler's decoder holds the picture in samples of 32 bits and of 8; the colours and alpha
    // read apart are as many bytes again.
    const std::uint64_t samples = static_cast<std::uint64_t>(std::max(width, 0)) *
                                  static_cast<std::uint64_t>(std::max(height, 0)) *
                                  static_cast<std::uint64_t>(components + 1);
    if (!guard_.grant_decoder_memory({saturating_multiply(samples, 6), "JPEG 2000"}, whole)) {
      return false;
    }
    const JpxAlphaRead outcome = read_jpx_alpha_picture(
        str, width, height, components, in_data == 2, [this] { return guard_.tick(); }, read);
    if (outcome == JpxAlphaRead::unreadable) {
      guard_.refuse(picture + says + ", but its data gives neither " + std::to_string(components) +
                    " nor " + std::to_string(components + 1) + " samples a pixel");
    }
    return outcome == JpxAlphaRead::split && !guard_.refused();
  }

  // A group is begun, ended, then painted or made the soft mask; when its raster does not fit
  // the budget none of the three reaches Splash.
  void beginTransparencyGroup(GfxState* state, const double* bbox, GfxColorSpace* color_space,
                              bool isolated, bool knockout, bool for_soft_mask) override {
    const std::uint64_t bytes = group_raster_bytes(*state, bbox);
    const bool fits =
        guard_.group_fits(bytes / guard_.bytes_per_pixel()) && guard_.rasters_fit(held_bytes() + bytes);
    groups_.push_back(fits ? bytes : kGroupSkipped);
    group_for_soft_mask_.push_back(for_soft_mask);
    note_soft_mask_groups();
    if (!fits) return;
    group_bytes_ += bytes;
    if (measuring_) return;
    guard_.note_alive(guard_.page_raster_bytes() + held_bytes());
    if (GfxColorSpace* plate = plate_space(color_space)) {
      group_spaces_.emplace_back(plate);
      color_space = plate;
    }
    SplashOutputDev::beginTransparencyGroup(state, bbox, color_space, isolated, knockout,
                                            for_soft_mask);
  }
  void endTransparencyGroup(GfxState* state) override {
    if (!group_for_soft_mask_.empty()) group_for_soft_mask_.pop_back();
    note_soft_mask_groups();
    if (!measuring_ && (groups_.empty() || groups_.back() != kGroupSkipped)) {
      SplashOutputDev::endTransparencyGroup(state);
    }
  }
  void paintTransparencyGroup(GfxState* state, const double* bbox) override {
    if (pop_group() && !measuring_) SplashOutputDev::paintTransparencyGroup(state, bbox);
  }
  // Splash keeps a soft mask the size of the page with the graphics state it was set in,
  // until that state is left or the mask is cleared or replaced; masks set at several levels
  // are all held, and count with the groups.
  void setSoftMask(GfxState* state, const double* bbox, bool alpha, Function* transfer,
                   GfxColor* backdrop) override {
    if (!pop_group()) return;
    if (!measuring_) SplashOutputDev::setSoftMask(state, bbox, alpha, transfer, backdrop);
    // Counted once made (Splash has taken its group by then): a page past the count is refused
    // and draws nothing more.
    guard_.group_fits(guard_.raster_pixels());
    drop_soft_mask();
    const std::uint64_t bytes = guard_.raster_pixels();
    soft_masks_.emplace_back(depth_, bytes);
    soft_mask_bytes_ += bytes;
    if (guard_.rasters_fit(held_bytes()) && !measuring_) {
      guard_.note_alive(guard_.page_raster_bytes() + held_bytes());
    }
  }
  void clearSoftMask(GfxState* state) override {
    drop_soft_mask();
    if (!measuring_) SplashOutputDev::clearSoftMask(state);
  }

 private:
  static constexpr std::uint64_t kGroupSkipped = UINT64_MAX;

  // Splash's drawing of pictures, on plates in the picture's PlateColorSpace.
  void splash_draw_image(GfxState* state, Object* ref, Stream* str, int width, int height,
                         GfxImageColorMap* color_map, bool interpolate, const int* mask_colors,
                         bool inline_image) {
    std::unique_ptr<GfxImageColorMap> own;
    SplashOutputDev::drawImage(state, ref, str, width, height, plate_map(color_map, own),
                               interpolate, mask_colors, inline_image);
  }
  void splash_draw_masked_image(GfxState* state, Object* ref, Stream* str, int width, int height,
                                GfxImageColorMap* color_map, bool interpolate, Stream* mask_str,
                                int mask_width, int mask_height, bool mask_invert,
                                bool mask_interpolate) {
    std::unique_ptr<GfxImageColorMap> own;
    SplashOutputDev::drawMaskedImage(state, ref, str, width, height, plate_map(color_map, own),
                                     interpolate, mask_str, mask_width, mask_height, mask_invert,
                                     mask_interpolate);
  }
  void splash_draw_soft_masked_image(GfxState* state, Object* ref, Stream* str, int width,
                                     int height, GfxImageColorMap* color_map, bool interpolate,
                                     Stream* mask_str, int mask_width, int mask_height,
                                     GfxImageColorMap* mask_color_map, bool mask_interpolate) {
    std::unique_ptr<GfxImageColorMap> own;
    SplashOutputDev::drawSoftMaskedImage(state, ref, str, width, height, plate_map(color_map, own),
                                         interpolate, mask_str, mask_width, mask_height,
                                         mask_color_map, mask_interpolate);
  }

  void see_colour_space(GfxColorSpace* space) { add_colorant_names(space, colorants_); }

  // On plates: a PlateColorSpace over a copy of the space (a pattern's space and one already
  // on plates are painted as they are); else null.
  GfxColorSpace* plate_space(GfxColorSpace* space) const {
    if (white_ == nullptr || space == nullptr || space->getMode() == csPattern ||
        dynamic_cast<PlateColorSpace*>(space) != nullptr) {
      return nullptr;
    }
    return new PlateColorSpace(std::unique_ptr<GfxColorSpace>(space->copy()), *white_,
                               &in_soft_mask_group_);
  }
  // A solid colour on plates.
  SplashPattern* plate_colour(GfxColorSpace* space, const GfxColor* colour) const {
    SplashColor plates;
    PlateColorSpace(space, *white_, &in_soft_mask_group_).plates(colour, plates);
    return new SplashSolidColor(plates);
  }
  // On plates, the colour map a picture is painted with (made in own); else the picture's.
  GfxImageColorMap* plate_map(GfxImageColorMap* map, std::unique_ptr<GfxImageColorMap>& own) const {
    if (white_ == nullptr || map == nullptr) return map;
    own = plate_color_map(map, *white_, &in_soft_mask_group_);
    return own ? own.get() : map;
  }
  // On plates, a shading is painted in a PlateColorSpace over its own while draw runs.
  template <typename Draw>
  bool shade(GfxShading* shading, const Draw& draw) {
    if (white_ == nullptr) return draw();
    struct Access : GfxShading {
      static GfxColorSpace* GfxShading::*space() { return &Access::colorSpace; }
    };
    GfxColorSpace*& space = shading->*Access::space();
    GfxColorSpace* own = space;
    PlateColorSpace plate(std::unique_ptr<GfxColorSpace>(own->copy()), *white_,
                          &in_soft_mask_group_);
    space = &plate;
    const bool drawn = draw();
    space = own;
    return drawn;
  }
  // Whether a soft mask's group is being drawn (its colour is the mask: spot colours in their
  // alternates, no white ink).
  void note_soft_mask_groups() {
    in_soft_mask_group_ = std::find(group_for_soft_mask_.begin(), group_for_soft_mask_.end(),
                                    true) != group_for_soft_mask_.end();
  }

  bool shading_marks_nothing(GfxShading* shading) {
    see_colour_space(shading->getColorSpace());
    return marks_nothing(shading->getColorSpace());
  }

  // Whether a picture is drawn at all: not where it marks nothing (a None colorant).
  bool colour_of_picture(GfxImageColorMap* color_map) {
    see_colour_space(color_map->getColorSpace());
    return !marks_nothing(color_map->getColorSpace());
  }
  // Splash draws a pattern's tile into a raster of at most this many pixels, else leaves the
  // pattern to Poppler.
  static constexpr double kMaxTilePixels = 8388608;

  // What Splash makes of a path of one point to fill it (its own path, then the scan
  // converter's edges) or to stroke it (the outline of the stroke, several points for each).
  static constexpr std::uint64_t kFillBytesPerPoint = 64;
  static constexpr std::uint64_t kStrokeBytesPerPoint = 256;
  // A path of up to this many points is always drawn (a few megabytes at most).
  static constexpr std::uint64_t kPathPointsAlwaysDrawn = 16384;

  // Whether Splash may convert the current path, with what is held.
  bool path_fits(const GfxState& state, std::uint64_t bytes_per_point) {
    const GfxPath* path = state.getPath();
    if (path == nullptr) return true;
    std::uint64_t points = 0;
    for (int i = 0; i < path->getNumSubpaths(); ++i) {
      points += static_cast<std::uint64_t>(std::max(path->getSubpath(i)->getNumPoints(), 0));
    }
    const std::uint64_t used = guard_.page_raster_bytes() + held_bytes();
    const std::uint64_t room =
        guard_.limits().raster_bytes - std::min(guard_.limits().raster_bytes, used);
    if (points <= kPathPointsAlwaysDrawn || points <= room / bytes_per_point) return true;
    guard_.refuse("it draws a path of " + std::to_string(points) + " points, more than its " +
                  "rendering memory holds (" + bytes_text(guard_.limits().raster_bytes) +
                  " with the page's raster, " + std::to_string(bytes_per_point) +
                  " bytes a point)");
    return false;
  }

  std::uint64_t held_bytes() const {
    return group_bytes_ + soft_mask_bytes_ + tile_bytes_ + image_mask_bytes_;
  }

  // The device the current clip shows, within the raster.
  DeviceWindow device_window(const GfxState& state) const {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    state.getClipBBox(&x0, &y0, &x1, &y1);
    return {std::max(x0, 0.0), std::max(y0, 0.0),
            std::min(x1, static_cast<double>(guard_.raster_width())),
            std::min(y1, static_cast<double>(guard_.raster_height()))};
  }

  static int bits_per_pixel_of(GfxImageColorMap& color_map) {
    return color_map.getNumPixelComps() * color_map.getBits();
  }

  // Samples of a part of an image to draw: rows of row_bytes, columns pixels each, drawn with
  // map (and the image's colour key), or with the last sample of each pixel its coverage.
  struct PartSamples {
    const char* data = nullptr;
    int columns = 0;
    int rows = 0;
    std::size_t row_bytes = 0;
    GfxImageColorMap* map = nullptr;
    const int* mask_colors = nullptr;
    bool coverage = false;
    Goffset bytes() const {
      return static_cast<Goffset>(static_cast<std::size_t>(rows) * row_bytes);
    }
  };
  // How a part is read and drawn: on the device's pixels (pdf_image_rows.h: which of the
  // image's blocks each device row and column shows) or as an image of its own that Splash
  // scales, from its own samples (values or not) or from values made of them.
  struct PartPlan {
    bool on_pixels = false;
    // Enlarged across the device (neither turned nor mirrored), the image's columns are left to
    // Splash to scale, as they always were: every band scales them alike, and making them here
    // would only add a pass over every pixel of the picture. The plan across is then the
    // part's columns as they stand.
    bool across_by_splash = false;
    ImageAxes axes;
    DeviceRowSpan rows;  // of the page
    DeviceRowSpan columns;
    std::vector<DeviceRowBlocks> down;
    std::vector<DeviceRowBlocks> across;
    bool values = false;               // the image's samples are values
    const int* mask_colors = nullptr;  // the image's colour key
    ValuesColorMap made;
    double part_ctm[6] = {};  // the part's own placement
    const SampleValues* made_values() const { return made.map ? &made.values : nullptr; }
  };
  // splash_across: the columns of an image enlarged across may be left to Splash (not for a
  // soft mask, whose columns must fall on the picture's).
  PartPlan plan_part(const GfxState& state, const ImagePart& part, GfxImageColorMap* color_map,
                     const int* mask_colors, bool interpolate, bool splash_across = true) const {
    PartPlan plan;
    plan.mask_colors = mask_colors;
    image_span_ctm(part.ctm, part.width, part.height, part.first_column, part.columns,
                   part.first_row, part.rows, plan.part_ctm);
    plan.axes = image_axes(part.ctm);
    plan.on_pixels = plan.axes.on_pixels;
    const double* m = part.ctm;
    bool one_for_one = false;  // the device's pixels are the blocks as they stand
    if (plan.on_pixels) {
      // Down the device: the image's rows (the first at the top of its unit square, v = 1), or
      // its columns (the first at its left, u = 0); across it the other.
      const bool turned = plan.axes.columns_down;
      const int rows = part.height;
      const int columns = part.width;
      // Splash interpolates an image it enlarges less than four times each way, or one that asks.
      const double row_extent = turned ? -m[2] : -m[3];
      const double column_extent = turned ? m[1] : m[0];
      const bool blend = interpolate || (std::fabs(row_extent) < 4.0 * rows &&
                                         std::fabs(column_extent) < 4.0 * columns);
      const ImageRowPlacement row_placement =
          image_row_placement(turned ? m[2] + m[4] : m[3] + m[5], row_extent, rows,
                              turned ? 0 : band_first_row_, blend);
      const ImageRowPlacement column_placement = image_row_placement(
          turned ? m[5] : m[4], column_extent, columns, turned ? band_first_row_ : 0, blend);
      const DeviceWindow window = device_window(state);
      const double y0 = window.y0 + band_first_row_;
      const double y1 = window.y1 + band_first_row_;
      const ImageRowPlacement& down = turned ? column_placement : row_placement;
      const ImageRowPlacement& across = turned ? row_placement : column_placement;
      const int down_count = turned ? columns : rows;
      const int across_count = turned ? rows : columns;
      const int down_step = turned ? part.column_step : part.row_step;
      const int across_step = turned ? part.row_step : part.column_step;
      plan.rows = image_device_rows(down, down_count, y0, y1);
      plan.columns = image_device_rows(across, across_count, window.x0, window.x1);
      plan.down = device_row_blocks(down, down_count, down_step, plan.rows);
      plan.across = device_row_blocks(across, across_count, across_step, plan.columns);
      if (splash_across && !turned && m[0] > 0.0 && std::fabs(across.rows_per_device_row) < 1.0) {
        plan.across_by_splash = true;
        const int first_block = part.first_column / part.column_step;
        const int blocks = (part.columns + part.column_step - 1) / part.column_step;
        plan.across.assign(static_cast<std::size_t>(blocks), DeviceRowBlocks{});
        for (int b = 0; b < blocks; ++b) {
          plan.across[static_cast<std::size_t>(b)].first = first_block + b;
          plan.across[static_cast<std::size_t>(b)].last = first_block + b;
        }
      }
      one_for_one = !turned && device_rows_one_for_one(plan.across, part.width) &&
                    !device_rows_blend(plan.down);
    }
    // Samples a block (or a device pixel) blends must be values: palette indices, colour-keyed
    // samples and samples of fewer than 8 bits are made values first; and samples of fewer than
    // 8 bits are, where the device does not show rows of them as they stand. Samples of 9
    // to 15 bits are made values wherever they are drawn (Splash reads only their low 8 bits),
    // and so are colour-keyed samples of 16 bits (Splash matches their high byte to the key).
    const int bits = color_map->getBits();
    plan.values = mask_colors == nullptr && color_map->getColorSpace()->getMode() != csIndexed &&
                  (bits == 8 || bits == 16);
    const bool blends = part.row_step > 1 || part.column_step > 1 || device_rows_blend(plan.down) ||
                        device_rows_blend(plan.across);
    const bool rearranged = plan.on_pixels && !one_for_one;
    const bool splash_reads_them = bits <= 8 || (bits == 16 && mask_colors == nullptr);
    if (!plan.values && (blends || !splash_reads_them || (rearranged && bits < 8))) {
      plan.made = values_color_map(color_map, mask_colors);
      // Where none could be made, the part is drawn as an image of its own, which Splash scales.
      if (!plan.made.map) plan.on_pixels = false;
    }
    return plan;
  }

  // What reading a part as planned holds: its blocks, and the device's pixels made of them (at
  // most as many as the raster shows of it) unless they are the blocks' own rows as they stand.
  static std::uint64_t read_bytes(const ImagePart& part, const PartPlan& plan) {
    const SampleValues* made = plan.made_values();
    std::uint64_t bytes = ImagePartReducer::bytes_for(part, made);
    const bool as_they_stand =
        !plan.axes.columns_down && device_rows_in_order(plan.down) &&
        device_rows_in_order(plan.across) && !plan.across.empty() &&
        plan.across.front().first * part.column_step == part.first_column &&
        static_cast<std::int64_t>(plan.across.size()) * part.column_step >= part.columns;
    if (plan.on_pixels && !as_they_stand) {
      const auto bits = static_cast<std::uint64_t>(part.bits_per_pixel);
      const std::uint64_t pixel_bytes =
          made != nullptr ? static_cast<std::uint64_t>(made->pixel_bytes()) : (bits + 7) / 8;
      bytes += static_cast<std::uint64_t>(plan.down.size()) * plan.across.size() * pixel_bytes;
    }
    return bytes;
  }

  // A part read: its samples to draw, where to draw them, and what holds them.
  struct ReadPart {
    PartSamples samples;
    double ctm[6] = {};
    int first_row = 0;  // on the device's pixels: the page's row and column of the first sample
    int first_column = 0;
    std::unique_ptr<ImagePartReducer> reducer;
    DeviceRowSamples device;
  };
  // Reads the part as the plan says into read; the first row the image's data did not give.
  int read_part(Stream* str, Object* ref, const ImagePart& part, const PartPlan& plan,
                GfxImageColorMap* color_map, bool inline_image, ReadPart& read) {
    SampleLayout layout;
    layout.components = color_map->getNumPixelComps();
    layout.bits = color_map->getBits();
    layout.values = plan.values;
    const SampleValues* made = plan.made_values();
    read.reducer = std::make_unique<ImagePartReducer>(part, layout, made);
    ImagePartReducer& reducer = *read.reducer;
    const int given = read_image(str, ref, part, layout.components, reducer, inline_image);
    const int kept = guard_.refused() ? 0 : reducer.rows_kept(given);
    if (kept == 0) return given;
    PartSamples& samples = read.samples;
    samples.map = made != nullptr ? plan.made.map.get() : color_map;
    samples.mask_colors = made != nullptr ? nullptr : plan.mask_colors;
    samples.coverage = made != nullptr && !made->key.empty();
    samples.columns = reducer.columns();
    samples.row_bytes = reducer.row_bytes();
    if (!plan.on_pixels) {
      samples.data = reducer.samples().data();
      samples.rows = kept;
      image_span_ctm(part.ctm, part.width, part.height, part.first_column, part.columns,
                     part.first_row, reducer.end_row(given) - part.first_row, read.ctm);
      return given;
    }
    KeptBlocks blocks;
    blocks.data = reducer.samples().data();
    blocks.row_bytes = reducer.row_bytes();
    blocks.pixel_bytes = made != nullptr || part.bits_per_pixel % 8 == 0
                             ? reducer.row_bytes() / static_cast<std::size_t>(reducer.columns())
                             : 0;
    blocks.first_row_block = part.first_row / part.row_step;
    blocks.kept_rows = kept;
    blocks.whole = given >= part.first_row + part.rows;
    blocks.first_column_block =
        made != nullptr || part.bits_per_pixel % 8 == 0 ? part.first_column / part.column_step : 0;
    blocks.columns = reducer.columns();
    blocks.components = made != nullptr ? made->pixel_bytes() : layout.components;
    blocks.bits = made != nullptr ? 8 : layout.bits;
    blocks.coverage = samples.coverage;
    blocks.row_step = part.row_step;
    blocks.height = part.height;
    blocks.column_step = blocks.pixel_bytes == 0 ? 1 : part.column_step;
    blocks.width = part.width;
    read.device = device_row_samples(plan.down, plan.across, blocks, plan.axes);
    samples.data = read.device.data;
    samples.rows = read.device.rows;
    samples.columns = read.device.columns;
    samples.row_bytes = read.device.row_bytes;
    read.first_row = plan.rows.first + read.device.first_row;
    read.first_column = plan.columns.first + read.device.first_column;
    device_pixels_ctm(read.first_column, samples.columns, read.first_row - band_first_row_,
                      samples.rows, read.ctm);
    if (plan.across_by_splash) {
      // Across: the part's columns where the image puts them, for Splash to scale.
      read.ctm[0] = plan.part_ctm[0];
      read.ctm[4] = plan.part_ctm[4];
    }
    return given;
  }

  // The device pixels top .. bottom - 1, left .. right - 1 (of the page) of a part read on the
  // device's pixels: in its samples where they are whole rows of it, else copied into copy.
  // No data where its pixels are of fewer than 8 bits and not whole rows.
  static PartSamples pixels_of(const ReadPart& read, int top, int bottom, int left, int right,
                               std::vector<char>& copy) {
    PartSamples out = read.samples;
    out.rows = bottom - top;
    out.columns = right - left;
    const std::size_t from_top = static_cast<std::size_t>(top - read.first_row);
    if (left == read.first_column && out.columns == read.samples.columns) {
      out.data = read.samples.data + from_top * read.samples.row_bytes;
      return out;
    }
    const std::size_t pixel_bytes =
        read.samples.row_bytes / static_cast<std::size_t>(read.samples.columns);
    if (pixel_bytes * static_cast<std::size_t>(read.samples.columns) != read.samples.row_bytes) {
      out.data = nullptr;
      return out;
    }
    out.row_bytes = pixel_bytes * static_cast<std::size_t>(out.columns);
    copy.resize(out.row_bytes * static_cast<std::size_t>(out.rows));
    for (int y = 0; y < out.rows; ++y) {
      std::memcpy(copy.data() + static_cast<std::size_t>(y) * out.row_bytes,
                  read.samples.data +
                      (from_top + static_cast<std::size_t>(y)) * read.samples.row_bytes +
                      static_cast<std::size_t>(left - read.first_column) * pixel_bytes,
                  out.row_bytes);
    }
    out.data = copy.data();
    return out;
  }

  // The placement that has Splash draw an image of columns x rows pixels one for one on the
  // raster's pixels from (left, top). Splash takes the pixels from the one an edge falls in to
  // the one past the far edge (a pixel more where that edge falls on a pixel's edge): the far
  // edges are put in the middle of the last pixels.
  static void device_pixels_ctm(int left, int columns, int top, int rows, double out[6]) {
    out[0] = columns - 0.5;
    out[1] = 0.0;
    out[2] = 0.0;
    out[3] = -(rows - 0.5);
    out[4] = left;
    out[5] = top + rows - 0.5;
  }

  void draw_part(GfxState* state, const double* ctm, const PartSamples& part, bool interpolate) {
    double whole_ctm[6];
    std::copy_n(state->getCTM(), 6, whole_ctm);
    state->setCTM(ctm[0], ctm[1], ctm[2], ctm[3], ctm[4], ctm[5]);
    if (!part.coverage) {
      MemStream stream(const_cast<char*>(part.data), 0, part.bytes(), Object(objNull));
      splash_draw_image(state, nullptr, &stream, part.columns, part.rows, part.map,
                                 interpolate, part.mask_colors, false);
    } else if (guard_.rasters_fit(held_bytes() + guard_.raster_pixels())) {
      // The coverage is drawn as a soft mask, which Splash makes the size of the raster.
      guard_.note_alive(guard_.page_raster_bytes() + held_bytes() + guard_.raster_pixels());
      const std::size_t pixels = static_cast<std::size_t>(part.columns) * part.rows;
      const std::size_t pixel_bytes = part.row_bytes / static_cast<std::size_t>(part.columns);
      std::vector<char> colours(pixels * (pixel_bytes - 1));
      std::vector<char> coverage(pixels);
      for (int y = 0; y < part.rows; ++y) {
        const char* src = part.data + static_cast<std::size_t>(y) * part.row_bytes;
        for (int x = 0; x < part.columns; ++x, src += pixel_bytes) {
          const std::size_t at = static_cast<std::size_t>(y) * part.columns + x;
          std::memcpy(colours.data() + at * (pixel_bytes - 1), src, pixel_bytes - 1);
          coverage[at] = src[pixel_bytes - 1];
        }
      }
      MemStream colour_stream(colours.data(), 0, static_cast<Goffset>(colours.size()),
                              Object(objNull));
      MemStream coverage_stream(coverage.data(), 0, static_cast<Goffset>(coverage.size()),
                                Object(objNull));
      const std::unique_ptr<GfxImageColorMap> coverage_map = coverage_color_map();
      splash_draw_soft_masked_image(state, nullptr, &colour_stream, part.columns, part.rows,
                                           part.map, interpolate, &coverage_stream, part.columns,
                                           part.rows, coverage_map.get(), interpolate);
    }
    state->setCTM(whole_ctm[0], whole_ctm[1], whole_ctm[2], whole_ctm[3], whole_ctm[4],
                  whole_ctm[5]);
  }

  // A picture of the page (its number, from 1; 0: one in a pattern's tile or a glyph) whose
  // data gave only its first `given` rows.
  void note_short_picture(int picture, int width, int height, int given) {
    if (picture <= 0 || short_pictures_.size() >= kPdfMostShortPictures) return;
    for (const PdfShortPicture& known : short_pictures_) {
      if (known.picture == static_cast<std::uint32_t>(picture)) return;
    }
    PdfShortPicture note;
    note.picture = static_cast<std::uint32_t>(picture);
    note.width = static_cast<std::uint32_t>(width);
    note.height = static_cast<std::uint32_t>(height);
    note.rows_given = static_cast<std::uint32_t>(std::max(given, 0));
    short_pictures_.push_back(note);
  }

 public:
  // The pictures whose data ended early, as far as the render read them.
  std::vector<PdfShortPicture> take_short_pictures() { return std::move(short_pictures_); }

 private:
  // Reads the part's rows into reducer; the first row the image's data did not give. An image of
  // the document's own (not inline) is read from the stream the last band left, when it stopped
  // above the part: the rows of a page drawn band by band are decoded once. An inline image's
  // data is read once, in the content, so its decoder is not looked into first.
  int read_image(Stream* str, Object* ref, const ImagePart& part, int components,
                 ImagePartReducer& reducer, bool inline_image = false) {
    const std::function<bool()> stop = [this] { return guard_.tick(); };
    const auto read_fresh = [&] {
      if (!inline_image &&
          !guard_.grant_decoder_memory(decoder_need(str, part, components), part)) {
        return 0;
      }
      return read_image_rows(str, 0, part, reducer, stop);
    };
    if (doc_ == nullptr || ref == nullptr || !ref->isRef()) return read_fresh();
    auto& kept = doc_->kept_image;
    if (!kept || kept->ref != ref->getRef() || kept->width != part.width ||
        kept->bits_per_pixel != part.bits_per_pixel || kept->rows.tail_first_row > part.first_row) {
      kept.reset();
      Object object = doc_->doc->getXRef()->fetch(ref->getRef());
      if (!object.isStream()) return read_fresh();
      kept.emplace();
      kept->ref = ref->getRef();
      kept->width = part.width;
      kept->bits_per_pixel = part.bits_per_pixel;
      kept->object = std::move(object);
      const DecoderNeed need = decoder_need(kept->object.getStream(), part, components);
      kept->decoder_bytes = need.bytes;
      kept->decoder_kind = need.kind;
      kept->object.getStream()->reset();
    }
    if (!guard_.grant_decoder_memory({kept->decoder_bytes, kept->decoder_kind}, part)) {
      kept.reset();
      return 0;
    }
    const int given =
        read_kept_image_rows(kept->object.getStream(), kept->rows, part, reducer, stop);
    if (guard_.refused()) kept.reset();  // stopped at an unknown row
    return given;
  }

  // Memory the decoder of an image's stream holds while it reads the image: a progressive JPEG's
  // coefficients (found in the first bytes of its data), or, for JPEG 2000, OpenJPEG's picture
  // of 32-bit samples. Looked at before the stream is read.
  static DecoderNeed decoder_need(Stream* str, const ImagePart& part, int components) {
    constexpr int kJpegHeadBytes = 65536;
    if (str->getKind() == strJPX) {
      return {static_cast<std::uint64_t>(part.width) * static_cast<std::uint64_t>(part.height) *
                  static_cast<std::uint64_t>(std::max(components, 1)) * 4,
              "JPEG 2000"};
    }
    Stream* data = str->getKind() == strDCT ? str->getNextStream() : nullptr;
    if (data == nullptr) return {};
    std::string head(kJpegHeadBytes, '\0');
    data->reset();
    const int got = data->doGetChars(kJpegHeadBytes, reinterpret_cast<unsigned char*>(head.data()));
    data->close();
    head.resize(static_cast<std::size_t>(std::max(got, 0)));
    return {jpeg_decoder_bytes(head), "progressive JPEG"};
  }
  // Splash scales an image to its whole extent on the device, also where the page does not
  // show it, before drawing it: bytes_per_pixel of that, plus also bytes, must fit with what
  // is held.
  bool scaled_image_fits(const GfxState& state, std::uint64_t bytes_per_pixel,
                         std::uint64_t also = 0) {
    return scaled_image_fits(state.getCTM(), bytes_per_pixel, also);
  }
  bool scaled_image_fits(const double* m, std::uint64_t bytes_per_pixel, std::uint64_t also = 0) {
    const double xs[4] = {m[4], m[0] + m[4], m[2] + m[4], m[0] + m[2] + m[4]};
    const double ys[4] = {m[5], m[1] + m[5], m[3] + m[5], m[1] + m[3] + m[5]};
    const double w =
        std::ceil(*std::max_element(xs, xs + 4)) - std::floor(*std::min_element(xs, xs + 4));
    const double h =
        std::ceil(*std::max_element(ys, ys + 4)) - std::floor(*std::min_element(ys, ys + 4));
    const double pixels = w * h;
    const std::uint64_t extent = std::isfinite(pixels) && pixels < 4e18
                                     ? static_cast<std::uint64_t>(std::max(pixels, 0.0))
                                     : UINT64_MAX / 8;
    const std::uint64_t bytes = saturating_multiply(extent, bytes_per_pixel) + also;
    if (!guard_.rasters_fit(held_bytes() + bytes)) return false;
    if (!measuring_) guard_.note_alive(guard_.page_raster_bytes() + held_bytes() + bytes);
    return true;
  }

  // Forgets the soft mask set at the current level, if any.
  void drop_soft_mask() {
    if (soft_masks_.empty() || soft_masks_.back().first != depth_) return;
    soft_mask_bytes_ -= soft_masks_.back().second;
    soft_masks_.pop_back();
  }

  // False for a group that never reached Splash.
  bool pop_group() {
    if (groups_.empty()) return true;
    const std::uint64_t bytes = groups_.back();
    groups_.pop_back();
    if (bytes == kGroupSkipped) return false;
    group_bytes_ -= bytes;
    return true;
  }

  // The raster Splash makes for a group: its box on the device, within the page.
  std::uint64_t group_raster_bytes(const GfxState& state, const double* bbox) const {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    const double corners[4][2] = {
        {bbox[0], bbox[1]}, {bbox[2], bbox[1]}, {bbox[0], bbox[3]}, {bbox[2], bbox[3]}};
    for (int i = 0; i < 4; ++i) {
      double x = 0, y = 0;
      state.transform(corners[i][0], corners[i][1], &x, &y);
      x0 = i == 0 ? x : std::min(x0, x);
      y0 = i == 0 ? y : std::min(y0, y);
      x1 = i == 0 ? x : std::max(x1, x);
      y1 = i == 0 ? y : std::max(y1, y);
    }
    const auto span = [](double lo, double hi, std::uint32_t size) -> std::uint64_t {
      lo = std::clamp(std::floor(lo), 0.0, static_cast<double>(size));
      hi = std::clamp(std::ceil(hi) + 1, 0.0, static_cast<double>(size));
      return hi > lo ? static_cast<std::uint64_t>(hi - lo) : 0;
    };
    return span(x0, x1, guard_.raster_width()) * span(y0, y1, guard_.raster_height()) *
           guard_.bytes_per_pixel();
  }

  // The raster Splash makes for one tile of a pattern: the tile at the render resolution, at
  // most kMaxTilePixels.
  std::uint64_t tile_raster_bytes(const GfxState& state, const TilingFacts& pattern) const {
    const double* bbox = pattern.bbox;
    const double* m = pattern.matrix;
    const double w = std::ceil(std::max(std::fabs(m[0]), std::fabs(m[2])) * state.getHDPI() / 72.0 *
                               std::fabs(bbox[2] - bbox[0]));
    const double h = std::ceil(std::max(std::fabs(m[1]), std::fabs(m[3])) * state.getVDPI() / 72.0 *
                               std::fabs(bbox[3] - bbox[1]));
    const double pixels =
        std::isfinite(w * h) ? std::clamp(w * h, 4.0, kMaxTilePixels) : kMaxTilePixels;
    return static_cast<std::uint64_t>(pixels) * guard_.bytes_per_pixel();
  }


  RenderGuard& guard_;
  const bool measuring_;
  PopplerDocument::Impl* const doc_;
  const int band_first_row_;
  int pictures_ = 0;  // drawn so far, in the page's own raster
  std::vector<PdfShortPicture> short_pictures_;
  int depth_ = 0;
  int own_raster_depth_ = 0;  // pattern tiles and Type 3 glyphs being drawn
  std::vector<bool> soft_masks_set_;
  std::vector<std::uint64_t> groups_;  // raster bytes of each open group, or kGroupSkipped
  std::uint64_t group_bytes_ = 0;
  std::vector<std::pair<int, std::uint64_t>> soft_masks_;  // level and bytes, deepest last
  std::uint64_t soft_mask_bytes_ = 0;
  std::uint64_t tile_bytes_ = 0;  // tiles being drawn (a tile may draw another pattern)
  std::uint64_t image_mask_bytes_ = 0;  // soft masks set from image masks
  std::vector<bool> group_for_soft_mask_;  // each open group: whether a soft mask's
  const WhiteInk* const white_;  // on plates: the page's white ink; else null
  bool in_soft_mask_group_ = false;
  std::vector<const Object*> measured_tiles_;  // tiles being read by the measuring pass
  std::set<std::string> colorants_;
  // The blending colour spaces of the groups drawn on plates, kept while Splash may read them.
  std::vector<std::unique_ptr<GfxColorSpace>> group_spaces_;
};

bool stop_rendering(void* guard) { return static_cast<RenderGuard*>(guard)->should_stop(); }

// Told before each annotation is drawn, after the page's content.
struct AnnotationLook {
  RenderGuard& guard;
};

bool draw_annotation(Annot*, void* data) {
  auto* look = static_cast<AnnotationLook*>(data);
  return !look->guard.should_stop();
}

}  // namespace

std::uint64_t pdf_image_pixel_limit(const PdfRenderBudget& budget, std::uint64_t page_pixels) {
  const std::uint64_t scaled =
      page_pixels > UINT64_MAX / std::max<std::uint64_t>(budget.image_pixels_per_page_pixel, 1)
          ? UINT64_MAX
          : page_pixels * budget.image_pixels_per_page_pixel;
  return std::max(scaled, budget.image_pixel_floor);
}

std::uint64_t pdf_render_memory_bytes() {
#if defined(QELVO_PDF_ADDRESS_SANITIZER)
  return __sanitizer_get_current_allocated_bytes();
#else
  // Resident pages: /proc/self/statm's second field.
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[96];
  const ssize_t n = ::read(fd, text, sizeof(text));
  ::close(fd);
  std::uint64_t pages = 0;
  ssize_t i = 0;
  while (i < n && text[i] != ' ') ++i;
  for (++i; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    pages = pages * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  const long page_size = ::sysconf(_SC_PAGESIZE);
  return pages * static_cast<std::uint64_t>(page_size > 0 ? page_size : 4096);
#endif
}

bool pdf_build_reserves_address_space() {
#if defined(QELVO_PDF_SANITIZED)
  return true;
#else
  return false;
#endif
}

std::string pdf_memory_refusal_reason(std::uint64_t allowance_bytes) {
  return "rendering it needs more than " + std::to_string(allowance_bytes >> 20) + " MiB of memory";
}

std::string pdf_seconds_text(double seconds) {
  return number_text(std::round(seconds * 10) / 10);
}

PdfRenderLimits pdf_render_limits(const PdfRenderBudget& budget, std::uint64_t page_pixels,
                                  std::uint64_t bytes_per_pixel) {
  PdfRenderLimits limits;
  limits.cpu_seconds = budget.cpu_seconds +
                       budget.cpu_seconds_per_megapixel * static_cast<double>(page_pixels) / 1e6;
  // A render with a memory allowance may hold its rasters up to it: the allowance (the
  // worker's address-space limit, and its own look at what it holds) is the guard for memory,
  // and the count of rasters must never refuse what the allowance holds.
  limits.raster_bytes =
      std::max({saturating_multiply(saturating_multiply(page_pixels, bytes_per_pixel),
                                    budget.rasters_per_page),
                budget.raster_bytes_floor, budget.memory_bytes});
  limits.pattern_tiles = std::max(page_pixels, budget.pattern_tiles_floor);
  limits.type3_glyphs = std::max(budget.page_pixels_per_type3_glyph == 0
                                     ? UINT64_MAX
                                     : page_pixels / budget.page_pixels_per_type3_glyph,
                                 budget.type3_glyphs_floor);
  limits.image_pixels_drawn =
      std::max(saturating_multiply(page_pixels, budget.image_pixels_drawn_per_page_pixel),
               budget.image_pixels_drawn_floor);
  limits.group_pixels =
      std::max(saturating_multiply(page_pixels, budget.group_pixels_per_page_pixel),
               budget.group_pixels_floor);
  return limits;
}

std::optional<std::uint64_t> poppler_page_content_bytes(std::string_view bytes,
                                                        std::uint32_t page_index,
                                                        std::uint64_t limit) {
  if (bytes.empty()) return std::nullopt;
  const std::unique_ptr<PDFDoc> doc = open_document(bytes);
  if (!doc->isOk() || page_index >= static_cast<std::uint32_t>(real_page_count(*doc))) {
    return std::nullopt;
  }
  Page* page = doc->getCatalog()->getPage(static_cast<int>(page_index) + 1);
  if (page == nullptr || !page->isOk()) return std::nullopt;
  PageTallyLimits limits;
  limits.content_bytes = limit;
  return tally_page(doc->getXRef(), *page, limits).content_bytes;
}

const PdfRendererRuntime& pdf_renderer_runtime() {
  static const PdfRendererRuntime runtime = [] {
    PdfRendererRuntime r;
    if (!globalParams) globalParams = std::make_unique<GlobalParams>();
    setErrorCallback(quiet_errors);
    r.available = true;
    r.load_error.clear();
    return r;
  }();
  return runtime;
}

PdfPageInfo poppler_page_geometry(PopplerDocument& doc, std::uint32_t page_index, float dpi) {
  return open_page(doc.impl(), page_index, dpi).info;
}

void poppler_read_whole_file(PopplerDocument& doc) { spot_white_candidate_of(doc.impl()); }

PdfPageInfo poppler_probe_page(PopplerDocument& doc, std::uint32_t page_index, float dpi) {
  const OpenPage open = open_page(doc.impl(), page_index, dpi);
  check_buffer_caps(open.info);
  return open.info;
}

PdfPageInfo poppler_probe_page(const std::string& path, std::string_view bytes,
                               std::uint32_t page_index, float dpi) {
  const auto doc = PopplerDocument::open(path, std::string(bytes));
  return poppler_probe_page(*doc, page_index, dpi);
}

PdfRenderResult poppler_render_page(const std::string& path, std::string_view bytes,
                                    std::uint32_t page_index, float dpi,
                                    const PdfRenderBudget& budget, PdfRenderCost* cost,
                                    PdfPageBand band) {
  const auto doc = PopplerDocument::open(path, std::string(bytes));
  return poppler_render_page(*doc, page_index, dpi, budget, cost, band);
}

namespace {


// Rows first_row .. first_row + rows - 1 of a plane of width bytes a row (empty stays empty).
std::vector<std::uint8_t> plane_rows(const std::vector<std::uint8_t>& plane, std::uint32_t width,
                                     std::uint32_t first_row, std::uint32_t rows) {
  if (plane.empty()) return {};
  const auto begin = plane.begin() + static_cast<std::ptrdiff_t>(first_row) * width;
  return std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(rows) * width);
}

}  // namespace

namespace {

// The rows of a page a render draws: the page opened, and the whole page or the band checked
// against the buffer caps.
struct PageRows {
  OpenPage open;
  std::uint32_t first_row = 0;
  std::uint32_t rows = 0;
  bool whole = true;
};

PageRows open_page_rows(PopplerDocument::Impl& d, std::uint32_t page_index, float dpi,
                        PdfPageBand band) {
  PageRows page{open_page(d, page_index, dpi)};
  const std::uint32_t w = page.open.info.pixel_width;
  const std::uint32_t h = page.open.info.pixel_height;
  page.whole = band.rows == 0;
  if (page.whole) {
    check_buffer_caps(page.open.info);
    page.rows = h;
    return page;
  }
  if (band.first_row >= h) {
    fail("PdfRenderer(Poppler): rows from " + std::to_string(band.first_row) +
         " are outside PDF page " + std::to_string(page_index + 1) + " of " + std::to_string(h) +
         " rows: " + d.path);
  }
  page.first_row = band.first_row;
  page.rows = std::min(band.rows, h - band.first_row);
  PdfPageInfo band_info = page.open.info;
  band_info.pixel_height = page.rows;
  check_buffer_caps(band_info);
  if (w > INT32_MAX || h > INT32_MAX) {
    fail("PdfRenderer(Poppler): requested PDF render height is too large; lower DPI or use a "
         "smaller page");
  }
  return page;
}

// Poppler's resolution counts pixels per 72 units of the page's own space.
std::pair<double, double> page_resolution(const OpenPage& open) {
  return {open.info.pixel_width * 72.0 * open.user_unit / open.width_points,
          open.info.pixel_height * 72.0 * open.user_unit / open.height_points};
}

RenderGuard make_guard(const PdfRenderBudget& budget, const PageRows& page, float dpi) {
  return RenderGuard(budget, page.open.info.page_index, dpi, page.open.info.pixel_width,
                     page.open.info.pixel_height, page.rows,
                     {page.open.width_points, page.open.height_points});
}

// The page is drawn as printed: its annotations whose Print flag is set, and no others (a
// reviewer's sticky notes and stamps stay off the film), what a PDF viewer prints. Previews show
// the film, so they are drawn so too.
constexpr bool kDrawnAsPrinted = true;

// What the measuring pass found.
struct PageMeasure {
  std::uint64_t largest_mesh_bytes = 0;  // the largest mesh shading, once read
  std::set<std::string> colorants;       // the spot colorants it paints in
};

// What a render does before it draws, and all that a check of the page does: the page's objects
// tallied, then its content run through the measuring device (nothing drawn, everything
// counted), the time for its pictures granted and the counts started again for the drawing.
// Throws the refusal the page meets.
PageMeasure measure_page_rows(PopplerDocument::Impl& d, const PageRows& page, RenderGuard& guard,
                              const PdfRenderBudget& budget) {
  if (guard.should_stop()) guard.fail_refused();  // stopped before it began
  // A mesh shading is read whole before it is drawn, and a function parsed whole, so each is
  // measured here, with the page's own raster, against the rasters the page may hold.
  const std::uint64_t held_limit = guard.limits().raster_bytes -
                                   std::min(guard.limits().raster_bytes, guard.page_raster_bytes());
  PageTallyLimits tally_limits;
  tally_limits.content_bytes = budget.content_bytes;
  tally_limits.font_bytes = budget.font_bytes;
  tally_limits.held_bytes = std::max<std::uint64_t>(held_limit, 1);
  const PageTally tally = tally_page(d.doc->getXRef(), *page.open.page, tally_limits);
  const std::string beside_raster = " once read, beside the page's own raster (at most " +
                                    bytes_text(guard.limits().raster_bytes) +
                                    " of rasters at once)";
  if (tally.content_bytes > budget.content_bytes) {
    guard.refuse("its content streams decompress to more than " + bytes_text(budget.content_bytes));
  } else if (tally.font_bytes > budget.font_bytes) {
    guard.refuse("its embedded fonts decompress to more than " + bytes_text(budget.font_bytes));
  } else if (tally.largest_mesh_bytes > held_limit) {
    guard.refuse("its mesh shading needs more than " + bytes_text(held_limit) + beside_raster);
  } else if (tally.largest_function_bytes > held_limit) {
    guard.refuse("its colour functions need more than " + bytes_text(held_limit) + beside_raster);
  }
  if (guard.refused()) guard.fail_refused();
  const auto [hdpi, vdpi] = page_resolution(page.open);
  BudgetedOutputDev measure(guard, true);
  measure.startDoc(d.doc.get());
  AnnotationLook annotations{guard};
  page.open.page->displaySlice(
      &measure, hdpi, vdpi, 0, false, true, 0, static_cast<int>(page.first_row),
      static_cast<int>(page.open.info.pixel_width), static_cast<int>(page.rows), kDrawnAsPrinted,
      stop_rendering, &guard, draw_annotation, &annotations);
  if (guard.should_stop_now()) guard.fail_refused();
  guard.grant_drawing_time();
  guard.start_pass();
  return {tally.largest_mesh_bytes, measure.colorants()};
}

}  // namespace

PdfPageInfo poppler_measure_page(PopplerDocument& doc, std::uint32_t page_index, float dpi,
                                 const PdfRenderBudget& budget, PdfPageBand band) {
  PopplerDocument::Impl& d = doc.impl();
  const PageRows page = open_page_rows(d, page_index, dpi, band);
  RenderGuard guard = make_guard(budget, page, dpi);
  measure_page_rows(d, page, guard, budget);
  return page.open.info;
}

PdfRenderResult poppler_render_page(PopplerDocument& doc, std::uint32_t page_index, float dpi,
                                    const PdfRenderBudget& budget, PdfRenderCost* cost,
                                    PdfPageBand band) {
  PopplerDocument::Impl& d = doc.impl();
  const PageRows page = open_page_rows(d, page_index, dpi, band);
  const OpenPage& open = page.open;
  const std::uint32_t w = open.info.pixel_width;
  const std::uint32_t h = open.info.pixel_height;
  const bool whole = page.whole;
  const std::uint32_t y0 = page.first_row;
  const std::uint32_t rows = page.rows;
  RenderGuard guard = make_guard(budget, page, dpi);
  // The cost is told also when the page is refused.
  struct CostReport {
    const RenderGuard& guard;
    PdfRenderCost* cost;
    ~CostReport() {
      if (cost == nullptr) return;
      cost->peak_raster_bytes = guard.peak_raster_bytes();
      cost->cpu_seconds = guard.cpu_spent();
    }
  } report{guard, cost};
  const PageMeasure measured = measure_page_rows(d, page, guard, budget);
  const auto [hdpi, vdpi] = page_resolution(open);
  // The white ink is what the page paints in a colorant taken as it; such a page is drawn on
  // plates, its white ink on a plate of its own.
  const WhiteInk white = choose_white_ink(measured.colorants);
  if (!white.empty()) guard.use_plates();
  // The soft-mask alpha of placed pictures, over the whole page; a band's further bands use the
  // planes kept of it.
  std::optional<PdfSpotWhiteExtraction> own_extraction;
  if (whole) {
    own_extraction =
        extract_pdf_spot_white_page(d.bytes, spot_white_file_of(d), page_index, w, h, false);
  } else if (!d.extraction || d.extraction->page_index != page_index || d.extraction->width != w ||
             d.extraction->height != h) {
    d.extraction.reset();
    PopplerDocument::Impl::Extraction fresh;
    fresh.page_index = page_index;
    fresh.width = w;
    fresh.height = h;
    fresh.planes =
        extract_pdf_spot_white_page(d.bytes, spot_white_file_of(d), page_index, w, h, false);
    d.extraction = std::move(fresh);
  }
  const PdfSpotWhiteExtraction& extraction = whole ? *own_extraction : d.extraction->planes;
  PdfRenderResult result;
  result.page = open.info;
  // A file that names a white spot somewhere may carry none on this page: its page is no
  // candidate unless it paints in a colour space that may name the white ink.
  result.page.spot_white_candidate =
      spot_white_candidate_of(d) && may_name_white_ink(measured.colorants);
  std::vector<std::uint8_t> coverage;
  {
    // Splash keeps colour and coverage apart: colour in RGB8 rows (or on plates), alpha in its
    // own plane, cleared to 0 before drawing, so untouched pixels stay transparent; its colours
    // are not premultiplied. The resolution is chosen per axis so that the page fills exactly
    // w x h. Without a paper colour Splash keeps its alpha channel instead of filling the page.
    guard.note_alive(guard.page_raster_bytes() + measured.largest_mesh_bytes);
    // Only a band keeps an image's place for the next band.
    BudgetedOutputDev out(guard, false, whole ? nullptr : &d, static_cast<int>(y0), &white);
    out.setFontAntialias(true);
    out.setVectorAntialias(true);
    out.startDoc(d.doc.get());
    AnnotationLook annotations{guard};
    open.page->displaySlice(&out, hdpi, vdpi, 0, false, true, 0, static_cast<int>(y0),
                            static_cast<int>(w), static_cast<int>(rows), kDrawnAsPrinted,
                            stop_rendering, &guard, draw_annotation, &annotations);
    if (guard.should_stop_now()) guard.fail_refused();
    SplashBitmap* bitmap = out.getBitmap();
    if (bitmap == nullptr || bitmap->getDataPtr() == nullptr || bitmap->getAlphaPtr() == nullptr) {
      // Splash gives up its raster only when the memory for it cannot be had: under an
      // allowance, that is the allowance speaking.
      if (budget.memory_bytes != 0) {
        guard.refuse_for_memory();
        guard.fail_refused();
      }
      fail_renderer("failed to create BGRA bitmap", 1);
    }
    // Made once the page is drawn, so that a refused page never holds them.
    try {
      result.pixels.assign(static_cast<std::size_t>(w) * rows * 4, 0);
      if (!white.empty()) coverage.assign(static_cast<std::size_t>(w) * rows, 0);
    } catch (const std::bad_alloc&) {
      if (budget.memory_bytes == 0) throw;
      guard.refuse_for_memory();
      guard.fail_refused();
    }
    const std::uint32_t bw =
        std::min<std::uint32_t>(w, static_cast<std::uint32_t>(bitmap->getWidth()));
    const std::uint32_t bh =
        std::min<std::uint32_t>(rows, static_cast<std::uint32_t>(bitmap->getHeight()));
    const auto row_size = static_cast<std::size_t>(bitmap->getRowSize());
    const auto alpha_row = static_cast<std::size_t>(bitmap->getAlphaRowSize());
    const unsigned char* data = bitmap->getDataPtr();
    const unsigned char* alpha = bitmap->getAlphaPtr();
    // A pixel nothing painted stays (0, 0, 0, 0), as do those past a smaller bitmap. Masked
    // rather than branched, so that the loop vectorises and a build with the fuzzer's
    // comparison tracing makes no call for each pixel; the coverages and-ed together are 255
    // only when no pixel is transparent.
    unsigned opaque = bw == w && bh == rows ? 255u : 0u;
    for (std::uint32_t y = 0; y < bh; ++y) {
      const unsigned char* src = data + y * row_size;
      const unsigned char* a = alpha + y * alpha_row;
      std::uint8_t* dst = result.pixels.data() + static_cast<std::size_t>(y) * w * 4;
      unsigned row_coverage = 255u;
      if (!white.empty()) {
        plates_to_rgba(src, a, bw, dst, coverage.data() + std::size_t{y} * w);
        for (std::uint32_t x = 0; x < bw; ++x) row_coverage &= a[x];
        opaque &= row_coverage;
        continue;
      }
      for (std::uint32_t x = 0; x < bw; ++x, dst += 4) {
        const unsigned coverage_of = a[x];
        const auto painted = static_cast<std::uint8_t>(0u - ((coverage_of + 255u) >> 8));
        dst[0] = src[3 * x] & painted;
        dst[1] = src[3 * x + 1] & painted;
        dst[2] = src[3 * x + 2] & painted;
        dst[3] = static_cast<std::uint8_t>(coverage_of);
        row_coverage &= coverage_of;
      }
      opaque &= row_coverage;
    }
    result.has_transparency = opaque != 255u;
    result.short_pictures = out.take_short_pictures();
  }
  if (whole) {
    PdfSpotWhiteExtraction& own = *own_extraction;
    result.process_alpha = std::move(own.process_alpha);
    result.process_alpha_mask = std::move(own.process_alpha_mask);
    result.extraction_attempted = own.extraction_attempted;
    result.partial_parser = own.partial_parser;
    result.extraction_status = std::move(own.status);
  } else {
    result.process_alpha = plane_rows(extraction.process_alpha, w, y0, rows);
    result.process_alpha_mask = plane_rows(extraction.process_alpha_mask, w, y0, rows);
    result.extraction_attempted = extraction.extraction_attempted;
    result.partial_parser = extraction.partial_parser;
    result.extraction_status = extraction.status;
  }
  if (!white.empty()) {
    // The white ink is the renderer's plate. Every band of such a page carries its rows of the
    // plate, whether they hold ink or not: whether the page has a White channel is told by all
    // of its bands (pdf_white_plate_holds_ink), as it is told here of the page drawn whole.
    result.partial_parser = false;
    if (!whole || pdf_white_plate_holds_ink(coverage)) {
      result.spot_white_coverage = std::move(coverage);
      result.white_ink_spot = white.lone_spot;
      result.extraction_status = kPdfWhitePlateStatus;
    } else {
      result.extraction_status = kPdfWhitePlateEmptyStatus;
    }
  }
  result.spot_white_present = !result.spot_white_coverage.empty();
  // The time is counted last here: a page whose drawing and extraction passed the budget is
  // refused, whether or not a look fell after its last drawing call.
  if (guard.should_stop_now()) guard.fail_refused();
  return result;
}

}  // namespace ryn::pdf_detail
