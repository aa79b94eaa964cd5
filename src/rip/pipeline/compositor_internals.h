#pragma once

// Pieces of the strip compositor shared between its source files (not a public interface).

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/steady_time.h"
#include "rip/pipeline/item_sampling.h"
#include "rip/pipeline/strip_compositor.h"

namespace ryn {

// Identity of one page of one source file: keys every per-source cache.
struct SourceSignature {
  std::string text;
  bool valid = false;  // the source exists and its size and time were read
  // The file's state: device, inode, size and write time (empty when not valid). A file
  // replaced by another of the same size and time is another file.
  std::string identity;
};

// Per worker: one RGB->output and one CMYK->output converter with their latched state.
struct ConverterSet {
  std::unique_ptr<IccConverter> rgb;
  std::unique_ptr<IccConverter> cmyk;
  std::string rgb_error;
  std::string cmyk_error;
  bool rgb_attempted = false;
  bool cmyk_attempted = false;
};

// Per worker thread or chunk task: open row readers and sources known to need a full decode.
struct SourceScratch {
  struct Open {
    std::string signature;   // the source signature's text
    std::string source_key;  // "path#page", what the strip frontier knows the source by
    std::shared_ptr<ItemRasterSource> source;
  };
  std::list<Open> sources;               // <= 16
  std::list<std::string> full_load_keys;  // <= 16
};

// Result of one band kernel run.
struct ComposeRowChunkStats {
  std::uint64_t pixels_written = 0;
  std::uint64_t color_convert_ns = 0;
  std::uint64_t icc_init_ns = 0;
};

struct SharedSourceProbeResult {
  std::uint32_t threads = 1;
  bool uses_wic_sources = false;
  bool preload = false;
};

// Final thread count of a strip and whether its items use WIC-decoded sources / may preload
// their one shared source.
SharedSourceProbeResult shared_source_full_load_probe(const std::vector<const SheetItem*>& items,
                                                      std::uint32_t threads,
                                                      const CompositorSourceAccess& access,
                                                      const RipRefusedOutputOverrides& refused);
bool wic_full_load_fits(const std::string& path, const CompositorSourceAccess& access,
                        const RipRefusedOutputOverrides& refused);
// RYN_RIP_COMPOSE_THREADS: 0 when unset/empty/no digits/0, else capped at 16.
std::uint32_t parse_compose_threads(const std::optional<std::string>& text);
// 1 "TIFF", 2 "WIC", 3 "PDF", 4 "Photoshop", else "Unknown".
const char* source_kind_name(std::uint32_t kind);
// ceil(inches * resolution - 1e-4), 1 when not positive.
std::uint32_t compose_size(float inches, std::uint32_t resolution);
// 1 for exactly K,C,M,Y,W; 2 for exactly C,M,Y,K,W; 0 otherwise or when extras are in play.
std::uint8_t plane_layout_code(const std::vector<std::uint32_t>& channels, bool has_extra);
// item_band_thread_count: rows of one item split into parallel row bands.
std::uint32_t item_band_thread_count(std::uint32_t rows, std::uint32_t width,
                                     const ComposeParallelism& parallelism);

// What one item hands to the band kernels.
struct ItemBandContext {
  StripCompositor* compositor = nullptr;
  ComposedStrip* strip = nullptr;
  ItemSamplingPlan plan;
  std::int64_t x0 = 0;  // item origin on the sheet, compose pixels
  std::int64_t y0 = 0;
  bool rgb_icc = false;
  bool cmyk_icc = false;
  std::uint32_t n = 4;  // converted bytes per pixel
  std::vector<int> extra_map;
  ConverterSet* item_set = nullptr;  // the set compose_item_into_strip received
  // 255 when the item's white plane is 255 at every one of its pixels (written with every pixel
  // the item draws, where the strip records it).
  std::uint8_t white_uniform = 0;
};

struct CompositorInternals {
  // The compositor's internal steps (see StripCompositor's private section).
  static SourceSignature source_signature(const StripCompositor& c, const std::string& path,
                                          std::uint32_t page) {
    return c.source_signature(path, page);
  }
  static std::shared_ptr<std::mutex> source_lock(StripCompositor& c, const SourceSignature& sig) {
    return c.source_lock(sig);
  }
  // The state of the file at `path` when the run first read it (see
  // CompositorCaches::first_identity).
  static std::string first_identity(StripCompositor& c, const std::string& path,
                                    const std::string& identity) {
    return c.caches_->first_identity(path, identity);
  }
  static std::shared_ptr<const LoadedImage> loaded_image(StripCompositor& c,
                                                         const ImageSourceRef& source,
                                                         const SourceSignature& sig) {
    return c.loaded_image(source, sig);
  }
  static std::shared_ptr<ItemRasterSource> raster_source(StripCompositor& c,
                                                         const ImageSourceRef& source,
                                                         const SourceSignature& sig,
                                                         SourceScratch* scratch) {
    return c.raster_source(source, sig, scratch);
  }
  static bool white_coverage_is_two_level(StripCompositor& c, const SourceSignature& sig,
                                          ItemRasterSource* source, const LoadedImage* image,
                                          WhiteGenerationMode mode) {
    return c.white_coverage_is_two_level(sig, source, image, mode);
  }
  static bool item_white_is_uniform(StripCompositor& c, const SourceSignature& sig,
                                    ItemRasterSource* source, const LoadedImage* image,
                                    const CropRect& crop) {
    return c.item_white_is_uniform(sig, source, image, crop);
  }
  static std::shared_ptr<const StripCompositor::PreparedItemRaster> prepare_item_raster(
      StripCompositor& c, const SheetItem& item, const SourceSignature& sig, std::uint32_t width,
      std::uint32_t height, ConverterSet* set) {
    return c.prepare_item_raster(item, sig, width, height, set);
  }
  static std::shared_ptr<const StripCompositor::PreparedItemRaster> kept_item_raster(
      const StripCompositor& c, const SheetItem& item, const SourceSignature& sig,
      std::uint32_t width, std::uint32_t height) {
    return c.kept_item_raster(item, sig, width, height);
  }
  static std::string prepared_item_raster_key(const StripCompositor& c, const SheetItem& item,
                                              const SourceSignature& sig, std::uint32_t width,
                                              std::uint32_t height) {
    return c.prepared_item_raster_key(item, sig, width, height);
  }
  static bool ensure_rgb_converter(StripCompositor& c, ConverterSet* set, std::string& error) {
    return c.ensure_rgb_converter(set, error);
  }
  static bool ensure_cmyk_converter(StripCompositor& c, ConverterSet* set, std::string& error) {
    return c.ensure_cmyk_converter(set, error);
  }
  static void add_stat(StripCompositor& c, CompositorStat counter, std::uint64_t amount) {
    c.add_stat(counter, amount);
  }
  static std::uint32_t rgb_output_channel_count(StripCompositor& c, ConverterSet* set);
  static std::uint32_t cmyk_output_channel_count(StripCompositor& c, ConverterSet* set);
  static bool convert_rgb_span(StripCompositor& c, ConverterSet* set, const std::uint8_t* rgb,
                               std::uint8_t* out, std::size_t count);
  static void convert_cmyk_span(StripCompositor& c, ConverterSet* set, const std::uint8_t* cmyk,
                                std::uint8_t* out, std::size_t count);
  static void forget_finished_sources(const StripCompositor& c, SourceScratch& scratch) {
    c.forget_finished_sources(scratch);
  }
  static void forget_raster_source(StripCompositor& c, const std::shared_ptr<ItemRasterSource>& src,
                                   const SourceSignature& sig, SourceScratch* scratch);
  static void remember_full_load_source(StripCompositor& c,
                                        const std::shared_ptr<ItemRasterSource>& src,
                                        const SourceSignature& sig, SourceScratch* scratch);
  static ConverterSet* band_set(StripCompositor& c, std::size_t index);
  static std::mutex& band_mutex(StripCompositor& c) { return c.band_mutex_; }
  static void grow_band_sets(StripCompositor& c, std::size_t n);
  static ConverterSet* chunk_set(StripCompositor& c, std::size_t index);
  static void grow_chunk_sets(StripCompositor& c, std::size_t n);
  static std::uint32_t render_sheet_logo(StripCompositor& c, ComposedStrip& strip,
                                         const SheetLabel& label, std::int64_t bx, std::int64_t by,
                                         std::uint32_t bw, std::uint32_t bh);
  static const CompositorSourceAccess& access(const StripCompositor& c) { return c.access_; }
  static const StripCompositor::SourceReadProgress& read_progress(const StripCompositor& c) {
    return c.read_progress_;
  }
};

std::vector<int> converter_extra_output_map(const IccSettings& icc,
                                            const std::vector<std::uint32_t>& planes,
                                            std::uint32_t n);
bool has_extra_planes(const std::vector<std::uint32_t>& planes, const std::vector<int>& map);
[[noreturn]] void raise_icc_fail_closed(const std::string& reason);

// The colour stage of one row span (algorithm of the band kernels and the prepared raster).
// `in` holds 3 (RGB) or 4 (CMYK) bytes per pixel; `out` receives ctx.n bytes per pixel (or the
// sampled CMYK copied when no conversion applies). Returns whether a conversion ran.
bool convert_item_span(StripCompositor& c, ConverterSet* set, bool rgb_input, bool rgb_icc,
                       bool cmyk_icc, const std::uint8_t* in, std::uint8_t* out, std::size_t count);

// Sets up converters for one item: fail-closed on an ICC problem. Fills rgb_icc, cmyk_icc, n and
// extra_map, has_extra and plane_layout of the plan. Returns the set-up time (ns) when profiling.
std::uint64_t setup_item_color(StripCompositor& c, ConverterSet* set, bool rgb_input, bool& rgb_icc,
                               bool& cmyk_icc, std::uint32_t& n, std::vector<int>& extra_map,
                               ItemSamplingPlan& plan);

// Which band kernel composes an item: the fastest one that serves its plan (row kernels for the
// common plans), or the generic per-pixel procedure, which defines the result.
enum class BandKernel { fastest, generic };

ComposeRowChunkStats compose_item_band(ItemBandContext& ctx, std::uint32_t r0, std::uint32_t r1,
                                       ConverterSet* set,
                                       BandKernel kernel = BandKernel::fastest);

void compose_item_into_strip(StripCompositor& c, const SheetItem& item, ComposedStrip& strip,
                             ConverterSet* set, SourceScratch& scratch);

void compose_item_chunk(StripCompositor& c, const std::vector<const SheetItem*>& items,
                        std::size_t first, std::size_t end, ConverterSet* set,
                        SourceScratch& scratch, ComposedStrip& strip);

bool blit_prepared_item_raster(StripCompositor& c, const StripCompositor::PreparedItemRaster& r,
                               std::int64_t x0, std::int64_t y0, ComposedStrip& strip,
                               std::uint32_t first_local_row, std::uint32_t end_local_row,
                               std::uint64_t* pixels);

// Facts of an image (or a raster source's metadata) the sampling plan needs.
ImageFacts image_facts_of(const LoadedImage& image);

// A whole decoded image as a sampling source: every row its pixel buffer really holds, and its
// white coverage only when that covers every pixel.
SourceView whole_image_view(const LoadedImage& image);

// The source page an item names (a negative page index reads as 0).
inline ImageSourceRef item_source_ref(const SheetItem& item) {
  return ImageSourceRef{item.image_path,
                        static_cast<std::uint32_t>(item.page_index < 0 ? 0 : item.page_index)};
}

}  // namespace ryn

namespace ryn {

// The sampling plan of one item at w x h compose pixels over `view` (colour set-up and the
// nearest-sampling decisions are separate steps).
ItemSamplingPlan make_item_plan(const StripCompositor& c, const ImageFacts& facts,
                                const SourceView& view, const CropRect& crop,
                                const ItemRotationGeometry& geo, std::uint32_t w, std::uint32_t h);
// nearest_white / nearest_coverage of an upscaled item from the white classification.
void apply_nearest_modes(StripCompositor& c, ItemSamplingPlan& plan, const SourceSignature& sig,
                         ItemRasterSource* source, const LoadedImage* image);

}  // namespace ryn
