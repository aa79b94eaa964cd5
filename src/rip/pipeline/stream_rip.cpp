/*
 * Turns one laid-out sheet, or one source wrapped as a one-item sheet, into a printer file. Both
 * entries meet in rip_sheet, which plans the sheet, checks the target, builds the working objects
 * and then takes one of three paths: print-locked strips, composed strips or the full buffer. The
 * plan is fixed before the stages are built, and the run paths borrow those stages through a
 * shared context, so plan and stages must outlive the run. Cancellation travels as
 * RipCancelledError, and other failures also leave as exceptions.
 */
#include "rip/pipeline/stream_rip.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "ai/source_resolution.h"
#include "core/display_units.h"
#include "core/heap_policy.h"
#include "core/logger.h"
#include "core/thread_pool.h"
#include "nesting/label_layout.h"
#include "rip/engine/rip_engine.h"
#include "rip/engine/white_choke_strategy.h"
#include "rip/pipeline/ai_upscale_pre_rip.h"
#include "rip/pipeline/final_dropmap_cache.h"
#include "rip/pipeline/final_dropmap_planner.h"
#include "rip/pipeline/full_buffer_rip.h"
#include "rip/pipeline/hoson_writer.h"
#include "rip/pipeline/print_locked_pipeline.h"
#include "rip/pipeline/printer_file_io.h"
#include "rip/pipeline/rip_diagnostics.h"
#include "rip/pipeline/rip_source_probe.h"
#include "rip/pipeline/sheet_plan.h"
#include "rip/pipeline/stage_hash.h"
#include "rip/pipeline/stream_rip_geometry.h"
#include "rip/pipeline/streaming_strips.h"
#include "rip/pipeline/strip_compositor.h"
#include "settings/output_channel.h"
#include "settings/rip_performance_parallelism.h"
#include "settings/sheet_width.h"

