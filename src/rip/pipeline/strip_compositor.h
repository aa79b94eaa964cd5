#pragma once

// StripCompositor turns one nested sheet into horizontal strips of 8-bit channel planes at the
// composition resolution: it places every item that meets a band of rows (decoded whole or read
// row by row), converts its colour (ICC or the naive formula), draws the sheet's file-name
// labels and logo, and runs the item white generation over the strip.
//
// One compositor serves one sheet RIP and may be called from several threads at once
// (strip prefetch, strip tasks). It keeps what makes repeated items cheap: decoded images,
// open raster sources, per-source locks, prepared item rasters, white classifications, ICC
// converters and the worker pools of parallel composition. Its public interface is set-up and
// composition; the source, cache and converter steps are internal (compositor_internals.h).

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "color/icc_converter.h"
#include "core/loaded_image.h"
#include "nesting/label_layout.h"
#include "nesting/sheet_layout.h"
#include "rip/pipeline/composed_strip.h"
#include "rip/pipeline/compositor_caches.h"
#include "rip/pipeline/compositor_sources.h"
#include "settings/icc_settings.h"
#include "settings/job_settings_tokens.h"
#include "settings/output_channel.h"
#include "settings/rip_performance_environment.h"
#include "settings/sheet_annotation.h"

namespace ryn {

class ThreadPool;

// What the sheet pipeline fills in; the compositor keeps a copy.
// RYN_RIP_PARALLEL_COMPOSE_ITEMS: "0", "false", "off", "no", "disable" -> off; "1", "true",
// "on", "yes", "force" -> force; anything else or unset -> automatic.
enum class ComposeParallelMode { automatic, off, force };
ComposeParallelMode parse_compose_parallel_mode(const std::optional<std::string>& text);

// The composition's thread budgets, resolved once per run.
struct ComposeParallelism {
  ComposeParallelMode mode = ComposeParallelMode::automatic;
  std::uint32_t item_threads = 2;  // items of one strip composed side by side, <= 16
  std::uint32_t band_threads = 2;  // row bands of one item, <= 16

  bool operator==(const ComposeParallelism&) const = default;
};
// RYN_RIP_COMPOSE_THREADS when set, else the worker cap (items) and half the hardware count
// within 2..8 (bands).
ComposeParallelism compose_parallelism_for(const RipRunEnvironment& environment);

struct StripCompositorConfig {
  float sheet_width_in = 0.0f;      // the configured sheet width, which the labels are laid out in
  float sheet_height_in = 0.0f;     // used sheet length
  std::uint32_t width_px = 0;       // canvas width in source pixels (the sheet plan's)
  std::uint32_t src_dpi = 300;      // composition dpi, the same in x and y
  std::uint32_t strip_h_px = 1024;  // rows of compose_strip(y0, 0)
  std::uint32_t channel_count = 5;  // minimum plane count of a strip
  OutputChannelMap output_channel_map;
  WhiteGenerationMode white_generation_mode = WhiteGenerationMode::Auto;
  bool source_choke_enabled = false;
  float white_choke_amount_px_at_300dpi = 0.0f;
  std::uint8_t source_choke_strategy = 2;  // WhiteChokeStrategy value (production)
  ResamplingMode color_resampling_mode = ResamplingMode::smooth;
  bool color_linear_light = false;
  ResamplingMode white_resampling_mode = ResamplingMode::smooth;
  bool white_ink_limit_enabled = false;
  float white_ink_start_pct = 0.0f;
  float white_max_pct = 100.0f;
  float white_min_pct = 100.0f;
  float color_density_max = 0.0f;  // <= 0: the output profile's value
  SheetAnnotationSettings annotations;
  ComposeParallelism parallelism;
  RipRefusedOutputOverrides refused_overrides;  // warned about when a source is opened
  // How the sheet's strips come, so that a source is released after the last strip that reads
  // it: bottom strip first (the descending writer), and the rows the next strip composes again
  // of the one before (its halo above and the last one's below).
  StripOrder strip_order;
};

// Composition counters, in report order (times in steady-clock nanoseconds).
enum class CompositorStat : std::uint32_t {
  compose_calls = 0,
  comp_items_seen = 1,
  comp_items_blitted = 2,
  comp_lowmem_items = 3,
  comp_full_load_items = 4,
  comp_pixels_written = 5,
  comp_blit_ms = 6,
  comp_source_open_ms = 7,
  raster_sources_opened = 8,
  scratch_source_hits = 9,
  comp_source_read_ms = 10,
  comp_image_load_ms = 11,
  comp_icc_init_ms = 12,
  comp_white_classify_ms = 13,
  comp_white_classify_hits = 14,
  comp_white_classify_misses = 15,
  comp_color_convert_ms = 16,
  comp_white_underbase_ms = 17,
};
inline constexpr std::size_t kCompositorStatCount = 18;
using CompositorStats = std::array<std::uint64_t, kCompositorStatCount>;
// The report key of a counter; "" for the two unprinted ones (8 and 9).
const char* compositor_stat_key(std::size_t index);

struct SourceSignature;
struct ConverterSet;
struct CropRect;
struct SourceScratch;

struct LocalPlacementSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t halo = 0;
};

