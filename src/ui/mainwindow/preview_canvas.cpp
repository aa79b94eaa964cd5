// The preview canvas's state, content signatures, tile layout, set_preview and pixmap caches.

#include "ui/mainwindow/preview_canvas.h"

#include <QElapsedTimer>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "core/window_activity.h"
#include "ui/mainwindow/card_widgets.h"
#include "ui/mainwindow/log_panel.h"

namespace ryn::qtui {

namespace {

constexpr std::uint64_t kBasis = 0x14650FB0739D0383ULL;
constexpr std::uint64_t kPrime = 0x100000001B3ULL;

// Folds values into one 64-bit number, in the order they are given: the same fields mixed in
// another order give another result. Each helper first brings its value to a fixed form, so that
// differences which do not matter for the preview do not change the signature.
class SignatureHash {
 public:
  void mix(std::uint64_t value) { h_ = (h_ ^ value) * kPrime; }
  void text(const std::string& value) {
    // A string is hashed apart and mixed as one value, so the border between neighbours counts:
    // "ab" then "c" differs from "a" then "bc".
    std::uint64_t t = kBasis;
    for (const unsigned char c : value) t = (t ^ c) * kPrime;
    mix(t);
  }
  void flag(bool value) { mix(value ? 1 : 0); }
  void count(std::size_t value) { mix(static_cast<std::uint64_t>(value)); }
  // Zero and negative sizes are treated alike as 0, whereas u32() keeps negatives apart: -1
  // becomes 0xFFFFFFFF.
  void size(std::int64_t value) { mix(value < 1 ? 0 : static_cast<std::uint64_t>(value)); }
  void u32(std::int64_t value) { mix(static_cast<std::uint32_t>(value)); }
  void scaled(double value, double factor) {
    const double v = value * factor;
    // NaN and infinity cannot be rounded to an integer, so they all mix as 0.
    if (!std::isfinite(v)) {
      mix(0);
      return;
    }
    // The limit lies just inside the range of a signed 64-bit integer, since llround() has no
    // defined result beyond it.
    const double limit = 9.2e18;
    mix(static_cast<std::uint64_t>(std::llround(std::clamp(v, -limit, limit))));
  }
  // Lengths count in steps of 1/10000 inch: 1.23456 becomes 12345.6 and is mixed as 12346, so
  // rounding noise below that step mostly leaves the signature alone.
  void inches(double value) { scaled(value, 10000.0); }
  void fraction(double value) { scaled(value, 1000000.0); }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = kBasis;
};

void mix_image(SignatureHash& h, const PreviewImage& image) {
  h.flag(preview_image_complete(image));
  h.text(image.source_path);
  h.u32(image.page_index);
  h.u32(image.page_count);
  h.size(image.width);
  h.size(image.height);
  h.size(image.stride);
  h.u32(image.format_code);
  h.u32(image.format_flags);
  // Just the number of pixel words goes in, which keeps the hash cheap for large pictures; a new
  // picture is noticed by its path, page, size or format.
  h.count(image.pixel_words().size());
}

std::size_t shared_count(const std::shared_ptr<const std::vector<std::uint32_t>>& pixels) {
  return pixels ? pixels->size() : 0;
}

// The three preview signatures share one list of what each record contributes: the identity
// (which items), the placement (where the sheets, labels and items lie) and the appearance
// (everything else that changes the picture). The content signature is placement plus
// appearance, so a field added to a record is hashed once and reaches every signature that
// needs it.
void mix_item_identity(SignatureHash& h, const PreviewSheetItem& item) {
  h.text(item.id);
  h.text(item.source_id);
}

void mix_label_placement(SignatureHash& h, const PreviewSheetLabel& label) {
  h.text(label.text);
  h.text(label.logo_path);
  h.inches(label.x_in);
  h.inches(label.y_in);
  h.inches(label.width_in);
  h.inches(label.height_in);
  h.inches(label.font_height_in);
  h.inches(label.logo_height_in);
  h.flag(label.has_logo);
}

void mix_label_appearance(SignatureHash& h, const PreviewSheetLabel& label) {
  // The top byte of the colour is masked off, so an alpha value there does not make two equal
  // colours differ.
  h.mix(label.color_rgb & 0xFFFFFFu);
  h.text(label.font_family);
  h.flag(label.bold);
  h.flag(label.italic);
  h.flag(label.underline);
}

void mix_item_placement(SignatureHash& h, const PreviewSheetItem& item) {
  // The identity is part of the placement, so swapping two items of the same size changes the
  // placement signature as well.
  mix_item_identity(h, item);
  h.inches(item.x_in);
  h.inches(item.y_in);
  h.inches(item.width_in);
  h.inches(item.height_in);
}

void mix_item_appearance(SignatureHash& h, const PreviewSheetItem& item) {
  h.text(item.image_path);
  h.flag(item.rotated);
  h.inches(item.rotation_degrees);
  h.inches(item.content_width_in);
  h.inches(item.content_height_in);
  h.flag(item.does_not_fit_width);
  h.flag(item.picture_reading);
  h.flag(item.show_debug_contours);
  h.count(item.debug_contour_polygons.size());
  h.size(item.thumbnail_width_px);
  h.size(item.thumbnail_height_px);
  h.size(item.thumbnail_crop_x_px);
  h.size(item.thumbnail_crop_y_px);
  h.size(item.thumbnail_crop_w_px);
  h.size(item.thumbnail_crop_h_px);
  h.size(item.hint_overlay_width_px);
  h.size(item.hint_overlay_height_px);
  h.mix(item.background_hint_overlay_signature);
  h.u32(item.page_index);
  h.u32(item.page_count);
  h.count(shared_count(item.thumbnail_shared_pixels));
  mix_image(h, item.thumbnail_image);
  mix_image(h, item.hint_keep_image);
  mix_image(h, item.hint_erase_image);
}

// The sheet under `key`, its size and source mapping, and where its labels and items lie (the
// items' own placement signatures, in order).
void mix_sheet_placement(SignatureHash& h, const PreviewSheet& sheet, const std::string& key,
                         const std::vector<PreviewItemSignatures>& items) {
  h.text(key);
  h.inches(sheet.width_in);
  h.inches(sheet.height_in);
  h.text(sheet.source_anchor_key);
  h.flag(sheet.source_anchor_mapping);
  h.fraction(sheet.source_crop_x_norm);
  h.fraction(sheet.source_crop_y_norm);
  h.fraction(sheet.source_crop_w_norm);
  h.fraction(sheet.source_crop_h_norm);
  // The counts go in before the lists, so that an entry leaving one list and joining the next
  // cannot produce the same sequence.
  h.count(sheet.labels.size());
  for (const PreviewSheetLabel& label : sheet.labels) mix_label_placement(h, label);
  h.count(items.size());
  for (const PreviewItemSignatures& item : items) h.mix(item.placement);
}

// Drawn width and height of a sheet in inches (layout rules).
std::pair<double, double> drawn_sheet_size(const PreviewSheet& sheet, double reference_width_in,
                                           bool use_raster_aspect) {
  const double w =
      (sheet.width_in > 0.0 && std::isfinite(sheet.width_in)) ? sheet.width_in : reference_width_in;
  double h = (sheet.height_in > 0.0 && std::isfinite(sheet.height_in)) ? sheet.height_in : 1.0;
  // An authoritative raster decides the height from its own proportions: 3000 by 6000 px on a
  // sheet 23 in wide is drawn 46 in tall, whatever height_in says.
  if (sheet.raster_authoritative && sheet.raster_width_px > 0 && sheet.raster_height_px > 0 &&
      use_raster_aspect) {
    h = static_cast<double>(sheet.raster_height_px) / sheet.raster_width_px * w;
  }
  return {w, h};
}

// Rounds to whole pixels. The clamp keeps the value within a 32-bit long, which long is on
// Windows, and a non-finite value becomes 1 pixel.
long nearest(double value) {
  if (!std::isfinite(value)) return 1;
  return std::lround(std::clamp(value, -1.0e9, 1.0e9));
}

// Whether an item of the same preview (same sheets and items, in order) changed its size, as
// Edit Size or the real size of a source read after its placeholder do.
bool preview_items_resized(const std::vector<PreviewSheet>& before, const std::vector<PreviewSheet>& after) {
  if (before.size() != after.size()) return true;
  // The tolerance is half of the 1/10000 inch step that the signatures use for lengths.
  const auto differ = [](double a, double b) { return std::abs(a - b) > 0.00005; };
  for (std::size_t s = 0; s < before.size(); ++s) {
    const PreviewSheetItems& a = before[s].items;
    const PreviewSheetItems& b = after[s].items;
    if (a.size() != b.size()) return true;
    for (std::size_t i = 0; i < a.size(); ++i) {
      // An item shared by both lists is the same object, so its sizes need no comparison.
      if (a.shares_item(i, b, i)) continue;
      if (differ(a[i].width_in, b[i].width_in) || differ(a[i].height_in, b[i].height_in)) return true;
    }
  }
  return false;
}

}  // namespace

int pixmap_cache_cost(const QPixmap& pixmap) {
  if (pixmap.isNull()) return 1;
  return picture_cache_cost(pixmap.width(), pixmap.height(), pixmap.depth());
}

// Gives the variants of one file the same key, so a switch between them keeps the identity:
// "file-detail:42:900" and "file-light:42" both become "file:42". Ids with another head, such as
// "nest:7", and ids without a colon are returned as they are.
std::string sheet_identity_key(const PreviewSheet& sheet) {
  const std::string& id = sheet.id;
  const auto colon = id.find(':');
  if (colon == std::string::npos) return id;
  const std::string head = id.substr(0, colon);
  if (head != "file" && head != "file-detail" && head != "file-light") return id;
  const auto next = id.find(':', colon + 1);
  return "file:" +
         id.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
}

PreviewItemSignatures preview_item_signatures(const PreviewSheetItem& item) {
  SignatureHash identity;
  mix_item_identity(identity, item);
  SignatureHash placement;
  mix_item_placement(placement, item);
  SignatureHash appearance;
  mix_item_appearance(appearance, item);
  return {identity.value(), placement.value(), appearance.value()};
}

// Computes the three signatures in one walk and fills the table with the signatures of the items.
// The previous list and its table must belong together; either may be null, and then all items are
// hashed. The table must not be the previous table, because it is cleared before the previous one
// is read.
PreviewSignatures preview_signatures(const std::string& message,
                                     const std::vector<PreviewSheet>& sheets,
                                     PreviewItemSignatureTable& table,
                                     const std::vector<PreviewSheet>* previous,
                                     const PreviewItemSignatureTable* previous_table,
                                     std::uint64_t* hashed) {
  SignatureHash content;
  SignatureHash identity;
  SignatureHash placement;
  content.text(message);
  content.count(sheets.size());
  identity.count(sheets.size());
  placement.count(sheets.size());
  table.assign(sheets.size(), {});
  for (std::size_t s = 0; s < sheets.size(); ++s) {
    const PreviewSheet& sheet = sheets[s];
    std::vector<PreviewItemSignatures>& items = table[s];
    items.resize(sheet.items.size());
    // The items the previous list holds at the same places, unchanged since (shared with it):
    // their signatures are known.
    const PreviewSheet* before = previous != nullptr && previous_table != nullptr &&
                                         s < previous->size() && s < previous_table->size() &&
                                         (*previous_table)[s].size() == (*previous)[s].items.size()
                                     ? &(*previous)[s]
                                     : nullptr;
    const std::size_t known =
        before != nullptr ? std::min(before->items.size(), sheet.items.size()) : 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Reuse works by position: an item that moved to another index is hashed again even if it is
      // unchanged.
      if (i < known && sheet.items.shares_item(i, before->items, i)) {
        items[i] = (*previous_table)[s][i];
        continue;
      }
      items[i] = preview_item_signatures(sheet.items[i]);
      if (hashed != nullptr) ++*hashed;
    }
    const std::string key = sheet_identity_key(sheet);
    // The content takes the full sheet id, the placement further down takes the reduced key. Going
    // from "file:42" to "file-detail:42" therefore changes the content but not, by itself, the
    // identity or the placement.
    mix_sheet_placement(content, sheet, sheet.id, items);
    content.text(sheet.title);
    content.mix(sheet.content_signature);
    content.flag(sheet.raster_authoritative);
    content.size(sheet.raster_width_px);
    content.size(sheet.raster_height_px);
    content.count(sheet.raster_pixels.size());
    content.count(shared_count(sheet.raster_shared_pixels));
    mix_image(content, sheet.raster_image);
    content.flag(sheet.draw_item_frames);
    for (const PreviewSheetLabel& label : sheet.labels) mix_label_appearance(content, label);
    for (const PreviewItemSignatures& item : items) content.mix(item.appearance);
    identity.text(key);
    identity.count(items.size());
    for (const PreviewItemSignatures& item : items) identity.mix(item.identity);
    mix_sheet_placement(placement, sheet, key, items);
  }
  return {content.value(), identity.value(), placement.value()};
}

