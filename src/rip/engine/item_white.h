#pragma once

// White generation of one placed item in the compositor's source grid: the saved white plane, the
// white ink limit under dense colour, and the source-grid choke strategies.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rip/engine/white_choke_strategy.h"
#include "settings/job_settings_tokens.h"

namespace ryn {

// The compositor's prepared raster of one item (changed in place by the white steps).
struct ItemRaster {
  std::uint32_t width = 0;   // source-grid pixels, padded by `pad` on each side
  std::uint32_t height = 0;
  std::vector<std::vector<std::uint8_t>> planes;
  std::vector<std::int32_t> channel_roles;  // 4 = white; may be empty
  std::vector<std::uint8_t> protected_mask;
  std::vector<std::uint8_t> white_before_generation;
  // A raster that holds several items (a sheet strip, composed from the items' own rasters):
  // per pixel, 255 where the item that drew the pixel has a white plane that is 255 at every one
  // of its pixels (white_plane_is_uniform of that item's raster), 0 elsewhere. When it holds len
  // bytes, each pixel takes its own item's answer and the raster's own uniformity test is not
  // made, so an item gets the same white wherever its strips fall.
  std::vector<std::uint8_t> item_white_uniform;
  // Placement in the strip; the white steps leave these alone.
  std::uint32_t first_row = 0;
  std::uint32_t row_count = 0;
  std::uint32_t unpadded_width = 0;
  std::uint32_t unpadded_height = 0;
  std::uint32_t pad = 0;
};

struct ItemWhiteSettings {
  WhiteGenerationMode white_generation_mode = WhiteGenerationMode::Auto;
  bool source_choke_enabled = false;
  float white_choke_amount_px_at_300dpi = 0.0f;  // pixels at 300 dpi
  WhiteChokeStrategy source_choke_strategy = WhiteChokeStrategy::production;
  bool white_ink_limit = false;
  float white_ink_start = 0.0f;    // percent colour density where the white starts to fall
  float white_max = 100.0f;        // percent of the white kept at no colour
  float white_min = 100.0f;        // percent kept at full colour density
  float color_density_max = 0.0f;  // percent counted as 100 %; 0: 100 per colour channel
};

// Optional outputs for diagnostics (len bytes each).
struct ItemWhiteDiagnostics {
  std::vector<std::uint8_t> coverage;
  std::vector<std::uint8_t> choked_coverage;
  std::vector<std::uint8_t> white_needed;
  std::vector<std::uint8_t> protected_mask;
};

// The uniformity test of white generation: the white plane is 255 at every one of its `len`
// pixels (an opaque raster with nothing around it), so the white is needed only under colour.
bool white_plane_is_uniform(const std::uint8_t* white, std::size_t len);

void generate_item_white_channel(ItemRaster& raster, int source_dpi, const ItemWhiteSettings& settings,
                                 ItemWhiteDiagnostics* diagnostics = nullptr);

void apply_white_choke(ItemRaster& raster, unsigned dpi, float white_choke_amount_px_at_300dpi,
                       WhiteChokeStrategy strategy, std::vector<std::uint8_t>* coverage_before,
                       std::vector<std::uint8_t>* coverage_after);

}  // namespace ryn
