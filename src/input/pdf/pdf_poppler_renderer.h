#pragma once

// The Poppler side of the PDF render service (private to this folder). It runs in the render
// worker processes (pdf_render_worker.h), one request at a time per process; tests, benchmarks
// and fuzz targets call it directly. No Poppler type appears here.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "input/pdf/pdf_render_service.h"

namespace ryn::pdf_detail {

struct PdfRendererRuntime {
  bool available = false;
  std::string load_error = "pdfium.dll is unavailable";
};

// Initialises the renderer once per process (thread-safe) and reports whether it is usable.
const PdfRendererRuntime& pdf_renderer_runtime();

// What one page render may cost. A page over any of these is refused, in words that name the
// page and the limit, before its pixels are used: a small file can otherwise claim hours of
// work or gigabytes (an image of 100,000 x 100,000 pixels in a few bytes, a gigabyte of content
// compressed to a megabyte, graphics states saved without end).
struct PdfRenderBudget {
  // Processor time of the rendering thread: this much for any page, and more for every million
  // pixels of a larger one. Looked at between content operators and in every drawing call, in
  // forms, patterns and glyph procedures too, and once more when the page is drawn. Processor
  // time rather than wall time: a busy machine must not turn real artwork away.
  double cpu_seconds = 5.0;
  double cpu_seconds_per_megapixel = 0.4;
  // The clock the time is read from, in seconds; empty: the rendering thread's processor time,
  // read at most every 10 ms of wall time. A clock given here is read at every look, so a test
  // can make the time follow the work done rather than the machine's speed.
  std::function<double()> clock;
  // Decompressed bytes of every content stream the page can draw: its own contents, and the
  // forms, tiling patterns, Type 3 glyphs, soft-mask groups and annotation appearances its
  // resources reach. Counted before drawing, since Poppler reads content with no operator
  // between (blanks, comments) without ever asking whether to stop.
  std::uint64_t content_bytes = 268435456;  // 256 MiB
  // Decompressed bytes of the font programs the page's fonts embed, each once. Poppler reads a
  // font program whole before the first glyph is drawn; the largest real fonts (full CJK
  // faces) take a few tens of megabytes.
  std::uint64_t font_bytes = 67108864;  // 64 MiB
  // Graphics states saved and not yet restored (q without Q). Each level holds a copy of the
  // state and of the clip; real artwork stays far below this.
  int state_depth = 1024;
  // Pixels of one image (and of its mask) for every pixel of the page: an image with more
  // pixels than the page can show is read whole and scaled down, so its cost must stay in
  // proportion to the page. 16 allows a full-page image at four times the resolution.
  std::uint64_t image_pixels_per_page_pixel = 16;
  // The resolution the image limits count the page's pixels at when the render's own is lower:
  // a preview reads the pictures the RIP reads (reduced as it reads them), so that a preview of
  // any page the RIP takes is drawn. 0: the render's own.
  double image_limit_dpi = 300.0;
  // Processor time for every million pixels of the pictures the page reads (decoding them costs
  // the same at any render resolution), beside the page's own; at most what the page's pixels
  // at image_limit_dpi are given.
  double cpu_seconds_per_picture_megapixel = 0.05;
  // Processor time for the drawing pass for every second the measuring pass took (it reads the
  // same content again and draws what that counted: a picture drawn a million times costs a
  // million drawings, whose pixels are few), beside the page's own.
  double drawing_seconds_per_measuring_second = 2.0;
  // An image of up to this many pixels is always drawn, however small the page (a camera
  // photograph placed on a label): the largest page the renderer draws, 16384 x 16384.
  std::uint64_t image_pixel_floor = 268435456;
  // Every raster alive at once: the page's own, and the transparency groups, soft masks,
  // pattern tiles and mesh shadings drawn with it. Checked before each is made; at most this
  // many times the page's raster, or the floor on a small page.
  std::uint64_t rasters_per_page = 3;
  std::uint64_t raster_bytes_floor = 67108864;  // 64 MiB
  // Tiles of tiling patterns drawn on the page, summed over every fill: one per page pixel,
  // or the floor on a small page. A tile smaller than a pixel shows nothing of its own.
  // A pattern whose tiles overlap or leave gaps is drawn tile by tile, its content read again
  // for each: such a tile counts as this many.
  std::uint64_t pattern_tiles_floor = 1048576;
  std::uint64_t pattern_tile_drawn_alone = 256;
  // Type 3 glyph procedures run on the page: one for every so many page pixels (a 16 x 16
  // pixel glyph on average), or the floor on a small page.
  std::uint64_t page_pixels_per_type3_glyph = 256;
  std::uint64_t type3_glyphs_floor = 20000;
  // What drawing the page's images costs, summed over every drawing (an image drawn again is
  // read again): the pixels each reads and the device pixels it covers (at least one, at most
  // the page's), both at image_limit_dpi: this many times the page's pixels there, or the floor.
  // A drawing costs what it does, so a small picture drawn often is not turned away; the time
  // bounds what each drawing costs beside its pixels.
  std::uint64_t image_pixels_drawn_per_page_pixel = 32;
  std::uint64_t image_pixels_drawn_floor = 536870912;
  // Pixels of the rasters made for transparency groups and soft masks, summed over the page
  // (each is filled, drawn into and blended back): this many times the page's (or band's)
  // raster, or the floor. A soft mask is made the size of the page whatever its group's box.
  std::uint64_t group_pixels_per_page_pixel = 256;
  std::uint64_t group_pixels_floor = 67108864;
  // Memory the render may take beyond what the process held when it began; 0: not looked at.
  // The memory is looked at with the time (every 10 ms, and once each pass has drawn the
  // page); past the allowance the page is refused (PdfMemoryRefusal). The worker's
  // address-space limit stays the hard stop for an allocation made at once.
  std::uint64_t memory_bytes = 0;
  // The meter the memory is read from; empty: pdf_render_memory_bytes().
  std::function<std::uint64_t()> memory_meter;
  // What the render may hold in all when a picture's decoder needs memory for the whole of its
  // read (a progressive JPEG's coefficients): the decoder's memory is the picture's, whatever
  // the render's size, so it is given beside memory_bytes up to this; a decoder that needs more
  // refuses the page. 0: memory_bytes.
  std::uint64_t decoder_memory_bytes = 0;
  // Told when the render is given more processor time (the seconds it may take in all from its
  // start) or memory (the bytes in all) than its budget began with: for pictures to read, and
  // for their decoders. The worker moves its operating-system limits with it.
  std::function<void(double cpu_seconds, std::uint64_t memory_bytes)> on_grant;
  // Set by another thread to stop the render; may be null. (The program's end stops the
  // worker processes themselves.)
  const std::atomic<bool>* cancel = nullptr;
};

// A render refused because the memory it held passed its budget's allowance.
class PdfMemoryRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The memory the process's rendering holds now: its resident memory, or in a build whose
// address sanitizer reserves terabytes of address space and keeps shadow and freed memory
// resident, the heap bytes its allocator has handed out.
std::uint64_t pdf_render_memory_bytes();
// Whether this is such a build (no address-space limit can be set in it).
bool pdf_build_reserves_address_space();

// Why a page that needs more memory than its allowance is refused:
// "rendering it needs more than N MiB of memory".
std::string pdf_memory_refusal_reason(std::uint64_t allowance_bytes);

// Rows of the page to draw: first_row .. first_row + rows - 1 at the render resolution, every
// column. rows 0: the whole page. The page's time, tiles, glyphs and images are counted as for
// the whole page (every band reads all of the page's content); its rasters follow the band.
struct PdfPageBand {
  std::uint32_t first_row = 0;
  std::uint32_t rows = 0;
};

// The limits of one page render of page_pixels pixels under a budget.
struct PdfRenderLimits {
  double cpu_seconds = 0.0;
  std::uint64_t raster_bytes = 0;   // every raster alive at once, the page's own included
  std::uint64_t pattern_tiles = 0;  // tiles of tiling patterns drawn
  std::uint64_t type3_glyphs = 0;   // Type 3 glyph procedures run
  std::uint64_t image_pixels_drawn = 0;
  std::uint64_t group_pixels = 0;  // of the rasters of groups and soft masks made
};
// bytes_per_pixel: of the page's raster (4: colour; 9: a page drawn on plates).
PdfRenderLimits pdf_render_limits(const PdfRenderBudget& budget, std::uint64_t page_pixels,
                                  std::uint64_t bytes_per_pixel = 4);

// Seconds to a tenth, as the refusals say them: "4.8", "0.2", "12".
std::string pdf_seconds_text(double seconds);

// The most pixels one image may have on a page of page_pixels rendered pixels.
std::uint64_t pdf_image_pixel_limit(const PdfRenderBudget& budget, std::uint64_t page_pixels);

// What one render spent, for tests and benchmarks.
struct PdfRenderCost {
  // The most bytes of rasters alive at once: the page's own with its transparency groups, soft
  // masks and pattern tiles, and a mesh shading read whole. 0 for a page refused before its
  // own raster was made.
  std::uint64_t peak_raster_bytes = 0;
  double cpu_seconds = 0.0;  // processor time of the rendering thread
};

// One PDF file opened once for any number of probes and renders of its pages (a file of
// thousands of pages is parsed once, not once a page). Owns the file's bytes. Not synchronised.
class PopplerDocument {
 public:
  // Throws the service's messages for an empty file or one Poppler cannot load.
  static std::unique_ptr<PopplerDocument> open(const std::string& path, std::string bytes);
  ~PopplerDocument();
  PopplerDocument(const PopplerDocument&) = delete;
  PopplerDocument& operator=(const PopplerDocument&) = delete;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit PopplerDocument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Page count and size of one page (and the whole-page buffer caps).
PdfPageInfo poppler_probe_page(PopplerDocument& doc, std::uint32_t page_index, float dpi);
// The same without the whole-page buffer caps (a page drawn in bands may exceed them): what a
// count or a measure of pages answers. Reads the page tree and the page's box only.
PdfPageInfo poppler_page_geometry(PopplerDocument& doc, std::uint32_t page_index, float dpi);
// Looks once through the whole file for what the renders of its pages answer (whether it seems
// to carry a white spot colour); a render does it itself when not done. Its time grows with the
// file's size, not the page's.
void poppler_read_whole_file(PopplerDocument& doc);
// The page (or the band of it) as straight RGBA on a transparent background, plus the
// spot-white extraction over the same rows. A page over the budget throws std::runtime_error
// naming the page and limit.
PdfRenderResult poppler_render_page(PopplerDocument& doc, std::uint32_t page_index, float dpi,
                                    const PdfRenderBudget& budget = PdfRenderBudget{},
                                    PdfRenderCost* cost = nullptr, PdfPageBand band = {});

// What the render of the page (or of the band of it) does before it draws a pixel, on its own:
// the page's objects tallied and its content counted under the budget, by the render's own
// measuring pass. Throws the refusal the render would meet there, in its words; otherwise the
// page's info. What the RIP will refuse is so found when a file is listed.
PdfPageInfo poppler_measure_page(PopplerDocument& doc, std::uint32_t page_index, float dpi,
                                 const PdfRenderBudget& budget = PdfRenderBudget{},
                                 PdfPageBand band = {});

// The same over a document opened for the one call.
PdfPageInfo poppler_probe_page(const std::string& path, std::string_view bytes,
                               std::uint32_t page_index, float dpi);
PdfRenderResult poppler_render_page(const std::string& path, std::string_view bytes,
                                    std::uint32_t page_index, float dpi,
                                    const PdfRenderBudget& budget = PdfRenderBudget{},
                                    PdfRenderCost* cost = nullptr, PdfPageBand band = {});

// The content-size check of a render on its own: the decompressed bytes of every content
// stream the page can draw, counted up to limit. Empty when the document or page cannot be
// opened; otherwise the count, which is limit + 1 once the page holds more than limit.
std::optional<std::uint64_t> poppler_page_content_bytes(std::string_view bytes,
                                                        std::uint32_t page_index,
                                                        std::uint64_t limit);

}  // namespace ryn::pdf_detail