std::uint64_t preview_content_signature(const std::string& message,
                                        const std::vector<PreviewSheet>& sheets) {
  PreviewItemSignatureTable table;
  return preview_signatures(message, sheets, table).content;
}

std::uint64_t preview_identity_signature(const std::vector<PreviewSheet>& sheets) {
  PreviewItemSignatureTable table;
  return preview_signatures("", sheets, table).identity;
}

std::uint64_t preview_placement_signature(const std::vector<PreviewSheet>& sheets) {
  PreviewItemSignatureTable table;
  return preview_signatures("", sheets, table).placement;
}

PreviewCanvas::PreviewCanvas(QWidget* parent)
    : QWidget(parent),
      renderer_(std::make_unique<PreviewSceneRenderer>(this, [this] { update(); })) {
  setObjectName(QStringLiteral("previewCanvas"));
  setMinimumSize(420, 360);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setAutoFillBackground(false);
  setAttribute(Qt::WA_MouseTracking, true);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::OpenHandCursor);
}

// The renderer is stopped before the members are destroyed, while its callback into this canvas is
// still valid.
PreviewCanvas::~PreviewCanvas() { renderer_->stop(); }

// ---- Layout ----

PreviewLayoutMetrics PreviewCanvas::layout_metrics(const QRect& widget_rect,
                                                   const std::vector<PreviewSheet>& sheets) const {
  PreviewLayoutMetrics m;
  // Sheets are scaled against a width of at least 23 inches, so a narrow sheet does not fill the
  // canvas but keeps its size relative to a 23 inch one.
  double reference = 23.0;
  for (const PreviewSheet& sheet : sheets) {
    if (std::isnan(sheet.width_in)) continue;
    reference = std::max(reference, sheet.width_in);
  }
  // One infinite width discards the maximum found so far, and the reference falls back to 23.
  if (std::isinf(reference)) reference = 23.0;
  m.reference_width_in = reference;
  double tallest = 1.0;
  for (const PreviewSheet& sheet : sheets) {
    tallest = std::max(tallest, drawn_sheet_size(sheet, reference, use_raster_aspect_).second);
  }
  if (!std::isfinite(tallest)) tallest = 1.0;
  m.tallest_height_in = tallest;
  const double w = std::max(widget_rect.width(), 1);
  const double h = std::max(widget_rect.height(), 1);
  // The smaller ratio wins, so the widest and the tallest sheet both fit: 920 by 600 px with a
  // reference of 23 in and a tallest sheet of 30 in gives min(40, 20) = 20 pixels per inch.
  double ppi = std::min(w / reference, h / tallest);
  if (!(ppi > 0.0) || !std::isfinite(ppi)) ppi = 1.0;
  m.pixels_per_inch = ppi;
  return m;
}

