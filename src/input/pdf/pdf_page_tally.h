#pragma once

// What a PDF page will cost the renderer, read from the page's objects before a pixel is drawn
// (private to this folder): a small file can name gigabytes that Poppler would read or build
// without ever asking whether to stop (content streams of blanks, a font program that inflates
// to a gigabyte, a stitching function of a million pieces). Each figure is counted up to its
// limit and stops there, so the tally itself stays cheap.

#include <cstdint>

class Page;
class XRef;

namespace ryn::pdf_detail {

struct PageTallyLimits {
  // Decompressed bytes of every content stream the page can draw.
  std::uint64_t content_bytes = 0;
  // Decompressed bytes of the font programs its fonts embed; 0: not counted.
  std::uint64_t font_bytes = 0;
  // Memory one mesh shading or one function may take once Poppler has read it; 0: not counted.
  std::uint64_t held_bytes = 0;
};

// Each figure is at most its limit + 1 (more than the limit).
struct PageTally {
  // The page's contents, then whatever its resources and annotations reach (form XObjects,
  // tiling patterns, Type 3 glyph procedures, soft-mask groups, appearance streams) and their
  // resources in turn, each stream once.
  std::uint64_t content_bytes = 0;
  // The font programs of its fonts (FontFile, FontFile2, FontFile3), each once.
  std::uint64_t font_bytes = 0;
  // The largest mesh shading once read: Poppler reads each whole before drawing it, every
  // vertex or patch in a structure of its own.
  std::uint64_t largest_mesh_bytes = 0;
  // The largest function once parsed (of shadings, colour spaces' tint transforms and transfer
  // functions): Poppler parses a stitching function's pieces one by one, a piece named twice
  // twice, and a sampled function's samples into an array of doubles.
  std::uint64_t largest_function_bytes = 0;
};

// Every referenced object is looked at once, so shared or circular resources cost nothing more,
// and the number of objects looked at is capped (past the cap the figures stay as counted).
PageTally tally_page(XRef* xref, Page& page, const PageTallyLimits& limits);

}  // namespace ryn::pdf_detail