namespace ryn {
namespace {

using Clock = std::chrono::steady_clock;

// The part of a single file's progress bar (percent) that its whole-source read takes.
constexpr float kSourceReadShare = 10.0f;

// How a single source of `w` x `h` inches goes onto the configured sheet: never wider than the
// sheet. One wider than the sheet but not than its height is turned a quarter, as the nest turns
// it; one wider than the sheet either way round is refused before the RIP begins.
SheetItemFit single_source_fit(const std::string& source_name, double w, double h,
                               float sheet_width_in) {
  const SheetItemFit fit = sheet_item_fit(w, h, sheet_width_in);
  if (fit == SheetItemFit::too_wide) {
    throw std::runtime_error(source_name + ": " +
                             format_size_for_display(w, h, DisplayUnits::in, 2) +
                             " is wider than the " +
                             format_length_for_display(sheet_width_in, DisplayUnits::in, 2) +
                             " sheet either way round; nothing was ripped.");
  }
  return fit;
}

// Called after the output is finished, so the totals include the closing work; configure_writer
// reset the counters at the start of the sheet.
void record_writer_stats(StreamRipProfile& profile, const HosonWriter& writer) {
  const HosonWriterStats stats = writer.stats();
  profile.writer_rows = stats.rows;
  profile.writer_bytes = stats.bytes;
  profile.writer_pack_ns = stats.encode_ns;
  profile.writer_file_ns = stats.write_ns;
}

// The objects that do one sheet's work, each built from its part of the plan.
struct SheetStages {
  // Members are destroyed in reverse order, so the channel pool goes before the engine and the
  // compositor.
  explicit SheetStages(const SheetPlan& plan) : probe(plan.diagnostics.stage_hash_json) {}
  std::unique_ptr<StripCompositor> compositor;
  std::unique_ptr<RipEngine> engine;
  std::unique_ptr<ThreadPool> channel_pool;
  HosonWriter writer;
  StageHashProbe probe;
};

// Used twice per print-locked sheet: to build the compositor and to describe the render context to
// the planner. Keeping both on this one function means the planner judges the settings the
// compositor really has.
StripCompositorConfig compositor_config(const SheetPlan& plan, const StreamRipConfig& config,
                                        const RipSettings& settings) {
  const JobSettings& job = config.job;
  StripCompositorConfig cc;
  cc.annotations = settings.sheet_annotations;
  cc.sheet_width_in = plan.geometry.sheet_width_in;
  cc.sheet_height_in = plan.geometry.height_in;
  cc.width_px = plan.geometry.src_width;
  cc.src_dpi = plan.geometry.src_dpi;
  cc.strip_h_px = plan.parallelism.strip_h_px;
  cc.channel_count = static_cast<std::uint32_t>(plan.output.channels.size());
  cc.output_channel_map = plan.output.slots;
  cc.white_generation_mode = job.white_generation_mode;
  cc.source_choke_enabled = plan.choke.source_choke;
  cc.white_choke_amount_px_at_300dpi = plan.choke.white_choke_amount_px_at_300dpi;
  cc.source_choke_strategy = static_cast<std::uint8_t>(plan.choke.strategy);
  cc.color_resampling_mode = job.color_resampling_mode;
  cc.color_linear_light = job.color_resampling_linear_light;
  cc.white_resampling_mode = job.white_resampling_mode;
  // The white ink limit needs both the job's switch and a choke plan that uses alpha; the job's
  // switch alone does not turn it on.
  cc.white_ink_limit_enabled = plan.choke.uses_alpha && job.white_ink_limit_enabled;
  cc.white_ink_start_pct = job.total_ink_budget_pct;
  cc.white_max_pct = job.max_white_pct;
  cc.white_min_pct = job.min_white_pct;
  cc.color_density_max = 0.0f;
  cc.parallelism = plan.parallelism.compose;
  cc.refused_overrides = plan.diagnostics.refused;
  // The streaming run writes bottom strip first for the stage-hash probe (its writer opens for
  // descending rows); every run composes a strip's halo rows again in the next.
  const std::optional<std::string>& stage_hash = plan.diagnostics.stage_hash_json;
  cc.strip_order.bottom_first = plan.geometry.streaming && stage_hash && !stage_hash->empty();
  // Neighbouring strips share a halo from each side of their border. With a halo of 40, a strip
  // ending at row 1024 is composed to 1064 and the next starts at 984, which is 80 shared rows.
  // The product is taken in 64 bits and clamped so a large halo cannot wrap.
  cc.strip_order.overlap_rows =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(2ull * plan.choke.halo_rows, UINT32_MAX));
  return cc;
}

// Channel count, roles and linearization tables all follow the order of the plan's channel list,
// so that index i means the same channel in each.
RipEngineConfig engine_config(const SheetPlan& plan, const StreamRipConfig& config,
                              const RipSettings& settings) {
  RipEngineConfig ec;
  ec.src_dpi = plan.geometry.src_dpi;
  ec.x_dpi = plan.geometry.x_dpi;
  ec.y_dpi = plan.geometry.y_dpi;
  ec.n_channels = static_cast<std::uint32_t>(plan.output.channels.size());
  for (const std::uint32_t c : plan.output.channels)
    ec.channel_roles.push_back(static_cast<std::int32_t>(c));
  ec.white_choke = plan.choke;  // the decision part of the plan's choke record
  ec.color_resampling_mode = config.job.color_resampling_mode;
  ec.white_resampling_mode = config.job.white_resampling_mode;
  ec.row_threads = plan.parallelism.rows;
  // An empty directory leaves the engine configuration's own default in place.
  if (!config.mask_dir.empty()) ec.mask_dir = config.mask_dir;
  // Must come after the roles are filled, since the tables are chosen for exactly those roles.
  ec.linear_lut = linearization_luts_for_output_channels(settings.channels, ec.channel_roles);
  return ec;
}

// Must run before a run path opens the writer: it sets the device, channel slots and threading for
// the coming file and clears the counters of the profile.
void configure_writer(HosonWriter& writer, const SheetPlan& plan, bool profiling, bool keep_existing) {
  writer.board = plan.output.device.board;
  writer.head = plan.output.device.head;
  writer.print_mode = plan.output.device_mode;
  writer.output_channel_map = plan.output.slots;
  writer.explicit_channel_map = true;
  writer.parallelism = plan.parallelism.writer;
  // Carries the rule against replacing an existing file into the writer; rip_sheet also applies it
  // earlier, in the preflight check.
  writer.keep_existing_target = keep_existing;
  writer.set_profiling(profiling);
  writer.reset_stats();
}

// Builds the compositor, the stage-hash probe, the engine, the channel pool and the writer.
void build_sheet_stages(SheetStages& stages, const SheetPlan& plan, const StreamRipConfig& config,
                        const RipSettings& settings, const std::string& output_path,
                        StreamRipProfile& profile) {
  const SheetGeometry& g = plan.geometry;
  // The compositor receives its items and ICC settings here because planning the final drop maps
  // already uses it, before the first strip is rendered.
  stages.compositor = std::make_unique<StripCompositor>(compositor_config(plan, config, settings),
                                                        config.source_cache);
  stages.compositor->set_sheet_items(g.sheet);
  stages.compositor->set_icc_settings(plan.icc);
  stages.compositor->set_profiling(profile.enabled);
  stages.compositor->reset_stats();

  stages.probe.record_run_contract(config, plan.output.mode, g.src_width, g.src_height, g.dev_width,
                                   g.dev_height, output_path,
                                   g.streaming ? "streaming" : "full_buffer");
  stages.probe.declare_stages(g.src_width, g.src_height, g.dev_width, g.dev_height);
  // With the probe on, this decodes each distinct source once more just to describe it, which can
  // take long; with the probe off it returns at once.
  stages.probe.record_sources(g.sheet);

  stages.engine = std::make_unique<RipEngine>(engine_config(plan, config, settings));
  // Warns only when the override was requested and the sheet is print-locked; on another sheet the
  // request passes without this message.
  warn_if_rip_output_env_override_set(
      plan.print_locked && plan.diagnostics.refused.force_legacy_sheet_pipeline,
      "RYN_RIP_FORCE_LEGACY_SHEET_PIPELINE");
  // Without parallel channels the pool stays null, and that null is passed on to the run context
  // and the print-locked configuration.
  if (plan.parallelism.parallel_channels) {
    const std::uint32_t threads = plan.parallelism.channel_threads;
    Logger::debug("StreamRip: parallel channel RIP enabled, threads=", threads);
    stages.channel_pool = std::make_unique<ThreadPool>(threads, 1);
  }
  configure_writer(stages.writer, plan, profile.enabled, config.keep_existing_output);
}

std::int64_t elapsed_ns(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// The hook the planner and the print-locked pipeline poll: throws the run's cancellation error
// without a log line.
std::function<void()> cancel_hook(const StreamRip& rip) {
  // Captures the StreamRip by reference, so the hook must not be kept beyond the run. It omits the
  // log line that throw_if_cancelled writes.
  return [&rip] {
    if (rip.is_cancelled()) throw RipCancelledError();
  };
}

// Source padding of the local rasters: the white choke canvas pad in source pixels.
std::uint32_t source_padding_px(const SheetPlan& plan) {
  // At 300 dpi a pad of 0.05 in gives 15 pixels. NaN, negative and oversized results are refused
  // before the cast, because converting an out-of-range double to an integer is undefined.
  const double padding =
      static_cast<double>(plan.geometry.src_dpi) * static_cast<double>(plan.choke.canvas_pad_in);
  if (!std::isfinite(padding) || padding < 0.0 || padding > 4294967295.0)
    throw std::length_error("Final DropMap pipeline: source padding exceeds uint32 range");
  return static_cast<std::uint32_t>(std::round(padding));
}

// Shared by the overlap test and the real pipeline, so both work with the same geometry. Reuse and
// the cache budget are left at their defaults here; plan_final_dropmaps sets them for the real
// pipeline.
PrintLockedDropMapPipeline::RuntimeConfig print_locked_runtime_config(const SheetPlan& plan,
                                                                      const SheetStages& stages,
                                                                      const StreamRip& rip) {
  const SheetGeometry& g = plan.geometry;
  PrintLockedDropMapPipeline::RuntimeConfig rc;
  rc.source_dpi = g.src_dpi;
  rc.device_x_dpi = g.x_dpi;
  rc.device_y_dpi = g.y_dpi;
  rc.block_rows = plan.parallelism.strip_h_px;
  rc.source_padding_px = source_padding_px(plan);
  rc.halo_rows = plan.choke.halo_rows;
  rc.sheet_width = g.dev_width;
  rc.sheet_height = g.dev_height;
  rc.channels = plan.output.channels;
  rc.needs_occupancy = plan.choke.needs_occupancy;
  rc.device_choke = plan.choke.device_choke;
  rc.light_protection = plan.choke.light_protection;
  rc.lightness_threshold = plan.choke.lightness_threshold;
  rc.channel_pool = stages.channel_pool.get();
  rc.cancel_check = cancel_hook(rip);
  return rc;
}

// Whether the device rectangles the print-locked pipeline would give the items share a pixel.
// Blocks are screened in each item's own frame and copied, not merged, into the strips, so
// overlapping items can only be ripped by the sheet-wide composition.
bool placements_overlap(const SheetPlan& plan, const SheetStages& stages, const StreamRip& rip) {
  // Gives each item a placement of its own in a throwaway plan, since the question is where items
  // land and not which of them could share work. The compositor must already hold the sheet's
  // items.
  const std::vector<SheetItem>& items = plan.geometry.sheet.items;
  FinalDropMapPlan geometry_plan;
  for (std::size_t i = 0; i < items.size(); ++i)
    geometry_plan.placements.push_back({i, i, 1, "geometry"});
  const std::vector<PrintLockedDropMapPipeline::PlacementRuntime> runtimes =
      PrintLockedDropMapPipeline::build_placement_runtimes(
          print_locked_runtime_config(plan, stages, rip), items, geometry_plan, *stages.compositor);
  return PrintLockedDropMapPipeline::rects_overlap(runtimes);
}

void record_plan(StreamRipProfile& profile, const FinalDropMapPlan& plan) {
  profile.rip_pipeline = plan.rip_pipeline;
  profile.final_dropmap_resolved_pipeline = plan.resolved_pipeline;
  profile.final_dropmap_planner_ran = plan.planner_ran;
  profile.final_dropmap_forced_legacy = plan.forced_legacy;
  profile.final_dropmap_planner_items = plan.planner_items;
  profile.final_dropmap_unique_render_keys = plan.unique_render_keys;
  profile.final_dropmap_reusable_groups = plan.reusable_groups;
  profile.final_dropmap_reusable_placements = plan.reusable_placements;
  profile.final_dropmap_estimated_rip_source_pixels = plan.estimated_rip_source_pixels;
  profile.final_dropmap_estimated_avoided_source_pixels = plan.estimated_avoided_source_pixels;
  profile.final_dropmap_estimated_copy_bytes = plan.estimated_copy_bytes;
  profile.final_dropmap_decision_reason = plan.decision_reason;
}

// Taken after the last strip is written, so the totals cover the whole sheet. The pipeline's times
// are converted to the signed type the profile uses.
void record_pipeline_stats(StreamRipProfile& profile, const PrintLockedDropMapPipeline& pipeline) {
  const PrintLockedDropMapPipeline::Stats s = pipeline.stats();
  profile.final_dropmap_reference_block_builds = s.reference_blocks;
  profile.final_dropmap_canonical_group_builds = s.canonical_bundles;
  profile.final_dropmap_reused_placements = s.reused_placements;
  profile.final_dropmap_screened_source_pixels = s.screened_source_pixels;
  profile.final_dropmap_scatter_bytes = s.scatter_bytes;
  profile.final_dropmap_reference_peak_bytes = s.reference_peak_bytes;
  profile.final_dropmap_assembler_peak_bytes = s.assembler_peak_bytes;
  profile.final_dropmap_prepare_ns = static_cast<std::int64_t>(s.prepare_ns);
  profile.final_dropmap_screen_work_ns = static_cast<std::int64_t>(s.screen_ns);
  profile.final_dropmap_finish_ns = static_cast<std::int64_t>(s.finish_ns);
  profile.final_dropmap_assembler_init_ns = static_cast<std::int64_t>(s.assembler_init_ns);
  profile.final_dropmap_scatter_ns = static_cast<std::int64_t>(s.scatter_ns);
  profile.final_dropmap_cache_hits = s.cache.hits;
  profile.final_dropmap_cache_misses = s.cache.misses;
  profile.final_dropmap_cache_builds = s.cache.builds;
  profile.final_dropmap_cache_evictions = s.cache.evictions;
  profile.final_dropmap_cache_peak_bytes = s.cache.peak_bytes;
}

// The print-locked plan of the sheet and, when the planner chose a print-locked mode, its
// prepared pipeline. A sheet that cannot run print-locked keeps the legacy path and says why.
struct FinalDropMapStage {
  FinalDropMapPlan plan;
  std::unique_ptr<PrintLockedDropMapPipeline> pipeline;
};

// Leaves stage.pipeline null when the sheet stays on the legacy path; rip_sheet takes that null as
// its signal. The compositor and engine must be built first, because both are used here.
void plan_final_dropmaps(FinalDropMapStage& stage, const StreamRip& rip, const SheetPlan& plan,
                         const StreamRipConfig& config, const RipSettings& settings,
                         SheetStages& stages, StreamRipProfile& profile) {
  // Returning here keeps the decision reason that start_profile set.
  if (!plan.print_locked) return;
  const Clock::time_point planning = Clock::now();
  const bool stage_probe_on = stages.probe.enabled;
  // These three conditions rule out the print-locked path without looking at placements, so the
  // overlap test, which has to build placement geometry, runs only when none of them holds.
  const bool legacy_first = !plan.geometry.streaming || plan.annotations || stage_probe_on;
  const bool overlapping = !legacy_first && placements_overlap(plan, stages, rip);
  const bool eligible = !legacy_first && !overlapping;

  FinalDropMapPlannerInput input;
  input.print_locked_policy = true;
  input.reuse_mode = static_cast<std::uint32_t>(config.rip_performance.final_dropmap_reuse);
  input.annotations_on = plan.annotations;
  input.forced_legacy = false;
  input.eligible = eligible;
  input.src_dpi = plan.geometry.src_dpi;
  input.channel_count = static_cast<std::uint32_t>(plan.output.channels.size());
  input.render_context = build_final_dropmap_render_context(
      config.job, plan.output.mode, compositor_config(plan, config, settings), plan.icc,
      *stages.engine);
  input.cancel_hook = cancel_hook(rip);
  // The planner runs even for an ineligible sheet, so the profile still shows its figures.
  stage.plan = plan_final_dropmap_pipeline(plan.geometry.sheet.items, input);
  // The first matching reason wins: a sheet with both annotations and the stage probe reports
  // annotations. Overlap is left for last because it was tested only when the other three were
  // false.
  if (!eligible) {
    stage.plan.decision_reason = plan.annotations           ? "annotations_use_legacy"
                                 : stage_probe_on           ? "stage_probe_uses_legacy"
                                 : !plan.geometry.streaming ? "downsample_full_buffer_uses_legacy"
                                                            : "overlapping_placements_use_legacy";
  }
  // Must follow the replacement of the reason above, or the profile would keep the planner's own
  // text.
  record_plan(profile, stage.plan);
  profile.final_dropmap_planner_ns = elapsed_ns(planning);
  if (stage.plan.rip_pipeline == FinalDropMapPipelineMode::LegacyFullSheet) return;

  const Clock::time_point active = Clock::now();
  PrintLockedDropMapPipeline::RuntimeConfig rc = print_locked_runtime_config(plan, stages, rip);
  // Reuse is switched on for the hybrid mode alone. The budget is set in either case, but enters
  // the profile only with reuse.
  rc.reuse = stage.plan.rip_pipeline == FinalDropMapPipelineMode::PrintLockedHybridReuse;
  rc.cache_budget_bytes = final_dropmap_cache_budget(config.rip_performance);
  if (rc.reuse) profile.final_dropmap_cache_budget_bytes = rc.cache_budget_bytes;
  stage.pipeline = std::make_unique<PrintLockedDropMapPipeline>(
      rc, plan.geometry.sheet.items, stage.plan, *stages.compositor, *stages.engine);
  // Preparation is finished before rendering starts, and its time is added to the same active
  // counter that run_print_locked raises for each strip.
  stage.pipeline->prepare();
  profile.final_dropmap_active_ns += elapsed_ns(active);
}

// Carries one rendered strip from the render task to the writing thread, with the device rows it
// covers, so the writer needs no geometry of its own.
struct PrintLockedStripResult {
  std::uint32_t device_y0 = 0;
  std::uint32_t device_rows = 0;
  std::int64_t elapsed_ns = 0;
  std::vector<DropMap> maps;
};

// Renders the sheet strip by strip through the print-locked pipeline and writes each strip; with
// overlap, one worker renders strip s + 1 while strip s is written.
void run_print_locked(const StreamRip& rip, const SheetPlan& plan, const SheetRunContext& shared,
                      PrintLockedDropMapPipeline& pipeline, FinalDropMapPipelineMode mode,
                      const std::string& output_path, StreamRipProfile& profile) {
  const SheetGeometry& g = plan.geometry;
  HosonWriter& writer = *shared.writer;
  Logger::debug("StreamRip: active PrintLocked final DropMap pipeline enabled (",
                final_dropmap_pipeline_mode_name(mode), ")");
  // Opens the writer in the mode run_streaming uses for random access; the strips below arrive in
  // rising device rows.
  writer.begin_stream_write(output_path, g.dev_width, g.dev_height, 1);
  const std::uint64_t n = g.strip_count;
  const std::uint32_t strip_h = plan.parallelism.strip_h_px;
  // Overlap needs a pipeline depth of at least 2 and a second strip to work on; otherwise no pool
  // is made and rendering stays on the calling thread.
  const bool overlap = plan.parallelism.pipeline_depth >= 2 && n >= 2;
  std::unique_ptr<ThreadPool> strip_pool;
  if (overlap) strip_pool = std::make_unique<ThreadPool>(1, 1);

  // Renders strip s, cutting the last one short: with 2500 source rows and strips of 1024, strip 2
  // starts at row 2048 and has 452. y must stay below src_height, or the unsigned subtraction
  // would wrap.
  auto render = [&rip, &g, &pipeline, strip_h](std::uint32_t s) {
    rip.throw_if_cancelled();
    const std::uint32_t y = s * strip_h;
    const std::uint32_t rows = std::min(g.src_height - y, strip_h);
    // Both borders come from the same mapping of a source row. The end of strip s is therefore the
    // start of strip s + 1, and rounding at a fractional scale leaves neither a gap nor a doubled
    // device row.
    const std::uint32_t d0 = map_source_row_to_device_row(y, g.src_height, g.src_dpi, g.y_dpi);
    const std::uint32_t d1 =
        map_source_row_to_device_row(y + rows, g.src_height, g.src_dpi, g.y_dpi);
    if (d0 >= d1)
      throw std::runtime_error("Final DropMap pipeline: source strip maps to zero device rows");
    const Clock::time_point start = Clock::now();
    PrintLockedStripResult r;
    // The time is measured inside the task, so it excludes waiting in the pool or for the writer.
    r.maps = pipeline.render_sheet_strip(d0, d1 - d0);
    r.elapsed_ns = elapsed_ns(start);
    r.device_y0 = d0;
    r.device_rows = d1 - d0;
    return r;
  };
  // Reports the strip and returns a future for it. Rendering fills the bar up to 95 percent: strip
  // 3 of 10 has s = 2 and reports 19. The report is made by the launching thread, not by the
  // worker.
  auto launch = [&](std::uint32_t s) {
    ProgressInfo info;
    info.index = static_cast<std::int32_t>(s);
    info.count = static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
    info.percent = static_cast<float>(s) / static_cast<float>(n) * 95.0f;
    info.text = "Streaming print-locked strip " + std::to_string(s + 1) + "/" + std::to_string(n);
    rip.report_progress(info);
    if (strip_pool) return strip_pool->submit([render, s] { return render(s); });
    // Without a pool the render is deferred: it runs on this thread inside the get() that asks for
    // its result, so nothing is rendered while a strip is being written.
    return std::async(std::launch::deferred, [render, s] { return render(s); });
  };

  std::uint64_t rows_written = 0;
  std::future<PrintLockedStripResult> next = launch(0);
  try {
    for (std::uint64_t s = 0; s < n; ++s) {
      // Waits for the strip and rethrows whatever its render threw, including a cancellation.
      // Afterwards the future is empty and can take the next strip.
      PrintLockedStripResult r = next.get();
      // Checked before the write, so a strip with missing channels does not reach the file.
      if (r.maps.empty() || r.maps.size() != plan.output.channels.size())
        throw std::runtime_error("Final DropMap pipeline: output channel count mismatch");
      // Started before the write so that rendering strip s + 1 and writing strip s overlap. The
      // strip before it has already been collected, so one render runs at a time and at most two
      // strips of maps are held by this loop.
      if (overlap && s + 1 < n) next = launch(static_cast<std::uint32_t>(s + 1));
      profile.final_dropmap_active_ns += r.elapsed_ns;
      if (profile.enabled) {
        profile.strip_count += 1;
        // Counts a pixel once per channel: 5 channels of 2048 rows at 7200 pixels add 73728000.
        profile.device_channel_pixels += std::uint64_t{r.maps.size()} * r.device_rows * g.dev_width;
      }
      {
        ScopedProfileTimer timer(&profile.enabled, &profile.writer_ns);
        writer.write_dropmaps_strip(r.maps, r.device_y0);
      }
      // Without overlap the launch waits until the write is done, so the progress text names a
      // strip when its turn really comes.
      if (!overlap && s + 1 < n) next = launch(static_cast<std::uint32_t>(s + 1));
      rows_written += r.device_rows;
    }
  } catch (...) {
    // The render still running must not outlive the pipeline it uses.
    if (next.valid() && strip_pool) next.wait();
    throw;
  }
  // The strips must add up to the device height exactly. On a mismatch the throw comes before
  // end_stream_write, so the stream is not closed as complete.
  if (rows_written != g.dev_height)
    throw std::runtime_error("Final DropMap pipeline: streamed row count mismatch");
  record_pipeline_stats(profile, pipeline);
  ProgressInfo finalizing;
  finalizing.percent = 97.0f;
  finalizing.text = "Finalizing " + plan.output.extension;
  rip.report_progress(finalizing);
  // Measures to the end of the function, so its time is that of closing the file.
  ScopedProfileTimer timer(&profile.enabled, &profile.finalize_ns);
  writer.end_stream_write();
}

// Apart from copied settings, the context holds borrowed pointers into the plan's stages, the
// profile and the StreamRip. All of them live in or above rip_sheet's frame, which must not be
// left while work still uses the context.
SheetRunContext make_run_context(const StreamRip& rip, const SheetPlan& plan, SheetStages& stages,
                                 StreamRipProfile& profile) {
  SheetRunContext shared;
  shared.rip = &rip;
  shared.strip_h_px = plan.parallelism.strip_h_px;
  shared.src_dpi = plan.geometry.src_dpi;
  shared.y_dpi = plan.geometry.y_dpi;
  shared.strip_count = plan.geometry.strip_count;
  shared.channels = plan.output.channels;
  shared.needs_occupancy = plan.choke.needs_occupancy;
  shared.device_choke = plan.choke.device_choke;
  shared.light_protection = plan.choke.light_protection;
  shared.lightness_threshold = plan.choke.lightness_threshold;
  shared.hybrid = plan.choke.hybrid;
  shared.parallel_channels = plan.parallelism.parallel_channels;
  shared.channel_pool = stages.channel_pool.get();
  shared.compositor = stages.compositor.get();
  shared.engine = stages.engine.get();
  shared.writer = &stages.writer;
  shared.probe = &stages.probe;
  shared.profile = &profile;
  return shared;
}

void run_streaming(const StreamRip& rip, const SheetPlan& plan, const SheetRunContext& shared,
                   const std::string& output_path, StreamRipProfile& profile) {
  const SheetGeometry& g = plan.geometry;
  HosonWriter& writer = *shared.writer;
  // A whole multiple such as 300 to 600 dpi gives each source row the same number of device rows.
  // From 300 to 720 the remainder is 120, so the scale is fractional and the log says so.
  Logger::debug(
      g.y_dpi % g.src_dpi == 0
          ? std::string("StreamRip: streaming mode enabled (strip compose -> rip -> write)")
          : "StreamRip: streaming mode enabled with fractional Y scale (" +
                std::to_string(g.src_dpi) + "->" + std::to_string(g.y_dpi) +
                ", strip compose + halo -> rip -> write)");
  // Stage hashes depend on the order of the rows, so the probe forces ordered writing.
  // compositor_config makes the matching choice with bottom_first; the two must change together.
  const bool random_access = !shared.probe->enabled;
  writer.begin_stream_write(output_path, g.dev_width, g.dev_height, random_access ? 1 : 0);
  // One scratch per output channel, so channels worked on at the same time need not share buffers;
  // the single scratch after it serves sequential work.
  std::vector<RipEngine::ProcessScratch> scratches(plan.output.channels.size());
  RipEngine::ProcessScratch sequential_scratch;
  std::vector<std::uint8_t> zero_plane;
  std::uint32_t rows_written = 0;
  // The pools and buffers are locals and the context keeps just their addresses. The schedule must
  // therefore have ended its tasks before it returns or throws.
  PackedStripPool packed_pool;
  DropMapPool map_pool;
  ChokeContextPool choke_pool;
  StreamingStripContext ctx(shared);
  ctx.width = g.src_width;
  ctx.total_rows = g.src_height;
  ctx.halo = plan.choke.halo_rows;
  ctx.pipeline_depth = plan.parallelism.pipeline_depth;
  ctx.random_access = random_access;
  ctx.scratches = &scratches;
  ctx.sequential_scratch = &sequential_scratch;
  ctx.zero_plane = &zero_plane;
  ctx.rows_written = &rows_written;
  ctx.packed_pool = &packed_pool;
  ctx.map_pool = &map_pool;
  ctx.choke_pool = &choke_pool;
  run_streaming_schedule(ctx);
  // rows_written is raised through the context's pointer while strips are written. A wrong total
  // stops the run before the stream is closed as complete.
  if (rows_written != g.dev_height)
    throw std::runtime_error("StreamRip: streamed row count mismatch");
  ProgressInfo finalizing;
  finalizing.percent = 97.0f;
  finalizing.text = "Finalizing " + plan.output.extension;
  rip.report_progress(finalizing);
  ScopedProfileTimer timer(&profile.enabled, &profile.finalize_ns);
  writer.end_stream_write();
}

// Takes sheets whose plan is not streaming. Opening, writing and closing the file are left to
// run_full_buffer_rip, so no row check or finalizing step follows here.
void run_full_buffer(const SheetPlan& plan, const SheetRunContext& shared,
                     const std::string& output_path) {
  FullBufferRipContext ctx(shared);
  ctx.src_width = plan.geometry.src_width;
  ctx.src_height = plan.geometry.src_height;
  ctx.extension = plan.output.extension;
  ctx.output_path = output_path;
  run_full_buffer_rip(ctx);
}

// Writes the stage hashes, reports completion and records the profile of a published sheet.
void finish_sheet(const StreamRip& rip, const SheetPlan& plan, const SheetStages& stages,
                  const std::string& output_path, StreamRipProfile& profile) {
  // Has to wait until the run path has closed the file, because the hash is computed from the
  // published bytes.
  write_stage_hash_json(stages.probe, output_path);
  ProgressInfo done;
  done.percent = 100.0f;
  done.text = "Done";
  rip.report_progress(done);
  if (profile.enabled) {
    // The snapshot, writer counters and total time are collected before the line is formatted and
    // the record written, since both read them from the profile.
    profile.compositor = stages.compositor->stats_snapshot();
    record_writer_stats(profile, stages.writer);
    profile.total_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - profile.start).count();
    Logger::debug(format_rip_profile_line(profile, output_path));
    write_rip_profile_jsonl(profile, output_path, plan.diagnostics.profile_jsonl);
  }
}

// The start time comes from the caller and was taken before the AI upscale pass, so the total
// includes that pass.
StreamRipProfile start_profile(const SheetPlan& plan, Clock::time_point start) {
  StreamRipProfile profile;
  profile.start = start;
  profile.enabled = plan.diagnostics.profile;
  // This reason stays in the profile of a sheet that is not print-locked; for the others
  // plan_final_dropmaps replaces it.
  profile.final_dropmap_decision_reason = "screening_phase_legacy";
  // Sized to the channel count in advance, so per-channel times can be added by index.
  profile.rip_channel_ns.assign(plan.output.channels.size(), 0);
  profile.streaming = plan.geometry.streaming;
  profile.parallel_channels = plan.parallelism.parallel_channels;
  profile.src_width_px = plan.geometry.src_width;
  profile.src_height_px = plan.geometry.src_height;
  profile.dev_width_px = plan.geometry.dev_width;
  profile.dev_height_px = plan.geometry.dev_height;
  return profile;
}

}  // namespace