// Lays the sheets out row by row in tiles of equal width and returns one placement per sheet, in
// the same order. At 920 by 600 px, one sheet of 23 by 30 in gets a scale of 20, a tile of 460 px,
// a left margin of 230 and the rectangle (230, 0, 460, 600). Since the scale fits a single sheet,
// further rows can run past the bottom of the rectangle.
std::vector<PreviewSheetPlacement> PreviewCanvas::sheet_placements(
    const QRect& widget_rect, const std::vector<PreviewSheet>& sheets) const {
  std::vector<PreviewSheetPlacement> out;
  if (sheets.empty()) return out;
  out.reserve(sheets.size());
  const PreviewLayoutMetrics m = layout_metrics(widget_rect, sheets);
  const long width = std::max(widget_rect.width(), 1);
  const long height = widget_rect.height();
  const long n = static_cast<long>(sheets.size());
  const long tile = std::max(
      140L,
      static_cast<long>(std::ceil(std::min(m.pixels_per_inch * m.reference_width_in, 1.0e9))));
  const long gap = 14;
  // The last tile in a row needs no gap after it, hence the extra gap added to the width. A tile
  // wider than the area still gets one column.
  const long columns = std::max(1L, (width + gap) / (tile + gap));
  // Uses the tiles really present in the first row, so two sheets in an area with room for five
  // are centred as a pair.
  const long left_margin = std::max(0L, (width - std::min(n, columns) * (tile + gap) + gap) / 2);
  const long x0 = widget_rect.left() + left_margin;
  const long rows = std::max(1L, (n + columns - 1) / columns);
  const long row_guess = std::max(1L, nearest(m.pixels_per_inch * m.tallest_height_in));
  // The margin assumes that every row is as tall as the tallest sheet; the rows themselves advance
  // by their own tallest sheet. It is 0 once the rows do not fit.
  const long top_margin = std::max(0L, (height - gap * (rows - 1) - rows * row_guess) / 2);
  long x = x0;
  long y = widget_rect.top() + top_margin;
  long column = 0;
  long row_tallest = 0;
  for (const PreviewSheet& sheet : sheets) {
    const auto [w, h] = drawn_sheet_size(sheet, m.reference_width_in, use_raster_aspect_);
    // The tile may be wider than the sheet because of its 140 px minimum, so the scale is capped
    // at the common pixels per inch and the sheet is centred in the tile.
    const double s = std::min(static_cast<double>(tile) / w, m.pixels_per_inch);
    const long pw = std::max(1L, nearest(s * w));
    const long ph = std::max(1L, nearest(s * h));
    if (column >= columns) {
      column = 0;
      x = x0;
      y += row_tallest + gap;
      row_tallest = 0;
    }
    PreviewSheetPlacement placement;
    placement.scale = s;
    placement.width_in = w;
    placement.height_in = h;
    placement.rect = QRectF(static_cast<double>(x + (tile - pw) / 2), static_cast<double>(y),
                            static_cast<double>(pw), static_cast<double>(ph));
    out.push_back(placement);
    x += tile + gap;
    row_tallest = std::max(row_tallest, ph);
    ++column;
  }
  return out;
}

