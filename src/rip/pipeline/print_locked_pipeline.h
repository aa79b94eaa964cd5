#pragma once

// The print-locked final drop-map pipeline: every placed item is composed alone in its own local
// frame and screened block by block with a mask phase taken from its render key, so its drop maps
// do not depend on where it lands or on the sheet's strips. The screened blocks are copied into
// the sheet's output strips at the item's device position. Identical placements (same render key)
// can share one screened bundle, built once through the drop-map cache.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nesting/sheet_layout.h"
#include "rip/engine/choke_context.h"
#include "rip/engine/rip_engine.h"
#include "rip/pipeline/composed_strip.h"
#include "rip/pipeline/final_dropmap_cache.h"
#include "rip/pipeline/final_dropmap_planner.h"

namespace ryn {

class StripCompositor;
class ThreadPool;

// round(a x device / source), halves away from zero. std::invalid_argument for a zero dpi,
// std::length_error when the result leaves the signed 64-bit range.
std::int64_t map_signed_device_coordinate(std::int64_t a, std::uint32_t source_dpi,
                                          std::uint32_t device_dpi);
// max(1, round(extent / (source / device))) in single precision.
std::uint32_t device_extent(std::uint32_t extent, std::uint32_t source_dpi,
                            std::uint32_t device_dpi);
// The device row of local source row `row` of a raster `extent` rows high.
std::uint32_t map_source_row_to_device(std::uint32_t row, std::uint32_t extent,
                                       std::uint32_t source_dpi, std::uint32_t device_dpi);
// The mask phase of a render key: low and high halves of its 64-bit FNV-1a hash.
MaskPhase print_locked_mask_phase(const std::string& render_key);

class PrintLockedDropMapPipeline {
 public:
  struct RuntimeConfig {
    std::uint32_t source_dpi = 300;
    std::uint32_t device_x_dpi = 720;
    std::uint32_t device_y_dpi = 1800;
    std::uint32_t block_rows = 1024;
    std::uint32_t source_padding_px = 0;
    std::uint32_t halo_rows = 0;
    std::uint32_t sheet_width = 0;
    std::uint32_t sheet_height = 0;
    std::vector<std::uint32_t> channels;
    bool needs_occupancy = false;
    bool device_choke = false;
    bool light_protection = false;
    float lightness_threshold = 85.0f;
    bool reuse = false;
    std::uint64_t cache_budget_bytes = 0;
    ThreadPool* channel_pool = nullptr;
    std::function<void()> cancel_check;
  };

  struct BlockGeometry {
    std::uint32_t source_row0 = 0;
    std::uint32_t source_rows = 0;
    std::uint32_t device_row0 = 0;
    std::uint32_t device_rows = 0;
  };

  struct PlacementRuntime {
    std::uint64_t item_index = 0;
    std::uint64_t reference_index = 0;
    std::uint64_t group_size = 0;
    std::string render_key;
    std::int64_t device_x = 0;
    std::int64_t device_y = 0;
    std::uint32_t local_width = 0;
    std::uint32_t local_height = 0;
    std::uint32_t device_width = 0;
    std::uint32_t device_height = 0;
    std::uint64_t phase_x = 0;
    std::uint64_t phase_y = 0;
    std::vector<BlockGeometry> blocks;
    bool reuse = false;
  };

  struct Stats {
    std::uint64_t reference_blocks = 0;
    std::uint64_t canonical_bundles = 0;
    std::uint64_t reused_placements = 0;
    std::uint64_t screened_source_pixels = 0;
    std::uint64_t scatter_bytes = 0;
    std::uint64_t reference_peak_bytes = 0;
    std::uint64_t assembler_peak_bytes = 0;
    std::uint64_t prepare_ns = 0;
    std::uint64_t screen_ns = 0;
    std::uint64_t finish_ns = 0;
    std::uint64_t assembler_init_ns = 0;
    std::uint64_t scatter_ns = 0;
    FinalDropMapCache::Stats cache;
  };

  PrintLockedDropMapPipeline(RuntimeConfig config, const std::vector<SheetItem>& items,
                             const FinalDropMapPlan& plan, StripCompositor& compositor,
                             const RipEngine& engine);

  void prepare();
  // Device rows [y0, y0 + rows) of the sheet, one map per channel, full sheet width. Strips are
  // requested from row 0 down, without gaps.
  std::vector<DropMap> render_sheet_strip(std::uint32_t y0, std::uint32_t rows);
  Stats stats() const;
  const std::vector<PlacementRuntime>& runtimes() const { return runtimes_; }

  // Placement rectangles of the runtimes: inside the sheet, sharing no device pixel.
  static void validate_placement_rects(const std::vector<PlacementRuntime>& runtimes,
                                       std::uint32_t sheet_width, std::uint32_t sheet_height);
  // Whether any two rectangles [x, x + w) x [y, y + h) share a pixel (touching is allowed).
  static bool rects_overlap(const std::vector<PlacementRuntime>& runtimes);
  // The runtimes of `items` (local size, device position and extent, blocks), as prepare
  // builds them.
  static std::vector<PlacementRuntime> build_placement_runtimes(const RuntimeConfig& config,
                                                                const std::vector<SheetItem>& items,
                                                                const FinalDropMapPlan& plan,
                                                                const StripCompositor& compositor);

 private:
  struct PreparedBlock {
    const PlacementRuntime* placement = nullptr;
    std::size_t block = 0;
    std::uint32_t first_row = 0;
    std::uint32_t rows = 0;
    ComposedStrip composed;
    std::vector<std::uint8_t> occupancy;
    std::vector<std::uint8_t> light;
    std::vector<std::uint8_t> film;  // where something is printed, when a table inks 0
    ChokeContext choke;
    bool has_choke = false;
    std::uint32_t crop_offset = 0;
    std::vector<std::uint8_t> zero_plane;
  };
  struct PendingBlock {
    const PlacementRuntime* placement = nullptr;
    std::size_t block = 0;
    std::int64_t top = 0;
    std::int64_t bottom = 0;
    std::unique_ptr<PreparedBlock> prepared;
    std::vector<DropMap> maps;
  };

  void check_cancel() const;
  void build_canonical_bundles();
  FinalDropMapBundle build_canonical_bundle(const PlacementRuntime& placement);
  std::unique_ptr<PreparedBlock> prepare_block(const PlacementRuntime& placement,
                                               std::size_t block);
  DropMap render_channel(const PreparedBlock& prepared, std::size_t channel,
                         RipEngine::ProcessScratch& scratch);
  FinalDropMapBundle render_block(const PlacementRuntime& placement, std::size_t block,
                                  bool canonical);
  FinalDropMapBundle finish_block(const PreparedBlock& prepared, std::vector<DropMap> maps,
                                  bool canonical);
  bool parallel_channels() const;

  RuntimeConfig config_;
  const std::vector<SheetItem>& items_;
  const FinalDropMapPlan& plan_;
  StripCompositor& compositor_;
  const RipEngine& engine_;

  std::vector<PlacementRuntime> runtimes_;
  std::unique_ptr<FinalDropMapCache> cache_;
  std::unordered_map<std::uint64_t, std::shared_ptr<const FinalDropMapBundle>> canonical_bundles_;
  std::map<std::pair<std::uint64_t, std::size_t>, FinalDropMapBundle> active_blocks_;
  std::uint64_t reference_bytes_ = 0;
  std::uint32_t next_row_ = 0;
  bool prepared_ = false;
  Stats stats_;
  std::atomic<std::uint64_t> screen_ns_{0};
};

}  // namespace ryn
