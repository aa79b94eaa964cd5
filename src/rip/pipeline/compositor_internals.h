#pragma once

// Pieces of the strip compositor shared between its source files (not a public interface).

#include <cstdint>
#include <string>
#include <vector>

#include "rip/pipeline/item_sampling.h"
#include "rip/pipeline/strip_compositor.h"

namespace ryn {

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
};

struct CompositorInternals {
  static std::uint32_t rgb_output_channel_count(StripCompositor& c, ConverterSet* set);
  static std::uint32_t cmyk_output_channel_count(StripCompositor& c, ConverterSet* set);
  static bool convert_rgb_span(StripCompositor& c, ConverterSet* set, const std::uint8_t* rgb,
                               std::uint8_t* out, std::size_t count);
  static void convert_cmyk_span(StripCompositor& c, ConverterSet* set, const std::uint8_t* cmyk,
                                std::uint8_t* out, std::size_t count);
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

ComposeRowChunkStats compose_item_band(ItemBandContext& ctx, std::uint32_t r0, std::uint32_t r1,
                                       ConverterSet* set);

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

std::uint64_t steady_ns();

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