PreviewView PreviewCanvas::view() const {
  PreviewView v;
  v.centre = rect().center();
  // While the view is fitted, the stored zoom and pan are left out and the defaults of PreviewView
  // apply.
  if (!fit_to_window_) {
    v.zoom = zoom_;
    v.pan = QPointF(pan_x_, pan_y_);
  }
  return v;
}

// ---- View anchor ----

PreviewViewAnchor PreviewCanvas::find_view_anchor(const std::vector<PreviewSheet>& sheets,
                                                  const std::string& key, double u,
                                                  double v) const {
  PreviewViewAnchor none;
  if (sheets.empty() || width() < 21 || height() < 21) return none;
  const PreviewLayoutMetrics m = layout_metrics(layout_rect(), sheets);
  const auto placements = sheet_placements(layout_rect(), sheets);
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const PreviewSheet& sheet = sheets[i];
    const PreviewSheetPlacement& p = placements[i];
    const double sx = p.rect.x();
    const double sy = p.rect.y();
    const double pw = p.rect.width();
    const double ph = p.rect.height();
    const std::string sheet_key =
        sheet.source_anchor_key.empty() ? sheet_identity_key(sheet) : sheet.source_anchor_key;
    const bool matches = key.empty() || key == sheet_key;
    if (matches && sheet.source_anchor_mapping) {
      const auto clamp01 = [](double value) {
        return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
      };
      const double cx = clamp01(sheet.source_crop_x_norm);
      const double cy = clamp01(sheet.source_crop_y_norm);
      // The lower limit keeps the crop size from being 0, since it is a divisor below.
      const double cw = std::isfinite(sheet.source_crop_w_norm)
                            ? std::clamp(sheet.source_crop_w_norm, 0.000001, 1.0)
                            : 1.0;
      const double ch = std::isfinite(sheet.source_crop_h_norm)
                            ? std::clamp(sheet.source_crop_h_norm, 0.000001, 1.0)
                            : 1.0;
      // Without a key the middle of the crop is chosen; with one, u and v name a spot in the whole
      // source, so the same spot can be found again under another crop.
      const double a = key.empty() ? clamp01(cx + cw / 2) : clamp01(u);
      const double b = key.empty() ? clamp01(cy + ch / 2) : clamp01(v);
      PreviewViewAnchor found;
      found.found = true;
      // Converts from the source to the crop: with a crop from 0.25 and 0.5 wide, the spot 0.5
      // gives (0.5 - 0.25) / 0.5 = 0.5, the middle of the sheet. A spot outside the crop is moved
      // to its edge.
      found.x = std::clamp((a - cx) / cw, 0.0, 1.0) * pw + sx;
      found.y = std::clamp((b - cy) / ch, 0.0, 1.0) * ph + sy;
      found.scale = m.pixels_per_inch;
      found.key = sheet_key;
      found.u = a;
      found.v = b;
      return found;
    }
    if (sheet.items.empty()) {
      if (matches) {
        PreviewViewAnchor found;
        found.found = true;
        found.x = sx + pw / 2;
        found.y = sy + ph / 2;
        found.scale = m.pixels_per_inch;
        found.key = sheet_key;
        return found;
      }
      continue;
    }
    const PreviewSheetItem& item = sheet.items.front();
    // An unmapped sheet with items is matched by its first item, not by the sheet, unless that
    // item has no id.
    const std::string item_key = item.id.empty() ? sheet_key : item.id;
    if (key.empty() || key == item_key) {
      PreviewViewAnchor found;
      found.found = true;
      found.x = p.scale * (item.x_in + item.width_in / 2) + sx;
      found.y = p.scale * (item.y_in + item.height_in / 2) + sy;
      found.scale = m.pixels_per_inch;
      found.key = item_key;
      return found;
    }
  }
  return none;
}