class StripCompositor {
 public:
  using PreparedItemRaster = ryn::PreparedItemRaster;

  // `run_caches`: the run's source caches, shared with its other sheets; null: caches of the
  // compositor's own, charging the program's source-image budget.
  explicit StripCompositor(const StripCompositorConfig& config,
                           std::shared_ptr<CompositorCaches> run_caches = nullptr);
  ~StripCompositor();
  StripCompositor(const StripCompositor&) = delete;
  StripCompositor& operator=(const StripCompositor&) = delete;

  // --- set-up for one sheet (no strip may be composing) ---
  void set_sheet_items(const Sheet& sheet);
  void set_icc_settings(const IccSettings& settings);
  void set_profiling(bool on);
  void reset_stats();
  CompositorStats stats_snapshot() const;
  // Replaces the source access (tests, tools); call before composing.
  void set_source_access(CompositorSourceAccess access);
  // Fault injection: every CMYK->CMYK conversion fails closed. Part of the prepared-raster key.
  void set_force_cmyk_icc_fail(bool on) { force_cmyk_icc_fail_ = on; }
  // Gives the decoded-image and prepared-raster caches a byte budget of their own (0 = the
  // default: a quarter of physical memory, at least 1 GiB).
  void set_cache_byte_budget(std::uint64_t bytes);
  std::uint64_t cache_byte_budget() const { return caches_->byte_budget(); }
  // Composes with the run's source caches, shared with the other sheets of the run, instead of
  // caches of its own; a new sheet then no longer empties them. Call before set_sheet_items.
  void share_source_cache(std::shared_ptr<CompositorCaches> caches);

  // --- composition ---
  // Hears how far a large source's rows are read while a strip is composed: the item's path,
  // the rows of that read ready so far and the rows it asked for (called from the composing
  // threads, possibly from several at once). Set it while no strip is composing; empty: nobody
  // listens.
  using SourceReadProgress =
      std::function<void(const std::string& path, std::uint32_t rows_done, std::uint32_t rows)>;
  void set_source_read_progress(SourceReadProgress progress) {
    read_progress_ = std::move(progress);
  }
  // Sheet rows [y0, y0 + rows); rows 0 means strip_h_px. Throws on source and ICC failures.
  ComposedStrip compose_strip(std::uint32_t y0, std::uint32_t rows);
  // One item alone on a canvas of its size plus `margin` on every side, canvas rows
  // [first_row, first_row + rows).
  ComposedStrip compose_local_placement(const SheetItem& item, std::uint32_t margin,
                                        std::uint32_t first_row, std::uint32_t rows);
  LocalPlacementSize local_placement_size(const SheetItem& item, std::uint32_t halo) const;
  // For a sheet composed item by item (local placements, top down) instead of in strips: no
  // item of the sheet above sheet row `row` will be composed again, so the sources that only
  // they read are released.
  void note_rows_done(std::int64_t row);
  std::vector<const SheetItem*> items_in_strip(std::uint32_t first_row, std::uint32_t rows) const;

  // --- read-only facts ---
  bool profiling() const { return profiling_.load(std::memory_order_relaxed); }
  const StripCompositorConfig& config() const { return cfg_; }
  const IccSettings& icc_settings() const { return icc_; }
  bool force_cmyk_icc_fail() const { return force_cmyk_icc_fail_; }
  float profile_color_density_max() const { return profile_color_density_max_; }
  // Whether item white generation asks whether each item's white is uniform (the white ink
  // limit under a white generated from alpha), so that strips record every pixel's answer.
  bool tracks_item_white_uniform() const;
  // The strip's channel list: the output map (C,M,Y,K,W when empty) normalised, padded with Off
  // up to channel_count.
  const std::vector<std::uint32_t>& strip_channel_list() const { return channels_; }
  std::size_t cached_image_count() const;
  std::size_t cached_raster_count() const;
  std::size_t cached_source_count() const;
  std::uint64_t cached_bytes() const;

 private:
  friend struct CompositorInternals;

