/*
 * Parses the hint-brush text commands, edits the keep/remove mask held in the options and draws
 * that mask as a coloured overlay. apply_background_hints picks the command by its text, resizes
 * the mask of a working copy to the source size, maps normalised coordinates through the clamped
 * source rectangle to mask pixels and then stamps a brush or floods a colour area there. The mask
 * is row-major with one byte per pixel, and both editors refuse to touch it unless its size equals
 * hint_width * hint_height. render_background_hint_overlay only reads the mask, and relies on the
 * revision counter that the commands advance to tell one state of the marks from the next.
 */
#include "ai/background_hints.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>

#include "core/c_locale.h"
#include "core/hash.h"

namespace ryn {
namespace {

constexpr std::string_view kRefresh = "refresh_background_hints";
constexpr std::string_view kClear = "clear_background_hints";
// The trailing colon belongs to the prefix. It tells the two add commands apart, since the batch
// text has '_' where this one has ':', and it lets the rest of the text start directly at the mode
// field.
constexpr std::string_view kSingle = "add_background_hint:";
constexpr std::string_view kBatch = "add_background_hint_batch:";

// Fill hints compare alpha with at least this tolerance, so a size-0 fill still takes the
// anti-aliased fringe of a flat colour.
constexpr int kFillMinAlphaTolerance = 12;

// `value` is the byte written into the mask; `fill` selects the colour flood instead of the round
// brush.
struct HintMode {
  std::uint8_t value = 0;
  bool fill = false;
};

// Matches exactly and case-sensitively. Erasing exists only as a brush, so "erase_fill" counts as
// malformed.
std::optional<HintMode> parse_mode(std::string_view text) {
  if (text == "keep") return HintMode{kBackgroundHintKeep, false};
  if (text == "keep_fill") return HintMode{kBackgroundHintKeep, true};
  if (text == "remove") return HintMode{kBackgroundHintRemove, false};
  if (text == "remove_fill") return HintMode{kBackgroundHintRemove, true};
  if (text == "erase") return HintMode{kBackgroundHintNone, false};
  return std::nullopt;
}

// A whole decimal integer with an optional sign that fits 32 bits.
std::optional<std::int32_t> parse_int(std::string_view text) {
  // from_chars takes a leading '-' but no '+', so one plus is stripped here: "+5" gives 5, while
  // "++5" is refused by the next test.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An overflowing number sets `ec`; trailing text such as "12px" leaves `end` short of the end.
  // Both count as malformed.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A whole, finite real number as strtod reads it in the "C" locale.
std::optional<double> parse_real(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // The view points into the middle of a longer command and has no terminator of its own, which a
  // C-string parser needs.
  const std::string owned(text);
  char* end = nullptr;
  const double value = c_locale_strtod(owned.c_str(), &end);
  // Reaching the end rules out trailing text, and isfinite rejects "inf" and "nan", which strtod
  // accepts as numbers. A NaN would otherwise pass through the later clamps unchanged.
  if (end != owned.c_str() + owned.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<bool> parse_commit(std::string_view text) {
  if (text == "1" || text == "true" || text == "on") return true;
  if (text == "0" || text == "false" || text == "off") return false;
  return std::nullopt;
}

// Keeps empty parts, so n separators always give n + 1 parts: "a::b" gives "a", "" and "b". The
// field counts checked by the caller depend on this. The parts are views into `text`, which must
// outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

struct Point {
  double x = 0.0, y = 0.0;
};

// "x,y;x,y;..." with empty items skipped; nullopt when any item is malformed.
std::optional<std::vector<Point>> parse_points(std::string_view text) {
  std::vector<Point> points;
  for (const std::string_view item : split(text, ';')) {
    if (item.empty()) continue;
    const std::size_t comma = item.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto x = parse_real(item.substr(0, comma));
    const auto y = parse_real(item.substr(comma + 1));
    if (!x || !y) return std::nullopt;
    // Out-of-range points are pulled to the edge instead of failing the batch: "1.4,-0.2" becomes
    // (1, 0).
    points.push_back({std::clamp(*x, 0.0, 1.0), std::clamp(*y, 0.0, 1.0)});
  }
  return points;
}

// Cuts a rectangle to a w x h image, with zero width or height standing for the whole image. In a
// 100-wide image, x = 90 with width 30 becomes x = 90, width 10; x = 150 with width 30 becomes x =
// 99, width 1. For a non-empty image the result is at least 1 x 1 and lies inside it, which
// map_point and flood_fill build on.
BackgroundHintRect clamp_rect(BackgroundHintRect r, std::uint32_t w, std::uint32_t h) {
  if (w == 0 || h == 0) return {};
  if (r.width == 0 || r.height == 0) return {0, 0, w, h};
  const std::uint32_t x = std::min(r.x, w - 1);
  const std::uint32_t y = std::min(r.y, h - 1);
  // The sums are made in 64 bits because x + width may exceed 32 bits and would wrap to a small
  // right edge.
  const auto right = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{r.x} + r.width, w));
  const auto bottom = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{r.y} + r.height, h));
  // A rectangle beyond the image shrinks to its last column or row, never to nothing.
  return {x, y, std::max(right, x + 1) - x, std::max(bottom, y + 1) - y};
}

struct MaskPixel {
  std::uint32_t x = 0, y = 0;
};

std::int64_t round_half_away(double v) { return static_cast<std::int64_t>(std::lround(v)); }

// Scales by width - 1 so that 0 hits the rectangle's first column and 1 its last, not the one
// after it. With rect.x = 10 and width = 101, 0.5 maps to column 60. Both image sides must be
// non-zero, or the clamp bounds would be reversed.
MaskPixel map_point(Point p, const BackgroundHintRect& rect, std::uint32_t w, std::uint32_t h) {
  const double fx = std::clamp(p.x, 0.0, 1.0) * (static_cast<double>(rect.width) - 1.0) + rect.x;
  const double fy = std::clamp(p.y, 0.0, 1.0) * (static_cast<double>(rect.height) - 1.0) + rect.y;
  const std::int64_t px = std::clamp<std::int64_t>(round_half_away(fx), 0, std::int64_t{w} - 1);
  const std::int64_t py = std::clamp<std::int64_t>(round_half_away(fy), 0, std::int64_t{h} - 1);
  return {static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py)};
}

