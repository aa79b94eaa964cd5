#include "input/pdf/pdf_poppler_renderer.h"

#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <splash/SplashBitmap.h>
#include <splash/SplashTypes.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "input/pdf/pdf_object_reader.h"
#include "input/pdf/pdf_spot_white.h"

namespace ryn::pdf_detail {
namespace {

constexpr std::uint64_t kMaxPixelCount = 4611686018427387903ULL;  // 2^62 - 1
constexpr std::uint64_t kMaxRgbaBytes = 1073741824ULL;            // 1 GiB
// Splash's RGB8 raster with its separate alpha plane.
constexpr std::uint64_t kSplashBytesPerPixel = 4;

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
  std::unique_ptr<PDFDoc> doc;
  Page* page = nullptr;
  PdfPageInfo info;
  double width_points = 0.0;  // as displayed (after the page's rotation)
  double height_points = 0.0;
};

// The document reads straight from the caller's bytes, which outlive it.
std::unique_ptr<PDFDoc> open_document(std::string_view bytes) {
  pdf_renderer_runtime();  // Poppler's process-wide parameters exist before any document
  auto* stream =
      new MemStream(bytes.data(), 0, static_cast<Goffset>(bytes.size()), Object(objNull));
  return std::make_unique<PDFDoc>(stream);
}

OpenPage open_page(const std::string& path, std::string_view bytes, std::uint32_t page_index,
                   float dpi) {
  if (bytes.empty()) fail("PdfRenderer(Poppler): PDF file is empty: " + path);
  OpenPage open;
  open.doc = open_document(bytes);
  if (!open.doc->isOk()) {
    fail_renderer("failed to load PDF '" + path + "'", error_code_of(open.doc->getErrorCode()));
  }
  const int count = open.doc->getNumPages();
  if (count < 1) fail("PdfRenderer(Poppler): PDF has no pages: " + path);
  if (page_index >= static_cast<std::uint32_t>(count)) {
    fail("PdfRenderer(Poppler): page index " + std::to_string(page_index) + " is out of range for " +
         std::to_string(count) + " page PDF: " + path);
  }
  open.page = open.doc->getPage(static_cast<int>(page_index) + 1);
  if (open.page == nullptr || !open.page->isOk()) {
    fail_renderer("failed to load page " + std::to_string(page_index), 6);
  }
  double w = open.page->getCropWidth();
  double h = open.page->getCropHeight();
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
  info.spot_white_candidate = pdf_bytes_have_spot_white_candidate(bytes);
  return open;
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

// Counts the decompressed bytes of every content stream a page can draw, each stream once,
// up to a limit: the page's contents, then whatever its resources and annotations reach (form
// XObjects, tiling patterns, Type 3 glyph procedures, soft-mask groups, appearance streams) and
// their resources in turn. Every referenced object is looked at once, so shared or circular
// resources cost nothing more, and the number of objects looked at is capped.
class ContentTally {
 public:
  ContentTally(XRef* xref, std::uint64_t limit) : xref_(xref), limit_(limit) {}

  // The count, or limit + 1 once the page holds more than limit.
  std::uint64_t count_page(Page& page) {
    const Object contents = page.getContents();
    if (contents.isArray()) {
      for (int i = 0; i < contents.arrayGetLength() && !over(); ++i) {
        add_stream(fetch_once(contents.arrayGetNF(i)));
      }
    } else {
      add_stream(contents.copy());
    }
    pending_.push_back(page.getResourceDictObject()->copy());
    const Object annots = page.getAnnotsObject();
    if (annots.isArray()) {
      for (int i = 0; i < annots.arrayGetLength() && !over(); ++i) {
        const Object annot = fetch_once(annots.arrayGetNF(i));
        if (!annot.isDict()) continue;
        const Object appearance = fetch_once(annot.dictLookupNF("AP"));
        if (!appearance.isDict()) continue;
        // The normal appearance, as a stream or as one stream per appearance state.
        Object normal = fetch_once(appearance.dictLookupNF("N"));
        if (normal.isDict()) {
          for_each_value(normal, [&](Object state) { add_stream(std::move(state)); });
        } else {
          add_stream(std::move(normal));
        }
      }
    }
    while (!pending_.empty() && !over()) {
      const Object resources = std::move(pending_.back());
      pending_.pop_back();
      walk_resources(resources);
    }
    return std::min(total_, limit_ + 1);
  }

 private:
  // Objects looked at before the walk gives up counting (the render then goes on under its
  // other limits): far more forms, patterns and fonts than real artwork uses on one page.
  static constexpr std::size_t kMaxObjects = 100000;

  bool over() const { return total_ > limit_ || fetched_ >= kMaxObjects; }

  // The value itself, or the object a reference names the first time it is named (a null
  // object after that).
  Object fetch_once(const Object& value) {
    if (!value.isRef()) return value.copy();
    const Ref ref = value.getRef();
    if (!seen_.insert({ref.num, ref.gen}).second) return Object(objNull);
    ++fetched_;
    return value.fetch(xref_);
  }

  template <class Visit>
  void for_each_value(const Object& dict, Visit visit) {
    for (int i = 0; i < dict.dictGetLength() && !over(); ++i)
      visit(fetch_once(dict.dictGetValNF(i)));
  }

  template <class Visit>
  void for_each_entry(const Object& resources, const char* key, Visit visit) {
    const Object dict = fetch_once(resources.dictLookupNF(key));
    if (dict.isDict()) for_each_value(dict, visit);
  }

  void push_resources(Dict* dict) {
    Object resources = fetch_once(dict->lookupNF("Resources"));
    if (resources.isDict()) pending_.push_back(std::move(resources));
  }

  // Adds the stream's decompressed size and queues its resources.
  void add_stream(Object stream) {
    if (!stream.isStream()) return;
    Stream* str = stream.getStream();
    // Content is nearly always FlateDecode straight over the file's bytes; zlib counts that
    // many times faster than Poppler's own decoder. Anything else (other filters, several
    // filters, encryption) is counted through Poppler.
    Stream* raw = str->getNextStream();
    const bool plain_flate =
        str->getKind() == strFlate && raw != nullptr && raw == str->getUndecodedStream();
    Stream* source = plain_flate ? raw : str;
    source->reset();
    const auto read = [&] {
      const int got = source->doGetChars(static_cast<int>(buffer_.size()), buffer_.data());
      return std::string_view(reinterpret_cast<const char*>(buffer_.data()),
                              static_cast<std::size_t>(std::max(got, 0)));
    };
    if (plain_flate) {
      inflate_pieces(read, [&](std::string_view piece) {
        total_ += piece.size();
        return total_ <= limit_;
      });
    } else {
      for (std::string_view piece = read(); !piece.empty() && total_ <= limit_; piece = read()) {
        total_ += piece.size();
      }
    }
    source->close();
    push_resources(stream.streamGetDict());
  }

  void walk_resources(const Object& resources) {
    if (!resources.isDict()) return;
    for_each_entry(resources, "XObject", [&](Object xobject) {
      if (xobject.isStream() && xobject.streamGetDict()->lookup("Subtype").isName("Form")) {
        add_stream(std::move(xobject));
      }
    });
    for_each_entry(resources, "Pattern", [&](Object pattern) { add_stream(std::move(pattern)); });
    for_each_entry(resources, "Font", [&](Object font) {
      if (!font.isDict() || !font.dictLookup("Subtype").isName("Type3")) return;
      for_each_entry(font, "CharProcs", [&](Object glyph) { add_stream(std::move(glyph)); });
      push_resources(font.getDict());
    });
    for_each_entry(resources, "ExtGState", [&](Object state) {
      if (!state.isDict()) return;
      const Object mask = fetch_once(state.dictLookupNF("SMask"));
      if (mask.isDict()) add_stream(fetch_once(mask.dictLookupNF("G")));
    });
  }

  XRef* xref_;
  std::uint64_t limit_;
  std::uint64_t total_ = 0;
  std::size_t fetched_ = 0;
  std::set<std::pair<int, int>> seen_;
  std::vector<Object> pending_;
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(65536);  // one read of a stream
};

// The budget of one render as it runs: what has been spent, and the first limit passed.
class RenderGuard {
 public:
  RenderGuard(const PdfRenderBudget& budget, std::uint32_t page_index, float dpi,
              std::uint32_t page_width, std::uint32_t page_height)
      : budget_(budget),
        page_index_(page_index),
        dpi_(dpi),
        page_width_(page_width),
        page_height_(page_height),
        image_limit_(
            pdf_image_pixel_limit(budget, static_cast<std::uint64_t>(page_width) * page_height)),
        start_(cpu_now()) {}

  std::uint32_t page_width() const { return page_width_; }
  std::uint32_t page_height() const { return page_height_; }

  const PdfRenderBudget& budget() const { return budget_; }
  bool refused() const { return !refusal_.empty(); }

  // The first limit passed wins; later ones follow from it.
  void refuse(const std::string& reason) {
    if (refusal_.empty()) refusal_ = reason;
  }

  // Called by Poppler between content operators and before each annotation.
  bool should_stop() {
    if (!refused() && cpu_now() - start_ > budget_.cpu_seconds) {
      refuse("rendering it took more than " + number_text(budget_.cpu_seconds) +
             " s of processor time");
    }
    return refused();
  }

  // Called from the output device's frequent calls. Poppler asks the abort callback only now
  // and then, and not at all while it draws a form or soft mask of few operators over and
  // over, so the time is also looked at here: every 10 ms of wall time, read from the cheap
  // monotonic clock (reading the thread's processor time is a system call).
  bool tick() {
    if (refused()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_look_ < std::chrono::milliseconds(10)) return false;
    last_look_ = now;
    return should_stop();
  }

  // Whether an image of width x height pixels may be read; refuses the page when not.
  bool image_fits(int width, int height) {
    if (tick()) return false;
    const std::uint64_t pixels = static_cast<std::uint64_t>(std::max(width, 0)) *
                                 static_cast<std::uint64_t>(std::max(height, 0));
    if (pixels <= image_limit_) return true;
    refuse("it holds an image of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, more than the page can show at " + number_text(dpi_) + " dpi (at most " +
           std::to_string(image_limit_) + " pixels per image)");
    return false;
  }

  // Whether transparency-group rasters and soft masks of group_bytes may be held at once.
  bool groups_fit(std::uint64_t group_bytes) {
    if (tick()) return false;
    const std::uint64_t limit = static_cast<std::uint64_t>(page_width_) * page_height_ *
                                kSplashBytesPerPixel * budget_.group_rasters_per_page;
    if (group_bytes <= limit) return true;
    refuse("its transparency groups and soft masks need more than " + bytes_text(limit) +
           " at once (" + std::to_string(budget_.group_rasters_per_page) +
           " times the page's raster)");
    return false;
  }

  [[noreturn]] void fail_refused() const {
    fail("PdfRenderer(Poppler): PDF page " + std::to_string(page_index_ + 1) +
         " is refused: " + refusal_);
  }

 private:
  static double cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }

  const PdfRenderBudget& budget_;
  std::uint32_t page_index_;
  float dpi_;
  std::uint32_t page_width_;
  std::uint32_t page_height_;
  std::uint64_t image_limit_;
  double start_;
  std::chrono::steady_clock::time_point last_look_ = std::chrono::steady_clock::now();
  std::string refusal_;
};

// Splash output that keeps to the guard's limits: images are measured before a row of them is
// read, saved graphics states and the rasters of transparency groups and soft masks are
// counted, and the time is looked at. Once the page is refused nothing more is drawn, and
// Poppler is kept from going into forms, patterns, glyph procedures and shadings, so that the
// rest of the content costs no more than reading it (Poppler stops at its next check of the
// abort callback).
class BudgetedOutputDev final : public SplashOutputDev {
 public:
  explicit BudgetedOutputDev(RenderGuard& guard)
      : SplashOutputDev(splashModeRGB8, 4, false, nullptr, true), guard_(guard) {}