PreviewViewAnchor PreviewCanvas::default_view_anchor(
    const std::vector<PreviewSheet>& sheets) const {
  return find_view_anchor(sheets, "", 0.5, 0.5);
}

// ---- set_preview and the state setters ----

void PreviewCanvas::set_preview(std::string message_text, PreviewSheetList sheets, std::string key) {
  // The list the canvas shows, unchanged: nothing to walk.
  if (sheets.generation() == content_generation_ && message_text == message_text_ && key == preview_key_) {
    return;
  }
  const WindowActivity activity("preview_set");
  QElapsedTimer clock;
  clock.start();
  std::size_t items = 0;
  for (const PreviewSheet& sheet : sheets) items += sheet.items.size();
  // Only the items that changed since the shown list (those it does not share) are hashed.
  PreviewItemSignatureTable item_signatures;
  const PreviewSignatures signatures =
      preview_signatures(message_text, sheets, item_signatures, content_.get(), &item_signatures_,
                         &preview_items_walked_);
  const std::uint64_t content = signatures.content;
  const std::uint64_t identity = signatures.identity;
  const std::uint64_t placement = signatures.placement;

  if (content == content_signature_ && key == preview_key_) {
    // The same content in another list: the shown sheets stay, and that list's generation is
    // known from now on.
    content_generation_ = sheets.generation();
    const qint64 ms = clock.elapsed();
    if (ms >= 40) {
      write_qt_perf_telemetry("event=preview_canvas_set_preview ms=" + std::to_string(ms) +
                              " result=unchanged sheets=" + std::to_string(sheets.size()) +
                              " items=" + std::to_string(items));
    }
    return;
  }

  // A view follows the same items; when an item itself changed its size (Edit Size) the view
  // is fitted again, so the whole preview shows, however it was zoomed.
  const bool same_items =
      key == preview_key_ && identity_signature_ != 0 && identity == identity_signature_;
  const bool preserve = same_items && !preview_items_resized(*content_, sheets);
  // A fitted view follows a new layout of the same items at the same physical scale.
  PreviewViewAnchor old_anchor;
  if (preserve && fit_to_window_ && placement_signature_ != 0 && placement != placement_signature_) {
    // Taken just for a fitted view: one the user has zoomed or panned keeps its zoom and pan
    // unchanged when the layout changes.
    old_anchor = default_view_anchor(*content_);
  }
  // A brush stroke in progress keeps its overlays and points, so that a preview arriving in the
  // middle of it does not wipe it out.
  if (!stroke_active_) {
    clear_brush_overlays();
    pending_points_.clear();
  }
  hit_picture_cache_.clear();
  renderer_->forget_pictures();
  ++content_invalidation_generation_;
  // This generation moves on just when the items or the preview key differ, so new pictures for
  // the same items leave it alone.
  if (!same_items) identity_generation_ = content_invalidation_generation_;

  const std::size_t sheet_count = sheets.size();
  message_text_ = std::move(message_text);
  content_generation_ = sheets.generation();
  content_ = sheets.empty() ? std::make_shared<const std::vector<PreviewSheet>>() : sheets.shared();
  item_signatures_ = std::move(item_signatures);
  content_signature_ = content;
  identity_signature_ = identity;
  placement_signature_ = placement;
  preview_key_ = std::move(key);

  if (!preserve) {
    fit_to_window_ = true;
    zoom_ = 1.0;
    pan_x_ = 0.0;
    pan_y_ = 0.0;
  } else if (old_anchor.found) {
    PreviewViewAnchor now = find_view_anchor(*content_, old_anchor.key, old_anchor.u, old_anchor.v);
    // If the anchor's item or sheet is not found in the new list, the default point of the new
    // layout takes its place.
    if (!now.found) now = default_view_anchor(*content_);
    if (now.found && old_anchor.scale > 0.0 && now.scale > 0.0) {
      const QPointF c = rect().center();
      fit_to_window_ = false;
      // Zoom makes up for the new fit scale: from 20 to 40 pixels per inch it becomes 0.5, so an
      // inch still covers 20 px. Leaving the fitted mode is what makes the zoom and pan take
      // effect in view().
      zoom_ = std::clamp(old_anchor.scale / now.scale, 0.15, 8.0);
      // The pan is what remains between the old spot and where the zoom about the centre puts the
      // new one: with the centre at 460, the old spot at 460, the new one at 700 and a zoom of
      // 0.5, the new spot lands at 580 and the pan is -120.
      pan_x_ = old_anchor.x - ((now.x - c.x()) * zoom_ + c.x());
      pan_y_ = old_anchor.y - ((now.y - c.y()) * zoom_ + c.y());
    }
  }
  update();
  if (on_view_changed) on_view_changed();

  const qint64 ms = clock.elapsed();
  if (ms >= 40 || sheet_count >= 4 || items >= 40) {
    write_qt_perf_telemetry("event=preview_canvas_set_preview ms=" + std::to_string(ms) +
                            " result=changed sheets=" + std::to_string(sheet_count) + " items=" +
                            std::to_string(items) + " preserve_view=" + (preserve ? "1" : "0"));
  }
}

