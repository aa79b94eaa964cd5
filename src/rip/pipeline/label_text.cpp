/*
 * Turns one line of UTF-8 text into an 8-bit coverage mask with fontconfig and FreeType. Empty
 * text and empty boxes are settled first; then a font file is matched and opened, and glyphs are
 * drawn one after another along a pen position into a canvas the size of the box. The underline
 * follows the last glyph because its length is the final pen position, and the canvas is then cut
 * to the text's width. The font configuration and the match cache are shared between calls under
 * one mutex, while the FreeType objects and the canvas belong to a single call.
 */
#include "rip/pipeline/label_text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include "core/utf8.h"

namespace ryn {
namespace {

// Bold and regular weights of the label fonts, as the font-matching weights of fontconfig.
constexpr int kMinimumFontPx = 5;

// A matched font and what its face lacks: each synthesize flag asks the glyph loop to imitate a
// style that was requested but not found.
struct FontFile {
  std::string path;
  int index = 0;
  bool synthesize_bold = false;
  bool synthesize_italic = false;
};

// Font matching goes through one fontconfig configuration for the life of the process; its
// answers are cached per (family, bold, italic). The lock covers fontconfig calls and the cache;
// FreeType work happens outside it, on a library instance owned by the calling thread.
std::mutex g_font_mutex;
// Loaded by the first match_font call that misses the cache; after a failed load it stays null and
// the next such call tries again.
FcConfig* g_font_config = nullptr;
std::map<std::tuple<std::string, bool, bool>, FontFile> g_font_cache;

// Finds the font file for a family and style. fontconfig picks the closest installed font, so an
// unknown family normally yields a substitute instead of a failure. On false, `out` is untouched
// and nothing is cached, so a later call asks again.
bool match_font(const std::string& family, bool bold, bool italic, FontFile* out) {
  std::lock_guard<std::mutex> lock(g_font_mutex);
  const auto key = std::make_tuple(family, bold, italic);
  if (auto it = g_font_cache.find(key); it != g_font_cache.end()) {
    *out = it->second;
    return true;
  }
  if (g_font_config == nullptr) {
    g_font_config = FcInitLoadConfigAndFonts();
    if (g_font_config == nullptr) return false;
  }
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return false;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // Both substitution steps have to run before FcFontMatch: they apply the configuration's aliases
  // and fill in the properties the pattern leaves open.
  FcConfigSubstitute(g_font_config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(g_font_config, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return false;
  FcChar8* file = nullptr;
  int index = 0;
  int weight = FC_WEIGHT_REGULAR;
  int slant = FC_SLANT_ROMAN;
  bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr;
  FcPatternGetInteger(match, FC_INDEX, 0, &index);
  FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
  FcPatternGetInteger(match, FC_SLANT, 0, &slant);
  FontFile found;
  if (ok) {
    // The string belongs to `match`, so it is copied before the pattern is destroyed below.
    found.path = reinterpret_cast<const char*>(file);
    found.index = index;
    // A family without a bold or italic face is drawn with synthetic emboldening or slant,
    // as the platform renderers do.
    found.synthesize_bold = bold && weight < FC_WEIGHT_DEMIBOLD;
    // An oblique face already leans, so only an upright match is slanted.
    found.synthesize_italic = italic && slant == FC_SLANT_ROMAN;
  }
  FcPatternDestroy(match);
  if (!ok) return false;
  g_font_cache.emplace(key, found);
  *out = found;
  return true;
}

// Releases the FreeType objects of one call in reverse order of creation.
struct FreeTypeGuard {
  // Both stay null until created, so the destructor also suits a call that throws half way. The
  // face goes first because FT_Done_FreeType destroys the faces still open in its library.
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~FreeTypeGuard() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

// FreeType looks glyphs up by whole code point, so a surrogate pair has to become one value, not
// two glyphs.
std::u32string to_code_points(const std::u16string& wide) {
  std::u32string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
      const char32_t low = wide[i + 1];
      // For example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

// Rounds 26.6 fixed point (64 units to a pixel) to whole pixels, halves upwards: 95 gives 127 >> 6
// = 1, 96 gives 128 >> 6 = 2.
long round_26_6(FT_Pos value) { return (value + 32) >> 6; }

// Blends a rendered glyph bitmap into the canvas, clipped to the box; coverage takes the
// brightest value where glyphs overlap.
void blit_glyph(const FT_Bitmap& bitmap, long left, long top, std::uint32_t box_w,
                std::uint32_t box_h, std::vector<std::uint8_t>& canvas) {
  for (unsigned int row = 0; row < bitmap.rows; ++row) {
    const long y = top + static_cast<long>(row);
    if (y < 0 || y >= static_cast<long>(box_h)) continue;
    // Rows are `pitch` bytes apart, which can differ from the width because of padding.
    const unsigned char* src = bitmap.buffer + static_cast<long>(row) * bitmap.pitch;
    for (unsigned int col = 0; col < bitmap.width; ++col) {
      const long x = left + static_cast<long>(col);
      if (x < 0 || x >= static_cast<long>(box_w)) continue;
      std::uint8_t value = 0;
      if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
        // One bit per pixel, leftmost in the high bit: column 10 is byte 1, mask 0x20. Such
        // bitmaps can come from fonts with embedded bitmap glyphs, which rendering leaves as they
        // are.
        value = (src[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0;
      } else {
        value = src[col];
      }
      std::uint8_t& dst = canvas[static_cast<std::size_t>(y) * box_w + static_cast<std::size_t>(x)];
      dst = std::max(dst, value);
    }
  }
}

}  // namespace

void throw_label_raster_error(const std::string& detail) {
  throw std::runtime_error("Sheet annotation text rasterization failed: " + detail);
}

LabelMask render_label_mask(const std::string& text, const std::string& font_family, int font_px,
                            std::uint32_t box_w, std::uint32_t box_h, bool bold, bool italic,
                            bool underline) {
  // Tested before the box, so an empty label in an empty box gives an empty mask and no error.
  if (text.empty()) return {};
  if (box_w == 0 || box_h == 0) throw_label_raster_error("non-empty label has no drawable area");
  return rasterize_label_text(text, font_family, font_px, box_w, box_h, bold, italic, underline);
}

LabelMask rasterize_label_text(const std::string& text, const std::string& font_family,
                               int font_px, std::uint32_t box_w, std::uint32_t box_h, bool bold,
                               bool italic, bool underline) {
  const std::u16string wide_text = utf8_to_wide(text);
  if (wide_text.empty()) throw_label_raster_error("label text is not valid UTF-8");
  // The trip through UTF-16 and back leaves an invalid name empty, so it takes the same fallback
  // as a missing one.
  std::string family = wide_to_utf8(utf8_to_wide(font_family));
  if (family.empty()) family = "Arial";

  FontFile font;
  if (!match_font(family, bold, italic, &font)) {
    throw_label_raster_error("CreateFontW failed for selected label font");
  }
  FreeTypeGuard ft;
  if (FT_Init_FreeType(&ft.library) != 0) {
    throw_label_raster_error("CreateFontW failed for selected label font");
  }
  if (FT_New_Face(ft.library, font.path.c_str(), font.index, &ft.face) != 0) {
    throw_label_raster_error("CreateFontW failed for selected label font");
  }
  // The pixel size is the em height, like a negative font height on the platform renderer.
  const int px = std::max(font_px, kMinimumFontPx);
  if (FT_Set_Pixel_Sizes(ft.face, 0, static_cast<FT_UInt>(px)) != 0) {
    throw_label_raster_error("SelectObject font failed");
  }

  const std::size_t canvas_bytes = static_cast<std::size_t>(box_w) * box_h;
  std::vector<std::uint8_t> canvas(canvas_bytes, 0);
  // The ascender sets the baseline, so the top of the font's line, not of the tallest glyph
  // present, lies at row 0.
  const long baseline = round_26_6(ft.face->size->metrics.ascender);
  long pen_x = 0;
  // The loop runs on past the right edge of the box: blit_glyph clips the ink, while pen_x still
  // measures the whole text. Glyphs are placed by their advances alone, without kerning.
  for (char32_t cp : to_code_points(wide_text)) {
    // Glyph index 0 is the font's missing-glyph box, which is drawn like any glyph.
    const FT_UInt glyph = FT_Get_Char_Index(ft.face, cp);
    if (FT_Load_Glyph(ft.face, glyph, FT_LOAD_DEFAULT) != 0) {
      throw_label_raster_error("DrawTextW render failed");
    }
    FT_GlyphSlot slot = ft.face->glyph;
    // Slant and emboldening change the outline, so they must come before rendering. Emboldening
    // also widens the advance that moves the pen below.
    if (font.synthesize_italic) FT_GlyphSlot_Oblique(slot);
    if (font.synthesize_bold) FT_GlyphSlot_Embolden(slot);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) {
      throw_label_raster_error("DrawTextW render failed");
    }
    // The slot is reused by the next FT_Load_Glyph, so its bitmap is copied out now. bitmap_top
    // counts upwards from the baseline, hence the subtraction.
    blit_glyph(slot->bitmap, pen_x + slot->bitmap_left, baseline - slot->bitmap_top, box_w, box_h,
               canvas);
    pen_x += round_26_6(slot->advance.x);
  }

  if (underline && pen_x > 0) {
    const FT_Fixed y_scale = ft.face->size->metrics.y_scale;
    // Underline metrics are in font units and y_scale turns them into 26.6 pixels. A position
    // below the baseline is negative: with baseline 20, position -2 and thickness 3, top is 20 + 2
    // - 1 = 21 and rows 21 to 23 are filled.
    const long position = round_26_6(FT_MulFix(ft.face->underline_position, y_scale));
    const long thickness =
        std::max(1L, round_26_6(FT_MulFix(ft.face->underline_thickness, y_scale)));
    const long top = baseline - position - thickness / 2;
    for (long y = std::max(0L, top); y < std::min<long>(top + thickness, box_h); ++y) {
      for (long x = 0; x < std::min<long>(pen_x, box_w); ++x) {
        canvas[static_cast<std::size_t>(y) * box_w + static_cast<std::size_t>(x)] = 255;
      }
    }
  }

  // The mask is as wide as the measured text (at least 1), cut at the box's right edge.
  const std::uint32_t measured = pen_x > 0 ? static_cast<std::uint32_t>(pen_x) : 1u;
  LabelMask mask;
  // In a box 200 wide, text measuring 120 gives a mask 120 wide and text measuring 260 gives 200.
  mask.width = std::max<std::uint32_t>(1, std::min(measured, box_w));
  mask.height = box_h;
  mask.coverage.resize(static_cast<std::size_t>(mask.width) * mask.height);
  bool any_ink = false;
  // Copied row by row because the canvas stride is box_w and the mask stride is mask.width.
  for (std::uint32_t y = 0; y < box_h; ++y) {
    const std::uint8_t* src = canvas.data() + static_cast<std::size_t>(y) * box_w;
    std::uint8_t* dst = mask.coverage.data() + static_cast<std::size_t>(y) * mask.width;
    std::copy(src, src + mask.width, dst);
    any_ink = any_ink || std::any_of(dst, dst + mask.width, [](std::uint8_t v) { return v != 0; });
  }
  // Text of spaces alone ends here unless an underline leaves ink inside the box.
  if (!any_ink) throw_label_raster_error("GDI produced an empty text mask");
  return mask;
}

}  // namespace ryn