  bool useDrawForm() override { return guard_.refused(); }
  void drawForm(Ref) override {}
  bool useShadedFills(int type) override {
    return guard_.refused() || SplashOutputDev::useShadedFills(type);
  }

  void stroke(GfxState* state) override {
    if (!guard_.tick()) SplashOutputDev::stroke(state);
  }
  void fill(GfxState* state) override {
    if (!guard_.tick()) SplashOutputDev::fill(state);
  }
  void eoFill(GfxState* state) override {
    if (!guard_.tick()) SplashOutputDev::eoFill(state);
  }
  void clip(GfxState* state) override {
    if (!guard_.tick()) SplashOutputDev::clip(state);
  }
  void eoClip(GfxState* state) override {
    if (!guard_.tick()) SplashOutputDev::eoClip(state);
  }
  void clipToStrokePath(GfxState* state) override {
    if (!guard_.tick()) SplashOutputDev::clipToStrokePath(state);
  }
  void drawChar(GfxState* state, double x, double y, double dx, double dy, double origin_x,
                double origin_y, CharCode code, int bytes, const Unicode* u, int u_len) override {
    if (!guard_.tick()) {
      SplashOutputDev::drawChar(state, x, y, dx, dy, origin_x, origin_y, code, bytes, u, u_len);
    }
  }
  // True tells Poppler the glyph is drawn already, so it does not run the glyph's procedure.
  bool beginType3Char(GfxState* state, double x, double y, double dx, double dy, CharCode code,
                      const Unicode* u, int u_len) override {
    return guard_.tick() || SplashOutputDev::beginType3Char(state, x, y, dx, dy, code, u, u_len);
  }
  // The fills below answer true ("done") once the page is refused, so that Poppler does not
  // draw the pattern or shading by its own means either.
  bool tilingPatternFill(GfxState* state, Gfx* gfx, Catalog* catalog, GfxTilingPattern* pattern,
                         const double* matrix, int x0, int y0, int x1, int y1, double x_step,
                         double y_step) override {
    return guard_.tick() || SplashOutputDev::tilingPatternFill(state, gfx, catalog, pattern, matrix,
                                                               x0, y0, x1, y1, x_step, y_step);
  }
  bool functionShadedFill(GfxState* state, GfxFunctionShading* shading) override {
    return guard_.tick() || SplashOutputDev::functionShadedFill(state, shading);
  }
  bool axialShadedFill(GfxState* state, GfxAxialShading* shading, double t_min,
                       double t_max) override {
    return guard_.tick() || SplashOutputDev::axialShadedFill(state, shading, t_min, t_max);
  }
  bool radialShadedFill(GfxState* state, GfxRadialShading* shading, double t_min,
                        double t_max) override {
    return guard_.tick() || SplashOutputDev::radialShadedFill(state, shading, t_min, t_max);
  }
  bool gouraudTriangleShadedFill(GfxState* state, GfxGouraudTriangleShading* shading) override {
    return guard_.tick() || SplashOutputDev::gouraudTriangleShadedFill(state, shading);
  }
  bool patchMeshShadedFill(GfxState* state, GfxPatchMeshShading* shading) override {
    return guard_.tick() || SplashOutputDev::patchMeshShadedFill(state, shading);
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
    if (!guard_.image_fits(width, height)) return;
    SplashOutputDev::drawImageMask(state, ref, str, width, height, invert, interpolate,
                                   inline_image);
  }
  void setSoftMaskFromImageMask(GfxState* state, Object* ref, Stream* str, int width, int height,
                                bool invert, bool inline_image, double* base_matrix) override {
    // The unset that follows must undo only what was set.
    const bool fits = guard_.image_fits(width, height);
    soft_masks_set_.push_back(fits);
    if (!fits) return;
    SplashOutputDev::setSoftMaskFromImageMask(state, ref, str, width, height, invert, inline_image,
                                              base_matrix);
  }
  void unsetSoftMaskFromImageMask(GfxState* state, double* base_matrix) override {
    const bool was_set = soft_masks_set_.empty() || soft_masks_set_.back();
    if (!soft_masks_set_.empty()) soft_masks_set_.pop_back();
    if (was_set) SplashOutputDev::unsetSoftMaskFromImageMask(state, base_matrix);
  }
  void drawImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                 GfxImageColorMap* color_map, bool interpolate, const int* mask_colors,
                 bool inline_image) override {
    if (!guard_.image_fits(width, height)) return;
    SplashOutputDev::drawImage(state, ref, str, width, height, color_map, interpolate, mask_colors,
                               inline_image);
  }
  void drawMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                       GfxImageColorMap* color_map, bool interpolate, Stream* mask_str,
                       int mask_width, int mask_height, bool mask_invert,
                       bool mask_interpolate) override {
    if (!guard_.image_fits(width, height) || !guard_.image_fits(mask_width, mask_height)) return;
    SplashOutputDev::drawMaskedImage(state, ref, str, width, height, color_map, interpolate,
                                     mask_str, mask_width, mask_height, mask_invert,
                                     mask_interpolate);
  }
  void drawSoftMaskedImage(GfxState* state, Object* ref, Stream* str, int width, int height,
                           GfxImageColorMap* color_map, bool interpolate, Stream* mask_str,
                           int mask_width, int mask_height, GfxImageColorMap* mask_color_map,
                           bool mask_interpolate) override {
    if (!guard_.image_fits(width, height) || !guard_.image_fits(mask_width, mask_height)) return;
    SplashOutputDev::drawSoftMaskedImage(state, ref, str, width, height, color_map, interpolate,
                                         mask_str, mask_width, mask_height, mask_color_map,
                                         mask_interpolate);
  }

  // A group is begun, ended, then painted or made the soft mask; when its raster does not fit
  // the budget none of the three reaches Splash.
  void beginTransparencyGroup(GfxState* state, const double* bbox, GfxColorSpace* color_space,
                              bool isolated, bool knockout, bool for_soft_mask) override {
    const std::uint64_t bytes = group_raster_bytes(*state, bbox);
    const bool fits = guard_.groups_fit(held_bytes() + bytes);
    groups_.push_back(fits ? bytes : kGroupSkipped);
    if (!fits) return;
    group_bytes_ += bytes;
    SplashOutputDev::beginTransparencyGroup(state, bbox, color_space, isolated, knockout,
                                            for_soft_mask);
  }
  void endTransparencyGroup(GfxState* state) override {
    if (groups_.empty() || groups_.back() != kGroupSkipped) {
      SplashOutputDev::endTransparencyGroup(state);
    }
  }
  void paintTransparencyGroup(GfxState* state, const double* bbox) override {
    if (pop_group()) SplashOutputDev::paintTransparencyGroup(state, bbox);
  }
  // Splash keeps a soft mask the size of the page with the graphics state it was set in,
  // until that state is left or the mask is cleared or replaced; masks set at several levels
  // are all held, and count with the groups.
  void setSoftMask(GfxState* state, const double* bbox, bool alpha, Function* transfer,
                   GfxColor* backdrop) override {
    if (!pop_group()) return;
    SplashOutputDev::setSoftMask(state, bbox, alpha, transfer, backdrop);
    drop_soft_mask();
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(guard_.page_width()) * guard_.page_height();
    soft_masks_.emplace_back(depth_, bytes);
    soft_mask_bytes_ += bytes;
    guard_.groups_fit(held_bytes());
  }
  void clearSoftMask(GfxState* state) override {
    drop_soft_mask();
    SplashOutputDev::clearSoftMask(state);
  }

 private:
  static constexpr std::uint64_t kGroupSkipped = UINT64_MAX;

  std::uint64_t held_bytes() const { return group_bytes_ + soft_mask_bytes_; }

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
    return span(x0, x1, guard_.page_width()) * span(y0, y1, guard_.page_height()) *
           kSplashBytesPerPixel;
  }

  RenderGuard& guard_;
  int depth_ = 0;
  std::vector<bool> soft_masks_set_;
  std::vector<std::uint64_t> groups_;  // raster bytes of each open group, or kGroupSkipped
  std::uint64_t group_bytes_ = 0;
  std::vector<std::pair<int, std::uint64_t>> soft_masks_;  // level and bytes, deepest last
  std::uint64_t soft_mask_bytes_ = 0;
};