void PreviewCanvas::set_background_mode(const std::string& mode, std::uint32_t rgb) {
  // Any mode other than "solid" is stored as the checkerboard, so an unknown name needs no
  // handling later on.
  const std::string stored = mode == "solid" ? "solid" : "checkerboard";
  const std::uint32_t colour = rgb & 0xFFFFFFu;
  if (stored == preview_background_mode_ && colour == preview_background_rgb_) return;
  preview_background_mode_ = stored;
  preview_background_rgb_ = colour;
  update();
}

void PreviewCanvas::set_busy(bool busy, const std::string& busy_text) {
  if (busy == busy_ && busy_text == busy_text_) return;
  busy_ = busy;
  busy_text_ = busy_text;
  update();
  if (on_view_changed) on_view_changed();
}

void PreviewCanvas::set_progress(bool visible, double progress) {
  const double p = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
  // Steps below 1e-6 are stored but cause no repaint, which spares the canvas when progress is
  // reported again with the same value.
  const bool changed = visible != progress_visible_ || std::fabs(p - progress_) >= 1e-6;
  progress_visible_ = visible;
  progress_ = p;
  if (changed) update();
}

void PreviewCanvas::set_display_units(DisplayUnits units) {
  if (units == display_units_) return;
  display_units_ = units;
  update();
}