// Paints a disc whose diameter is about `size` and returns how many bytes really changed. The
// radius is size / 2 rounded down, so sizes 4 and 5 both give radius 2, a disc five pixels across.
// The loop bounds cut the disc at the image edge.
std::uint64_t stamp_brush(BackgroundRemovalOptions& o, MaskPixel c, std::int32_t size, std::uint8_t value) {
  const std::uint32_t w = o.hint_width, h = o.hint_height;
  if (w == 0 || h == 0 || o.hint_mask.size() != std::uint64_t{w} * h) return 0;
  const std::int64_t s = std::clamp(size, 2, 512);
  const std::int64_t r = std::max<std::int64_t>(s / 2, 1);
  const std::int64_t cx = c.x, cy = c.y;
  std::uint64_t changed = 0;
  for (std::int64_t y = std::max<std::int64_t>(0, cy - r); y <= std::min<std::int64_t>(cy + r, h - 1); ++y) {
    for (std::int64_t x = std::max<std::int64_t>(0, cx - r); x <= std::min<std::int64_t>(cx + r, w - 1); ++x) {
      // Integer test of the distance from the centre. With radius 1 the corners have 1 + 1 > 1 and
      // drop out, leaving a plus of five pixels.
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) continue;
      std::uint8_t& b = o.hint_mask[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)];
      if (b != value) {
        b = value;
        ++changed;
      }
    }
  }
  return changed;
}