StreamRip::StreamRip(const StreamRipConfig& cfg) : config(cfg) {}

void StreamRip::report_progress(const ProgressInfo& info) const {
  if (progress_callback) progress_callback(info);
}

// Without a cancel callback a run cannot be cancelled from here. The callback is asked anew at
// each call, so it must be cheap and may be called from the strip worker.
bool StreamRip::is_cancelled() const { return cancel_callback ? cancel_callback() : false; }

// The logging form of the check, used by the strip renderer; cancel_hook throws the same error
// silently.
void StreamRip::throw_if_cancelled() const {
  if (!is_cancelled()) return;
  Logger::info("StreamRip: cancelled.");
  throw RipCancelledError();
}

// Wraps both public entries. The exception is rethrown unchanged, so callers still see a
// cancellation and only the log differs.
void StreamRip::say_if_stopped(const std::function<void()>& run) const {
  try {
    run();
  } catch (const RipCancelledError&) {
    // Not the operator's cancel: a source was stopped from below, which only the program's end
    // does (its PDF renders end at once). Said once, and not as a failure.
    if (!is_cancelled()) Logger::info("StreamRip: the RIP was stopped because the program is ending.");
    throw;
  }
}

// Nested sheets run with the AI upscale pass on; rip_single_source passes false for its sheet.
void StreamRip::rip_nesting(const Sheet& sheet, const std::string& output_path,
                            const StreamRipConfig& cfg, const RipSettings& settings) {
  say_if_stopped([&] { rip_sheet(sheet, output_path, cfg, settings, true); });
}