void PreviewCanvas::set_hint_overlays_visible(bool visible) {
  if (visible == hint_overlays_visible_) return;
  hint_overlays_visible_ = visible;
  update();
}

// ---- Pixmaps and caches ----

QPixmap PreviewCanvas::cache_pixmap(QCache<QString, QPixmap>& cache, const QString& key,
                                    const QPixmap& pixmap) {
  const int cost = pixmap_cache_cost(pixmap);
  // QCache deletes an object that costs more than its limit instead of storing it, so such a
  // pixmap is returned uncached.
  if (cost > cache.maxCost()) return pixmap;
  // The cache owns the new copy and may delete it at a later insert; the caller therefore gets a
  // QPixmap by value, which stays valid and shares the pixels.
  if (!cache.insert(key, new QPixmap(pixmap), cost)) return pixmap;
  const QPixmap* stored = cache.object(key);
  return stored != nullptr ? *stored : pixmap;
}

QPixmap PreviewCanvas::thumbnail_pixmap(const PreviewSheetItem& item) {
  QString key;
  const QImage view = item_picture_view(item, &key);
  if (view.isNull()) return {};
  if (const QPixmap* hit = hit_picture_cache_.object(key)) return *hit;
  // The copy gives the pixmap an image with pixels of its own, independent of the view. The key
  // was filled in by item_picture_view() above, so that call has to come before the lookup.
  return cache_pixmap(hit_picture_cache_, key, QPixmap::fromImage(view.copy()));
}