// Marks the 4-connected area around the seed whose colour is close to the seed's, staying inside
// `rect`. Each pixel is compared with the seed and not with its neighbour, so a slow gradient
// cannot carry the fill further and further from the starting colour. Returns the number of bytes
// changed.
std::uint64_t flood_fill(BackgroundRemovalOptions& o, const std::vector<std::uint8_t>& src,
                         const BackgroundHintRect& rect, MaskPixel seed, std::int32_t tolerance,
                         std::uint8_t value) {
  const std::uint32_t w = o.hint_width, h = o.hint_height;
  const std::uint64_t count = std::uint64_t{w} * h;
  if (w == 0 || h == 0 || src.size() < count * 4 || o.hint_mask.size() != count) return 0;
  // A seed outside the rectangle would make the visited index, which is relative to the
  // rectangle's corner, wrap around.
  if (seed.x >= w || seed.y >= h || seed.x < rect.x || seed.y < rect.y ||
      seed.x >= std::uint64_t{rect.x} + rect.width || seed.y >= std::uint64_t{rect.y} + rect.height) {
    return 0;
  }
  const int t = std::clamp(tolerance, 0, 255);
  const int alpha_tolerance = std::max(t, kFillMinAlphaTolerance);
  const std::uint8_t* s0 = &src[(std::size_t{seed.y} * w + seed.x) * 4];
  const int r0 = s0[0], g0 = s0[1], b0 = s0[2], a0 = s0[3];

  // Visited flags over the rectangle only: each pixel is entered at most once.
  std::vector<std::uint8_t> visited(std::size_t{rect.width} * rect.height, 0);
  // Flags are set when a pixel is queued, not when it is taken out, so two neighbours cannot queue
  // it twice. A pixel that fails the colour test stays flagged, as the test would give the same
  // answer from any side.
  auto visit = [&](std::uint32_t x, std::uint32_t y) -> bool {
    std::uint8_t& v = visited[std::size_t{y - rect.y} * rect.width + (x - rect.x)];
    if (v) return false;
    v = 1;
    return true;
  };
  std::deque<MaskPixel> queue;
  visit(seed.x, seed.y);
  queue.push_back(seed);
  std::uint64_t changed = 0;
  const std::uint64_t right = std::uint64_t{rect.x} + rect.width, bottom = std::uint64_t{rect.y} + rect.height;
  while (!queue.empty()) {
    const MaskPixel p = queue.front();
    queue.pop_front();
    const std::size_t at = std::size_t{p.y} * w + p.x;
    const std::uint8_t* px = &src[at * 4];
    const int dr = px[0] - r0, dg = px[1] - g0, db = px[2] - b0;
    // The tolerance is a radius in RGB space, compared squared. With t = 10, differences of (6, 8,
    // 0) give 100 and pass, while (6, 8, 1) gives 101 and fails. A failing pixel queues no
    // neighbours, which is what ends the fill.
    if (dr * dr + dg * dg + db * db > t * t || std::abs(px[3] - a0) > alpha_tolerance) continue;
    // A pixel that already has the value is not counted but is still walked through, so earlier
    // marks do not block the fill.
    if (o.hint_mask[at] != value) {
      o.hint_mask[at] = value;
      ++changed;
    }
    // Right, left, down, up.
    if (p.x + 1 < right && visit(p.x + 1, p.y)) queue.push_back({p.x + 1, p.y});
    if (p.x > rect.x && visit(p.x - 1, p.y)) queue.push_back({p.x - 1, p.y});
    if (p.y + 1 < bottom && visit(p.x, p.y + 1)) queue.push_back({p.x, p.y + 1});
    if (p.y > rect.y && visit(p.x, p.y - 1)) queue.push_back({p.x, p.y - 1});
  }
  return changed;
}

void set_error(std::string* error, const char* text) {
  if (error != nullptr) *error = text;
}

}  // namespace

void resize_background_hint_mask(BackgroundRemovalOptions& options, std::uint32_t width,
                                 std::uint32_t height) {
  if (width == 0 || height == 0) {
    options.hint_width = 0;
    options.hint_height = 0;
    options.hint_mask.clear();
    return;
  }
  const std::uint64_t count = std::uint64_t{width} * height;
  if (options.hint_width == width && options.hint_height == height && options.hint_mask.size() == count) {
    return;
  }
  const std::uint32_t ow = options.hint_width, oh = options.hint_height;
  // Only a mask whose size agrees with its own dimensions can be sampled; otherwise `next` stays
  // all zero.
  const bool consistent = ow != 0 && oh != 0 && options.hint_mask.size() == std::uint64_t{ow} * oh;
  std::vector<std::uint8_t> next(static_cast<std::size_t>(count), 0);
  if (consistent) {
    for (std::uint32_t i = 0; i < height; ++i) {
      // Integer nearest neighbour: going from 4 rows to 8, row 5 reads 4 * 5 / 8 = 2. Shrinking
      // skips source rows and columns, so very thin marks can disappear.
      const std::uint64_t row = std::min<std::uint64_t>(std::uint64_t{oh} * i / height, oh - 1);
      for (std::uint32_t j = 0; j < width; ++j) {
        const std::uint64_t col = std::min<std::uint64_t>(std::uint64_t{ow} * j / width, ow - 1);
        next[std::size_t{i} * width + j] = options.hint_mask[static_cast<std::size_t>(row * ow + col)];
      }
    }
  }
  options.hint_width = width;
  options.hint_height = height;
  options.hint_mask = std::move(next);
}