  // The machinery behind composition; the compositor's own source files reach it through
  // CompositorInternals (compositor_internals.h).
  // --- sources and caches ---
  SourceSignature source_signature(const std::string& path, std::uint32_t page) const;
  std::shared_ptr<std::mutex> source_lock(const SourceSignature& signature);
  std::shared_ptr<const LoadedImage> loaded_image(const ImageSourceRef& source,
                                                  const SourceSignature& signature);
  std::shared_ptr<ItemRasterSource> raster_source(const ImageSourceRef& source,
                                                  const SourceSignature& signature,
                                                  SourceScratch* scratch);
  bool white_coverage_is_two_level(const SourceSignature& signature, ItemRasterSource* source,
                                   const LoadedImage* image, WhiteGenerationMode mode);
  // Uniformity of the white of an unrotated item composed from `crop` of a source without a
  // prepared raster: every white value the item samples (and every alpha) is 255, so its white
  // plane is 255 at every pixel, as a prepared raster of it would answer.
  bool item_white_is_uniform(const SourceSignature& signature, ItemRasterSource* source,
                             const LoadedImage* image, const CropRect& crop);
  std::shared_ptr<const PreparedItemRaster> prepare_item_raster(const SheetItem& item,
                                                                const SourceSignature& signature,
                                                                std::uint32_t width,
                                                                std::uint32_t height,
                                                                ConverterSet* set);
  // The item's prepared raster when one is kept; no image is read.
  std::shared_ptr<const PreparedItemRaster> kept_item_raster(const SheetItem& item,
                                                             const SourceSignature& signature,
                                                             std::uint32_t width,
                                                             std::uint32_t height) const;
  std::string prepared_item_raster_key(const SheetItem& item, const SourceSignature& signature,
                                       std::uint32_t width, std::uint32_t height) const;
  void reset_caches();
  void release_worker_pools();
  // Closes the readers a worker keeps open between strips whose sources no strip of the sheet
  // still to come reads.
  void forget_finished_sources(SourceScratch& scratch) const;

  // --- converters ---
  bool ensure_rgb_converter(ConverterSet* set, std::string& error);
  bool ensure_cmyk_converter(ConverterSet* set, std::string& error);

  // --- last steps of compose_strip ---
  void draw_annotations(ComposedStrip& strip);
  void generate_strip_white(ComposedStrip& strip);

  void add_stat(CompositorStat counter, std::uint64_t amount);

  struct ItemIndexEntry {
    std::uint64_t index = 0;
    float top = 0.0f;
    float bottom = 0.0f;
  };

  ComposedStrip new_strip(std::uint32_t width, std::uint32_t rows, std::int32_t y0) const;
  std::uint32_t render_sheet_logo(ComposedStrip& strip, const SheetLabel& label, std::int64_t bx,
                                  std::int64_t by, std::uint32_t bw, std::uint32_t bh);

  StripCompositorConfig cfg_;
  std::vector<std::uint32_t> channels_;
  Sheet sheet_;
  std::vector<SheetLabel> labels_;  // laid out once per sheet
  // Labels whose text drew no ink and were reported: one WARN per label per sheet, however many
  // strips the label crosses. Guarded by label_warn_mutex_.
  std::vector<std::uint8_t> label_no_ink_reported_;
  std::mutex label_warn_mutex_;
  std::vector<ItemIndexEntry> item_index_;
  IccSettings icc_;
  bool force_cmyk_icc_fail_ = false;
  CompositorSourceAccess access_;
  SourceReadProgress read_progress_;

  std::shared_ptr<CompositorCaches> caches_;
  bool caches_shared_ = false;
  std::shared_ptr<StripFrontier> frontier_ = std::make_shared<StripFrontier>();

  // Shared converters, guarded by converter_mutex_.
  mutable std::mutex converter_mutex_;
  std::unique_ptr<IccConverter> shared_rgb_;
  std::unique_ptr<IccConverter> shared_cmyk_;
  std::string rgb_init_error_;
  std::string cmyk_init_error_;
  bool rgb_init_attempted_ = false;
  bool cmyk_init_attempted_ = false;

  std::mutex chunk_mutex_;
  std::vector<std::unique_ptr<ConverterSet>> chunk_sets_;
  std::mutex band_mutex_;
  std::vector<std::unique_ptr<ConverterSet>> band_sets_;
  std::mutex converter_pool_mutex_;  // taken with converter_mutex_ by set_icc_settings

  float profile_color_density_max_ = 0.0f;

  std::atomic<bool> profiling_{false};
  CompositorStats counters_{};
  mutable std::mutex counter_mutex_;

  std::mutex pool_mutex_;
  std::vector<std::unique_ptr<ThreadPool>> pools_;
};

}  // namespace ryn