void StreamRip::rip_sheet(const Sheet& input_sheet, const std::string& output_path,
                          const StreamRipConfig& cfg, const RipSettings& settings,
                          bool ai_upscale_pre_pass) {
  const Clock::time_point start = Clock::now();
  // The strips' large buffers go back to the kernel as they are freed.
  keep_large_blocks_out_of_the_heap();
  // A working copy, because the upscale pass changes the items' source paths and the caller's
  // sheet must stay as it was.
  Sheet sheet = input_sheet;
  // Low-resolution items are pointed at upscaled copies of their sources before anything is laid
  // out or composed; a refusal ends the sheet.
  if (ai_upscale_pre_pass) {
    run_ai_upscale_pre_rip(sheet.items, settings, [this](const std::string& status) {
      ProgressInfo info;
      info.text = status;
      report_progress(info);
    });
  }
  // Filled after the upscale pass, so the names are found under the paths that are really opened.
  // When two items share a path, emplace keeps the first name.
  source_names_.clear();
  for (const SheetItem& item : sheet.items) {
    if (!item.display_name.empty()) source_names_.emplace(item.image_path, item.display_name);
  }
  // A supplied environment replaces reading the process's own, so a caller can fix the diagnostics
  // and overrides for a run.
  const RipRunEnvironment environment =
      cfg.environment ? *cfg.environment : read_rip_run_environment();
  // Planned from the sheet after upscaling, so resolution and geometry follow the sources that
  // will be composed. Everything below works from this one constant plan.
  const SheetPlan plan = plan_sheet(sheet, output_path, cfg, settings, environment);
  // An output that cannot be created is refused before any item is loaded or strip ripped.
  preflight_print_file_target(output_path, cfg.keep_existing_output);
  warn_if_rip_output_env_override_set(plan.diagnostics.refused.white_choke_strategy_debug,
                                      "RYN_WHITE_CHOKE_STRATEGY_DEBUG_OVERRIDE");
  log_sheet_plan(plan, cfg.job, output_path);

  StreamRipProfile profile = start_profile(plan, start);
  SheetStages stages(plan);
  build_sheet_stages(stages, plan, cfg, settings, output_path, profile);
  // Declared after the stages, so its pipeline, which was given their compositor and engine, is
  // destroyed before them.
  FinalDropMapStage final_dropmaps;
  plan_final_dropmaps(final_dropmaps, *this, plan, cfg, settings, stages, profile);
  // Prepares the row sampling on this thread before parallel channel work begins to share the
  // engine. A sheet with a print-locked pipeline skips it.
  if (plan.parallelism.parallel_channels && !final_dropmaps.pipeline) {
    stages.engine->ensure_row_sampling(static_cast<int>(plan.geometry.src_width),
                                       static_cast<int>(plan.geometry.dev_width));
  }

  const SheetRunContext shared = make_run_context(*this, plan, stages, profile);
  // A prepared pipeline takes precedence over composed strips, and the full buffer handles what
  // cannot stream. Each path has closed the output file when it returns, as finish_sheet requires.
  if (final_dropmaps.pipeline && plan.geometry.streaming) {
    run_print_locked(*this, plan, shared, *final_dropmaps.pipeline,
                     final_dropmaps.plan.rip_pipeline, output_path, profile);
  } else if (plan.geometry.streaming) {
    run_streaming(*this, plan, shared, output_path, profile);
  } else {
    run_full_buffer(plan, shared, output_path);
  }
  finish_sheet(*this, plan, stages, output_path, profile);
  Logger::info("StreamRip: complete.");
}