std::string PreviewCanvas::format_region_length(double fraction, double sheet_length_in) const {
  const double f = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
  return format_length_for_display(f * sheet_length_in, display_units_,
                                   default_display_decimals(display_units_));
}

QRectF PreviewCanvas::progress_rect(const QRectF& rect) const {
  QRectF base = rect;
  // Progress covers just the print region while one is shown, and the whole rectangle otherwise.
  if (print_region_enabled_ && print_region_visible_) {
    const double t = rect.top() + rect.height() * region_top_fraction_;
    const double b = rect.top() + rect.height() * region_bottom_fraction_;
    base = QRectF(rect.left(), t, rect.width(), b - t);
  }
  const double p = std::isfinite(progress_) ? std::clamp(progress_, 0.0, 1.0) : 0.0;
  // The bar grows upwards from the bottom. In a rectangle from 0 to 400 with a region of 0.25 to
  // 0.75, the base is 100 to 300, and a progress of 0.5 fills 200 to 300.
  const double top = base.bottom() - base.height() * p;
  return QRectF(base.left(), top, base.width(), base.bottom() - top);
}

bool PreviewCanvas::print_region_handles_visible() const {
  return print_region_enabled_ && print_region_editable_ && !sheets().empty();
}

int PreviewCanvas::print_region_handle_count() const {
  // Two handles per sheet: three sheets give 6.
  return print_region_handles_visible() ? 2 * static_cast<int>(sheets().size()) : 0;
}

bool PreviewCanvas::print_region_measurements_visible() const {
  return print_region_enabled_ && print_region_visible_ &&
         (region_top_fraction_ > 1e-9 || region_bottom_fraction_ < 0.999999999) &&
         !sheets().empty();
}

std::string PreviewCanvas::print_region_length_text(double fraction) const {
  if (sheets().empty()) return {};
  // The first sheet's height stands for all of them. Without a finite height above 0 the text is
  // empty rather than a zero length.
  const double length = sheets().front().height_in;
  if (!std::isfinite(length) || length <= 0.0) return {};
  return format_region_length(fraction, length);
}

std::string PreviewCanvas::print_region_top_trim_text() const {
  return print_region_length_text(region_top_fraction_);
}

std::string PreviewCanvas::print_region_remaining_text() const {
  // The three lengths add up to the sheet: 40 in with a region of 0.25 to 0.75 gives 10 trimmed at
  // the top, 20 remaining and 10 trimmed at the bottom, before rounding for display.
  return print_region_length_text(std::max(region_bottom_fraction_ - region_top_fraction_, 0.0));
}

std::string PreviewCanvas::print_region_bottom_trim_text() const {
  return print_region_length_text(std::max(1.0 - region_bottom_fraction_, 0.0));
}

}  // namespace ryn::qtui