bool apply_background_hints(BackgroundRemovalOptions& options, std::uint64_t& revision,
                            const BackgroundHintCommand& command, bool* refresh, std::string* error) {
  if (refresh != nullptr) *refresh = false;
  if (error != nullptr) error->clear();
  const std::string_view text = command.command;
  if (text == kRefresh) {
    if (refresh != nullptr) *refresh = true;
    return true;
  }
  if (text == kClear) {
    // Tests for a buffer, not for marks in it, so clearing an all-zero mask still advances the
    // revision.
    const bool had_marks = !options.hint_mask.empty();
    options.hint_width = 0;
    options.hint_height = 0;
    options.hint_mask.clear();
    if (had_marks) {
      ++revision;
      if (refresh != nullptr) *refresh = true;
    }
    return true;
  }
  const std::uint32_t w = command.source_width, h = command.source_height;
  if (w == 0 || h == 0) {
    set_error(error, "background hint source dimensions are empty");
    return true;
  }
  const bool batch = text.rfind(kBatch, 0) == 0;
  // rfind with position 0 is a starts-with test.
  if (!batch && text.rfind(kSingle, 0) != 0) return false;

  // Edits go to a working copy that replaces the options only when the command changes
  // something, so malformed commands and errors leave the row exactly as it was.
  BackgroundRemovalOptions work = sanitize_background_removal_options(options);
  // Marks made at another source size are rescaled here and carried over, not dropped.
  resize_background_hint_mask(work, w, h);
  if (work.hint_mask.size() != std::uint64_t{w} * h) {
    set_error(error, "background hint mask size mismatch");
    return true;
  }
  const BackgroundHintRect rect = clamp_rect(command.source_rect, w, h);
  const std::vector<std::string_view> fields = split(text.substr(batch ? kBatch.size() : kSingle.size()), ':');
  bool commit = true;

  if (!batch) {
    // The five fields are mode, size, x, y and commit, as in "keep:24:0.5:0.5:1".
    if (fields.size() != 5) return true;
    const auto mode = parse_mode(fields[0]);
    const auto size = parse_int(fields[1]);
    const auto x = parse_real(fields[2]);
    const auto y = parse_real(fields[3]);
    const auto commit_value = parse_commit(fields[4]);
    if (!mode || !size || !x || !y || !commit_value) return true;
    commit = *commit_value;
    const MaskPixel p = map_point({*x, *y}, rect, w, h);
    std::uint64_t changed = 0;
    // For a fill, the size field serves as the colour tolerance, not as a brush width.
    if (mode->fill) {
      const std::vector<std::uint8_t>* src = command.source_pixels;
      if (src == nullptr || src->size() < std::uint64_t{w} * h * 4) {
        set_error(error, "background fill hint needs source RGBA pixels");
        return true;
      }
      changed = flood_fill(work, *src, rect, p, *size, mode->value);
    } else {
      changed = stamp_brush(work, p, *size, mode->value);
    }
    // A commit goes on even when no byte changed, so that it can still ask for a rebuild. An
    // uncommitted stamp without effect stops here and leaves the revision alone.
    if (changed == 0 && !commit) return true;
  } else {
    // Mode, size, points and an optional commit, which counts as true when absent. Fill modes are
    // refused for batches.
    if (fields.size() != 3 && fields.size() != 4) return true;
    const auto mode = parse_mode(fields[0]);
    const auto size = parse_int(fields[1]);
    if (!mode || mode->fill || !size) return true;
    if (fields.size() == 4) {
      const auto commit_value = parse_commit(fields[3]);
      if (!commit_value) return true;
      commit = *commit_value;
    }
    const auto points = parse_points(fields[2]);
    if (!points || points->empty()) return true;
    const std::int32_t brush = std::clamp(*size, 2, 512);
    // Stamps only at the listed points and draws nothing between them, so the sender decides how
    // dense a stroke is. Unlike a single hint, a valid batch advances the revision whether or not
    // a byte changed.
    for (const Point& point : *points) stamp_brush(work, map_point(point, rect, w, h), brush, mode->value);
  }
  // Uncommitted edits also change the mask and the revision, so the overlay can follow a stroke
  // while the caller is asked to rebuild only at the commit.
  ++revision;
  if (commit && refresh != nullptr) *refresh = true;
  options = sanitize_background_removal_options(std::move(work));
  return true;
}