// Looks the path up as the items hold it, after upscaling; an unknown path or an item without a
// name falls back to the file name.
std::string StreamRip::source_display_name(const std::string& path) const {
  const auto found = source_names_.find(path);
  if (found != source_names_.end()) return found->second;
  return std::filesystem::path(path).filename().string();
}

void StreamRip::rip_single(const std::string& source_path, const std::string& output_path,
                           const RipSettings& settings, float width_in, float height_in) {
  say_if_stopped([&] { rip_single_source(source_path, output_path, settings, width_in, height_in); });
}

// Works out the print size from request, resolution and crop, then hands rip_sheet a sheet with
// one item. Only the first page, index 0, is ripped, though the item records the page count.
void StreamRip::rip_single_source(const std::string& source_path, const std::string& output_path,
                                  const RipSettings& settings, float width_in, float height_in) {
  const RipSourceInfo info = probe_rip_source(source_path, 0);
  if (info.width == 0 || info.height == 0)
    throw std::runtime_error("StreamRip::rip_single: empty source image");
  const float reference_dpi = static_cast<float>(config.src_dpi);
  // The vertical resolution falls back to the horizontal one when the source states none, so such
  // a source keeps its proportions.
  const double dpi_x = ai::normalize_effective_dpi(info.dpi_x, reference_dpi);
  const double dpi_y = ai::normalize_effective_dpi(
      info.dpi_y > 0.0f ? info.dpi_y : static_cast<float>(dpi_x), reference_dpi);
  // Written as a negated comparison so that NaN is refused too; both values are divisors further
  // down.
  if (!(dpi_x > 0.0) || !(dpi_y > 0.0))
    throw std::runtime_error("StreamRip::rip_single: invalid source DPI");

  const std::string name =
      source_name_.empty() ? std::filesystem::path(source_path).filename().string() : source_name_;
  // A NaN, infinite, zero or negative request counts as not given, and the size is then derived
  // from the source.
  const bool has_w = std::isfinite(width_in) && width_in > 0.0f;
  const bool has_h = std::isfinite(height_in) && height_in > 0.0f;
  // A requested size is known before any pixel is read: one that fits the sheet in neither
  // orientation stops here.
  if (has_w && has_h) (void)single_source_fit(name, width_in, height_in, config.sheet_width_in());

  double w_px = info.width;
  double h_px = info.height;
  PixelCrop crop;
  // Auto crop reads the whole source before the first strip: a large one takes many seconds,
  // so the read has the first share of the progress and says how far it got.
  bool source_read = false;
  if (settings.image_processing.auto_crop_enabled) {
    // Starting at -1 lets 0 percent through as the first report, and afterwards shows whether the
    // scan reported at all.
    int reported = -1;
    const RowScanProgress read_progress = [&](std::uint32_t done, std::uint32_t rows) {
      // The product is taken in 64 bits, since the row number times 100 can pass 32 bits. No rows
      // count as finished.
      const int percent = rows == 0 ? 100 : static_cast<int>(std::uint64_t{done} * 100 / rows);
      // Passes on a change of whole percent instead of each row, which keeps callbacks few on a
      // tall image.
      if (percent == reported) return;
      reported = percent;
      ProgressInfo info;
      // The scan is scaled into the first part of the bar: half read shows as 5 percent.
      info.percent = kSourceReadShare * static_cast<float>(percent) / 100.0f;
      info.text = "Reading " + name + ": " + std::to_string(percent) + "%";
      report_progress(info);
    };
    try {
      crop = rip_source_content_bounds(source_path, read_progress);
      // Stays false when the scan made no report; the sheet's progress then uses the whole bar
      // instead of jumping to 10 percent.
      source_read = reported >= 0;
    } catch (const std::exception& e) {
      const std::string text = "StreamRip: auto-crop failed for '" + source_path + "': " + e.what();
      Logger::error(text);
      throw std::runtime_error(text);
    }
    // Bounds without width or height mean that no content was found. The crop is reset and the
    // full source is printed.
    if (crop.width != 0 && crop.height != 0) {
      w_px = crop.width;
      h_px = crop.height;
    } else {
      crop = PixelCrop{};
    }
  }
  // Pixels over dots per inch: 3000 pixels at 300 dpi are 10 in. With a crop these are the cropped
  // pixels, so the margins do not count towards the size.
  const double natural_w = w_px / dpi_x;
  const double natural_h = h_px / dpi_y;
  double w = natural_w;
  double h = natural_h;
  // Both sizes given are taken as they are, even if they distort the image. One alone keeps the
  // proportions: a natural 10 x 5 in with a width of 4 becomes 4 x 2, and with a height of 10
  // becomes 20 x 10.
  if (has_w && has_h) {
    w = width_in;
    h = height_in;
  } else if (has_h) {
    h = height_in;
    w = natural_w * (height_in / natural_h);
  } else if (has_w) {
    w = width_in;
    h = natural_h * (width_in / natural_w);
  }

  // Tested again because a natural or derived size is known only now; the earlier test covered
  // just a fully requested one.
  const bool turned =
      single_source_fit(name, w, h, config.sheet_width_in()) == SheetItemFit::turned;
  if (turned) {
    Logger::info("StreamRip: ", name, " is ",
                 format_size_for_display(w, h, DisplayUnits::in, 2), ", wider than the ",
                 format_length_for_display(config.sheet_width_in(), DisplayUnits::in, 2),
                 " sheet: ripped turned a quarter.");
  }

  Sheet sheet;
  SheetItem item;
  item.id = "single";
  item.source_id = "single";
  item.image_path = source_path;
  // The item's outer size is that on the sheet, while the content size stays upright: 30 x 20 in
  // on a 24 in sheet is placed as 20 x 30 with content 30 x 20 and rotated set.
  item.width_in = static_cast<float>(turned ? h : w);
  item.height_in = static_cast<float>(turned ? w : h);
  item.content_width_in = static_cast<float>(w);
  item.content_height_in = static_cast<float>(h);
  item.rotated = turned;
  item.page_index = 0;
  item.page_count = info.page_count;
  item.crop = crop;
  item.display_name = name;
  sheet.items.push_back(item);
  // The sheet is exactly as long as its one item, measured after the turn.
  sheet.length_in = item.height_in;

  // The labels are switched off in a copy, so the caller's settings keep theirs.
  RipSettings copy = settings;
  copy.sheet_annotations.item_labels_enabled = false;
  // After a reported read, the sheet's own progress fills the rest of the bar.
  const ProgressCallback outer = progress_callback;
  // The destructor puts the caller's callback back even when the RIP throws; otherwise the next
  // run on this object would report through the shifted one.
  struct RestoreProgress {
    StreamRip& rip;
    ProgressCallback callback;
    ~RestoreProgress() { rip.progress_callback = std::move(callback); }
  } restore{*this, outer};
  if (source_read && outer) {
    // Captures the saved copy, not the member it replaces; calling the member from here would
    // recurse without end.
    progress_callback = [outer](const ProgressInfo& info) {
      ProgressInfo shifted = info;
      // Maps 0 to 10, 50 to 55 and 100 to 100, so the bar carries on from where the read stopped.
      shifted.percent = kSourceReadShare + info.percent * (100.0f - kSourceReadShare) / 100.0f;
      outer(shifted);
    };
  }
  // Only nested sheets are AI-upscaled before the RIP.
  rip_sheet(sheet, output_path, config, copy, false);
}

}  // namespace ryn