bool stop_rendering(void* guard) { return static_cast<RenderGuard*>(guard)->should_stop(); }

bool draw_annotation(Annot*, void* guard) {
  return !static_cast<RenderGuard*>(guard)->should_stop();
}

}  // namespace

std::uint64_t pdf_image_pixel_limit(const PdfRenderBudget& budget, std::uint64_t page_pixels) {
  const std::uint64_t scaled =
      page_pixels > UINT64_MAX / std::max<std::uint64_t>(budget.image_pixels_per_page_pixel, 1)
          ? UINT64_MAX
          : page_pixels * budget.image_pixels_per_page_pixel;
  return std::max(scaled, budget.image_pixel_floor);
}

std::optional<std::uint64_t> poppler_page_content_bytes(std::string_view bytes,
                                                        std::uint32_t page_index,
                                                        std::uint64_t limit) {
  if (bytes.empty()) return std::nullopt;
  const std::unique_ptr<PDFDoc> doc = open_document(bytes);
  if (!doc->isOk() || page_index >= static_cast<std::uint32_t>(doc->getNumPages())) {
    return std::nullopt;
  }
  Page* page = doc->getPage(static_cast<int>(page_index) + 1);
  if (page == nullptr || !page->isOk()) return std::nullopt;
  return ContentTally(doc->getXRef(), limit).count_page(*page);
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

PdfPageInfo poppler_probe_page(const std::string& path, std::string_view bytes,
                               std::uint32_t page_index, float dpi) {
  OpenPage open = open_page(path, bytes, page_index, dpi);
  check_buffer_caps(open.info);
  return open.info;
}

PdfRenderResult poppler_render_page(const std::string& path, std::string_view bytes,
                                    std::uint32_t page_index, float dpi,
                                    const PdfRenderBudget& budget) {
  OpenPage open = open_page(path, bytes, page_index, dpi);
  check_buffer_caps(open.info);
  const std::uint32_t w = open.info.pixel_width;
  const std::uint32_t h = open.info.pixel_height;
  RenderGuard guard(budget, page_index, dpi, w, h);
  if (ContentTally(open.doc->getXRef(), budget.content_bytes).count_page(*open.page) >
      budget.content_bytes) {
    guard.refuse("its content streams decompress to more than " + bytes_text(budget.content_bytes));
    guard.fail_refused();
  }
  PdfRenderResult result;
  result.page = open.info;
  {
    // Splash keeps colour and coverage apart: colour in RGB8 rows, alpha in its own plane,
    // cleared to 0 before drawing, so untouched pixels stay transparent; its colours are not
    // premultiplied. The resolution is chosen per axis so that the page fills exactly w x h.
    // Without a paper colour Splash keeps its alpha channel instead of filling the page.
    BudgetedOutputDev out(guard);
    out.setFontAntialias(true);
    out.setVectorAntialias(true);
    out.startDoc(open.doc.get());
    const double hdpi = w * 72.0 / open.width_points;
    const double vdpi = h * 72.0 / open.height_points;
    open.doc->displayPageSlice(&out, static_cast<int>(page_index) + 1, hdpi, vdpi, 0, false, true,
                               false, 0, 0, static_cast<int>(w), static_cast<int>(h),
                               stop_rendering, &guard, draw_annotation, &guard);
    if (guard.refused()) guard.fail_refused();
    SplashBitmap* bitmap = out.getBitmap();
    if (bitmap == nullptr || bitmap->getDataPtr() == nullptr || bitmap->getAlphaPtr() == nullptr) {
      fail_renderer("failed to create BGRA bitmap", 1);
    }
    // Made once the page is drawn, so that a refused page never holds it.
    result.pixels.assign(static_cast<std::size_t>(w) * h * 4, 0);
    const std::uint32_t bw =
        std::min<std::uint32_t>(w, static_cast<std::uint32_t>(bitmap->getWidth()));
    const std::uint32_t bh =
        std::min<std::uint32_t>(h, static_cast<std::uint32_t>(bitmap->getHeight()));
    const auto row_size = static_cast<std::size_t>(bitmap->getRowSize());
    const auto alpha_row = static_cast<std::size_t>(bitmap->getAlphaRowSize());
    const unsigned char* data = bitmap->getDataPtr();
    const unsigned char* alpha = bitmap->getAlphaPtr();
    for (std::uint32_t y = 0; y < bh; ++y) {
      const unsigned char* src = data + y * row_size;
      const unsigned char* a = alpha + y * alpha_row;
      std::uint8_t* dst = result.pixels.data() + static_cast<std::size_t>(y) * w * 4;
      for (std::uint32_t x = 0; x < bw; ++x, dst += 4) {
        if (a[x] == 0) continue;  // nothing painted: (0, 0, 0, 0)
        dst[0] = src[3 * x];
        dst[1] = src[3 * x + 1];
        dst[2] = src[3 * x + 2];
        dst[3] = a[x];
      }
    }
  }
  for (std::size_t i = 3; i < result.pixels.size(); i += 4) {
    if (result.pixels[i] != 255) {
      result.has_transparency = true;
      break;
    }
  }
  PdfSpotWhiteExtraction extraction = extract_pdf_spot_white_from_bytes(bytes, page_index, w, h);
  result.spot_white_coverage = std::move(extraction.spot_white_coverage);
  result.process_alpha = std::move(extraction.process_alpha);
  result.process_alpha_mask = std::move(extraction.process_alpha_mask);
  result.extraction_attempted = extraction.extraction_attempted;
  result.partial_parser = extraction.partial_parser;
  result.extraction_status = std::move(extraction.status);
  result.spot_white_present = !result.spot_white_coverage.empty();
  return result;
}

}  // namespace ryn::pdf_detail