BackgroundHintOverlay render_background_hint_overlay(const BackgroundRemovalOptions& options,
                                                     std::uint64_t revision, std::int32_t target_width,
                                                     std::int32_t target_height,
                                                     BackgroundHintRect target_rect) {
  // Reads the mask as sanitising would keep it (the first width x height bytes; values other
  // than keep and remove draw nothing) without copying it.
  const BackgroundRemovalOptions& o = options;
  const std::uint64_t mask_count = std::uint64_t{o.hint_width} * o.hint_height;
  if (revision == 0 || o.hint_mask.empty() || o.hint_mask.size() < mask_count || mask_count == 0 ||
      target_width <= 0 || target_height <= 0) {
    return {};
  }
  const BackgroundHintRect rect =
      clamp_rect(target_rect, static_cast<std::uint32_t>(target_width), static_cast<std::uint32_t>(target_height));
  if (rect.width == 0 || rect.height == 0) return {};

  // At most 4096 pixels a side and 16,000,000 pixels, never enlarged.
  constexpr double kMaxSide = 4096.0;
  constexpr double kMaxPixels = 16000000.0;
  const double rw = rect.width, rh = rect.height;
  // A 8192 x 2048 rectangle is limited by its side: scale 0.5, giving 4096 x 1024. A 4096 x 4096
  // one is limited by its area: scale 4000 / 4096, giving 4000 x 4000.
  double s = std::min({kMaxSide / rw, kMaxSide / rh, 1.0});
  if (rw * rh > kMaxPixels) s = std::min(s, std::sqrt(kMaxPixels / (rw * rh)));
  s = std::clamp(s, 0.01, 1.0);
  const double out_w = std::max(1.0, std::floor(s * rw));
  const double out_h = std::max(1.0, std::floor(s * rh));
  // The lower scale bound of 0.01 can leave a huge target above the pixel limit: 1,000,000 pixels
  // square would still give 10,000 square. Such a target gets no overlay instead of a very large
  // buffer.
  if (out_w * out_h > kMaxPixels) return {};
  const auto width_px = static_cast<std::uint32_t>(out_w);
  const auto height_px = static_cast<std::uint32_t>(out_h);

  auto pixels = std::make_shared<std::vector<std::uint32_t>>(std::size_t{width_px} * height_px, 0u);
  // The column mapping is the same for each row, so it is worked out once.
  std::vector<std::uint32_t> columns(width_px);
  for (std::uint32_t j = 0; j < width_px; ++j) {
    // Samples at the pixel centre, going from output to target to mask coordinates. With a
    // 100-wide mask on a 200-wide target drawn in full, column 51 reads floor(51.5 * 100 / 200) =
    // 25.
    const double c = std::floor(((j + 0.5) * rw / width_px + rect.x) * o.hint_width / std::max(target_width, 1));
    columns[j] = static_cast<std::uint32_t>(std::clamp(c, 0.0, o.hint_width - 1.0));
  }
  bool marked = false;
  for (std::uint32_t i = 0; i < height_px; ++i) {
    const double r = std::floor(((i + 0.5) * rh / height_px + rect.y) * o.hint_height / std::max(target_height, 1));
    const auto row = static_cast<std::size_t>(std::clamp(r, 0.0, o.hint_height - 1.0));
    const std::uint8_t* mask_row = o.hint_mask.data() + row * o.hint_width;
    std::uint32_t* out = pixels->data() + std::size_t{i} * width_px;
    for (std::uint32_t j = 0; j < width_px; ++j) {
      const std::uint8_t v = mask_row[columns[j]];
      if (v == kBackgroundHintKeep) {
        out[j] = kBackgroundHintKeepOverlay;
        marked = true;
      } else if (v == kBackgroundHintRemove) {
        out[j] = kBackgroundHintRemoveOverlay;
        marked = true;
      }
    }
  }
  if (!marked) return {};

  // Mixes whole 64-bit words in the FNV-1a manner. The mask bytes are not included, so an edit
  // that failed to advance the revision would keep the old signature.
  std::uint64_t signature = kFnv1a64SystemBasis;
  for (const std::uint64_t v : {revision, std::uint64_t{o.hint_width}, std::uint64_t{o.hint_height},
                                mask_count,
                                static_cast<std::uint64_t>(target_width), static_cast<std::uint64_t>(target_height),
                                std::uint64_t{rect.x}, std::uint64_t{rect.y}, std::uint64_t{rect.width},
                                std::uint64_t{rect.height}, std::uint64_t{width_px}, std::uint64_t{height_px}}) {
    signature ^= v;
    signature *= kFnv1a64Prime;
  }
  BackgroundHintOverlay overlay;
  overlay.width_px = static_cast<std::int32_t>(width_px);
  overlay.height_px = static_cast<std::int32_t>(height_px);
  overlay.signature = signature;
  overlay.pixels = std::move(pixels);
  return overlay;
}

}  // namespace ryn
