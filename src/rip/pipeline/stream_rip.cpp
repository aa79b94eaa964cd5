#include "rip/pipeline/stream_rip.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/logger.h"
#include "core/thread_pool.h"
#include "nesting/label_layout.h"
#include "rip/engine/rip_engine.h"
#include "rip/engine/white_choke_strategy.h"
#include "rip/pipeline/full_buffer_rip.h"
#include "rip/pipeline/hoson_writer.h"
#include "rip/pipeline/printer_file_io.h"
#include "rip/pipeline/rip_diagnostics.h"
#include "rip/pipeline/rip_source_probe.h"
#include "rip/pipeline/stage_hash.h"
#include "rip/pipeline/stream_rip_geometry.h"
#include "rip/pipeline/streaming_strips.h"
#include "rip/pipeline/strip_compositor.h"
#include "settings/output_channel.h"
#include "settings/rip_performance_parallelism.h"

namespace ryn {
namespace {

using Clock = std::chrono::steady_clock;

// White choke and resampling choices of one sheet.
struct WhiteChokeChoice {
  bool uses_alpha = false;
  WhiteChokeStrategy requested_strategy = WhiteChokeStrategy::production;
  WhiteChokeStrategy strategy = WhiteChokeStrategy::production;
  WhiteChokeMode rip_choke_mode = WhiteChokeMode::production;
  bool rip_choke_active = false;
  bool adaptive_job_fields = false;
  std::uint32_t min_width_dots = 1;
  bool light_protection = false;
  float lightness_threshold = 85.0f;
  float runtime_radius_px = 0.0f;
  bool device_domain = true;
  bool device_choke = false;
  bool needs_occupancy = false;
  bool hybrid = false;
};

WhiteChokeChoice derive_white_choke(const StreamRipConfig& config) {
  const JobSettings& job = config.job;
  const WhiteChokeAlgorithm alg = job.white_choke_algorithm;
  WhiteChokeChoice c;
  c.uses_alpha = white_mode_uses_alpha(job.white_generation_mode);
  c.requested_strategy = default_white_choke_strategy();
  c.strategy = white_choke_strategy_from_env(false);
  if (alg == WhiteChokeAlgorithm::adaptive) {
    c.rip_choke_mode = WhiteChokeMode::adaptive;
  } else if (alg == WhiteChokeAlgorithm::hybrid) {
    c.rip_choke_mode = WhiteChokeMode::hybrid;
  } else {
    c.rip_choke_mode = config.white_choke_mode;
  }
  c.rip_choke_active =
      c.rip_choke_mode == WhiteChokeMode::adaptive || c.rip_choke_mode == WhiteChokeMode::hybrid;
  c.adaptive_job_fields =
      alg == WhiteChokeAlgorithm::adaptive || alg == WhiteChokeAlgorithm::hybrid;
  if (c.rip_choke_mode == WhiteChokeMode::adaptive) {
    const std::int64_t raw = alg == WhiteChokeAlgorithm::adaptive
                                 ? std::int64_t{job.white_choke_adaptive_min_width_dots}
                                 : std::int64_t{config.white_choke_min_width_dots};
    c.min_width_dots = static_cast<std::uint32_t>(std::clamp<std::int64_t>(raw, 1, 16));
  }
  c.runtime_radius_px = scale_px_at_300dpi(config.src_dpi, job.white_choke_amount_px_at_300dpi);
  c.light_protection = c.uses_alpha && c.rip_choke_active &&
                       (c.adaptive_job_fields ? job.white_choke_adaptive_protect_light_enabled
                                              : config.white_choke_protect_light);
  const float t = c.adaptive_job_fields ? job.white_choke_adaptive_lightness_threshold
                                        : config.white_choke_lightness_threshold;
  c.lightness_threshold = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 100.0f);
  c.device_domain = c.rip_choke_active || c.strategy == WhiteChokeStrategy::production;
  c.device_choke = c.uses_alpha && c.device_domain && job.white_choke_enabled &&
                   job.white_choke_amount_px_at_300dpi > 0.0f;
  c.needs_occupancy = c.device_choke || job.color_resampling_mode != ResamplingMode::hard;
  c.hybrid = c.rip_choke_mode == WhiteChokeMode::hybrid;
  return c;
}

// Extension of the output path with its dot; the device default when the path has none.
std::string output_extension_of(const std::string& output_path, const JobSettings& job) {
  const std::string ext = std::filesystem::path(output_path).extension().string();
  return ext.empty() ? default_output_extension(job.device) : ext;
}

// The AI upscale pre-pass replaces low-resolution item sources before the sheet is ripped. The
// upscaler is not part of this build, so the pass leaves the items unchanged.
void run_ai_upscale_pre_rip(Sheet& /*sheet*/, const RipSettings& /*settings*/,
                            const std::function<void(const std::string&)>& /*status*/) {}

// The ICC section the compositor converts with: the job's own, or the run's when the job's is
// disabled and names no profile at all.
IccSettings compositor_icc_settings(const StreamRipConfig& config) {
  const IccSettings& job_icc = config.job.icc;
  if (!job_icc.enabled && job_icc.input_rgb_profile.empty() && job_icc.input_cmyk_profile.empty() &&
      job_icc.output_profile.empty()) {
    return config.icc;
  }
  return job_icc;
}

std::vector<std::uint32_t> channel_ids(const OutputChannelMap& map) {
  std::vector<std::uint32_t> ids;
  ids.reserve(map.size());
  for (const OutputChannel c : map) ids.push_back(static_cast<std::uint32_t>(c));
  return ids;
}

void record_writer_stats(StreamRipProfile& profile, const HosonWriter& writer) {
  const HosonWriterStats stats = writer.stats();
  profile.writer_rows = stats.rows;
  profile.writer_bytes = stats.bytes;
  profile.writer_pack_ns = stats.encode_ns;
  profile.writer_file_ns = stats.write_ns;
}

}  // namespace

StreamRip::StreamRip(const StreamRipConfig& cfg) : config(cfg) {}

void StreamRip::report_progress(const ProgressInfo& info) const {
  if (progress_callback) progress_callback(info);
}

bool StreamRip::is_cancelled() const { return cancel_callback ? cancel_callback() : false; }

void StreamRip::throw_if_cancelled() const {
  if (!is_cancelled()) return;
  Logger::info("StreamRip: cancelled.");
  throw RipCancelledError();
}

void StreamRip::rip_nesting(const Sheet& input_sheet, const std::string& output_path,
                            const StreamRipConfig& cfg, const RipSettings& settings) {
  StreamRipProfile profile;
  profile.start = Clock::now();
  profile.enabled = rip_profile_enabled();
  profile.final_dropmap_decision_reason = "screening_phase_legacy";
  const JobSettings& job = cfg.job;

  const PrintMode mode = resolve_stream_print_mode(cfg);
  if (cfg.src_dpi == 0 || mode.x_dpi <= 0 || mode.y_dpi <= 0) {
    throw std::invalid_argument("StreamRip: src_dpi/x_dpi/y_dpi must be > 0");
  }
  if (cfg.strip_h_px == 0) throw std::invalid_argument("StreamRip: strip_h_px must be > 0");
  // An output that cannot be created is refused before any item is loaded or strip ripped.
  preflight_print_file_target(output_path);
  const std::uint32_t x_dpi = static_cast<std::uint32_t>(mode.x_dpi);
  const std::uint32_t y_dpi = static_cast<std::uint32_t>(mode.y_dpi);
  const std::uint32_t src_dpi = cfg.src_dpi;
  warn_if_rip_output_env_override_set("RYN_WHITE_CHOKE_STRATEGY_DEBUG_OVERRIDE");

  const WhiteChokeChoice wc = derive_white_choke(cfg);
  const char* b[] = {"false", "true"};
  Logger::debug("White choke: enabled=", b[wc.uses_alpha && job.white_choke_enabled],
                ", generation_mode=", white_generation_mode_token(job.white_generation_mode),
                ", strategy=", white_choke_strategy_name(wc.strategy),
                ", rip_algorithm=", white_choke_mode_name(wc.rip_choke_mode),
                ", requested_strategy=", white_choke_strategy_name(wc.requested_strategy),
                ", debug_env_override=false, amount_px@300=", job.white_choke_amount_px_at_300dpi,
                ", runtime_radius_px=", wc.runtime_radius_px,
                ", min_width_dots=", wc.min_width_dots,
                ", light_protection=", b[wc.light_protection],
                ", lightness_threshold=", wc.lightness_threshold, ", insertion_stage=",
                wc.device_domain ? "rip_pre_threshold_device_domain" : "source_grid_pre_rip");
  Logger::debug("Resampling: color=", resampling_mode_name(job.color_resampling_mode),
                ", color_linear_light=", b[job.color_resampling_linear_light],
                ", white=", resampling_mode_name(job.white_resampling_mode));
  Logger::debug("source-driven layout dpi selected: ", src_dpi);

  const OutputChannelMap slots = effective_output_channel_map(job.device, job.output_channel_map);
  const OutputChannelMap channel_map = normalize_output_channel_map(slots);
  const std::vector<std::uint32_t> channels = channel_ids(channel_map);
  profile.rip_channel_ns.assign(channels.size(), 0);
  Logger::debug("Output channels: slots=", slots.size(), ", rip_channels=", channels.size());

  StripCompositorConfig cc;
  cc.annotations = settings.sheet_annotations;

  Sheet sheet = input_sheet;
  run_ai_upscale_pre_rip(sheet, settings, [this](const std::string& status) {
    ProgressInfo info;
    info.text = status;
    report_progress(info);
  });
  const PlacedExtent placed = align_rip_sheet_items(sheet, cfg);
  const float pad_in = white_choke_canvas_pad_in(cfg);
  if (pad_in > 0.0f) {
    for (SheetItem& item : sheet.items) {
      item.x_in += pad_in;
      item.y_in += pad_in;
    }
    sheet.length_in = std::max(0.0f, sheet.length_in + 2.0f * pad_in);
    Logger::debug("StreamRip: white choke canvas pad applied: ", pad_in, " in");
  }
  apply_sheet_annotation_layout(sheet, settings.sheet_annotations, cfg.sheet_width_in, sheet.title,
                                sheet.index, sheet.count, std::max(job.nesting_gap_in, 0.0f));

  // Canvas size and checks.
  require_valid_dimension(sheet.length_in, "sheet height");
  require_valid_dimension(cfg.sheet_width_in, "configured sheet width");
  require_valid_dimension(placed.width_in, "placed sheet width");
  require_valid_dimension(placed.height_in, "placed sheet height");
  float content_right = 0.0f;
  float content_bottom = 0.0f;
  for (const SheetItem& item : sheet.items) {
    require_finite_coordinate(item.x_in, "item x");
    require_finite_coordinate(item.y_in, "item y");
    require_valid_dimension(item.width_in, "item width");
    require_valid_dimension(item.height_in, "item height");
    content_right = std::max(content_right, item.x_in + std::max(item.width_in, 0.0f));
    content_bottom = std::max(content_bottom, item.y_in + std::max(item.height_in, 0.0f));
  }
  float w = std::max(placed.width_in, content_right);
  if (!(w > 0.0f)) {
    throw std::invalid_argument(
        "StreamRip: sheet has no printable width; output generation was stopped");
  }
  float h = std::max(placed.height_in, content_bottom);
  if (pad_in > 0.0f) {
    w += pad_in;
    h += pad_in;
  }
  sheet.length_in = std::max(h, sheet.length_in);
  if (cfg.sheet_width_in > 0.0f) {
    w = std::max(w, pad_in > 0.0f ? cfg.sheet_width_in + 2.0f * pad_in : cfg.sheet_width_in);
  }
  const float sheet_width_in = w;
  const float sheet_height_in = std::max(h, sheet.length_in);
  const std::uint32_t src_width = source_pixels_from_inches(sheet_width_in, src_dpi, "sheet width");
  const std::uint32_t src_height =
      source_pixels_from_inches(sheet_height_in, src_dpi, "sheet height");

  cc.sheet_width_in = sheet_width_in;
  cc.sheet_height_in = sheet_height_in;
  cc.src_dpi = src_dpi;
  cc.strip_h_px = cfg.strip_h_px;
  cc.channel_count = static_cast<std::uint32_t>(channels.size());
  cc.output_channel_map = slots;
  cc.white_generation_mode = job.white_generation_mode;
  cc.source_choke_enabled = wc.uses_alpha && job.white_choke_enabled && !wc.device_domain;
  cc.source_choke_amount = job.white_choke_amount_px_at_300dpi;
  cc.source_choke_strategy = static_cast<std::uint8_t>(wc.strategy);
  cc.color_resampling_mode = job.color_resampling_mode;
  cc.color_linear_light = job.color_resampling_linear_light;
  cc.white_resampling_mode = job.white_resampling_mode;
  cc.white_ink_limit_enabled = wc.uses_alpha && job.white_ink_limit_enabled;
  cc.white_ink_start_pct = job.total_ink_budget_pct;
  cc.white_max_pct = job.max_white_pct;
  cc.white_min_pct = job.min_white_pct;
  cc.color_density_max = 0.0f;
  StripCompositor compositor(cc);
  compositor.set_sheet_items(sheet);
  const IccSettings icc = compositor_icc_settings(cfg);
  compositor.set_icc_settings(icc);
  compositor.set_profiling(profile.enabled);
  compositor.reset_stats();
  if (src_height == 0) {
    throw std::invalid_argument(
        "StreamRip: sheet has no printable height; output generation was stopped");
  }
  const std::uint32_t dev_width = device_pixels_from_source(src_width, src_dpi, x_dpi, "width");
  const std::uint32_t dev_height = device_pixels_from_source(src_height, src_dpi, y_dpi, "height");
  Logger::debug("StreamRip: ", src_width, "x", src_height, " px @ ", src_dpi, " dpi   ",
                output_path);
  Logger::debug("StreamRip: physical ", static_cast<float>(src_width) / static_cast<float>(src_dpi),
                "x", static_cast<float>(src_height) / static_cast<float>(src_dpi), " in -> dev ",
                dev_width, "x", dev_height, " @ ", x_dpi, "x", y_dpi, " dpi, ", mode.passes,
                "pass");

  const std::uint64_t strip_count =
      (std::uint64_t{src_height} + cfg.strip_h_px - 1) / cfg.strip_h_px;
  if (strip_count >= (1ull << 31))
    throw std::runtime_error("StreamRip: strip count exceeds progress counter limit");
  Logger::debug("StreamRip: ", strip_count, " strips x ", cfg.strip_h_px, " px");
  const bool streaming = y_dpi >= src_dpi;
  const bool parallel_channels = should_rip_channels_in_parallel(
      cfg.auto_parallel_channels, std::uint64_t{dev_width} * dev_height,
      cfg.parallel_channels_min_pixels, query_hardware_thread_budget(),
      read_rip_parallelism_env_overrides(), cfg.rip_performance);
  profile.streaming = streaming;
  profile.parallel_channels = parallel_channels;
  profile.src_width_px = src_width;
  profile.src_height_px = src_height;
  profile.dev_width_px = dev_width;
  profile.dev_height_px = dev_height;

  StageHashProbe probe;
  probe.record_run_contract(cfg, mode, src_width, src_height, dev_width, dev_height, output_path,
                            streaming ? "streaming" : "full_buffer");
  probe.declare_stages(src_width, src_height, dev_width, dev_height);
  probe.record_sources(sheet);

  if (!streaming) {
    FullBufferEstimateInput est;
    est.src_width = src_width;
    est.src_height = src_height;
    est.dev_width = dev_width;
    est.dev_height = dev_height;
    est.channel_count = static_cast<std::uint32_t>(channels.size());
    est.needs_occupancy = wc.needs_occupancy;
    est.light_protection = wc.light_protection;
    est.parallel_channels = parallel_channels;
    est.color_resampling = job.color_resampling_mode;
    est.white_resampling = job.white_resampling_mode;
    check_full_buffer_memory_cap(est);
  }

  RipEngineConfig ec;
  ec.src_dpi = src_dpi;
  ec.x_dpi = x_dpi;
  ec.y_dpi = y_dpi;
  ec.n_channels = static_cast<std::uint32_t>(channels.size());
  for (const std::uint32_t c : channels) ec.channel_roles.push_back(static_cast<std::int32_t>(c));
  ec.white_choke_enabled = wc.uses_alpha && job.white_choke_enabled;
  ec.choke_amount_px_at_300 = job.white_choke_amount_px_at_300dpi;
  ec.white_choke_strategy = wc.strategy;
  ec.white_choke_mode = wc.rip_choke_mode;
  ec.min_width_dots = static_cast<std::int32_t>(wc.min_width_dots);
  ec.light_protection = wc.light_protection;
  ec.lightness_threshold = wc.lightness_threshold;
  ec.color_resampling_mode = job.color_resampling_mode;
  ec.white_resampling_mode = job.white_resampling_mode;
  ec.performance = cfg.rip_performance;
  if (!cfg.mask_dir.empty()) ec.mask_dir = cfg.mask_dir;
  ec.linear_lut = linearization_luts_for_output_channels(settings.channels, ec.channel_roles);
  const RipEngine engine(ec);

  const bool annotations_on = settings.sheet_annotations.item_labels_enabled ||
                              settings.sheet_annotations.sheet_label_enabled;
  const bool print_locked = job.screening_phase_policy == ScreeningPhasePolicy::PrintLocked;
  if (print_locked) warn_if_rip_output_env_override_set("RYN_RIP_FORCE_LEGACY_SHEET_PIPELINE");

  std::unique_ptr<ThreadPool> channel_pool;
  if (parallel_channels) {
    const std::uint32_t threads = channel_rip_thread_count(cfg);
    Logger::debug("StreamRip: parallel channel RIP enabled, threads=", threads);
    channel_pool = std::make_unique<ThreadPool>(threads, 1);
  }

  if (print_locked) {
    // The print-locked drop-map pipeline is planned here; until it is available every sheet
    // runs the legacy (streaming or full-buffer) path, as a sheet that is not eligible does.
    const Clock::time_point planning = Clock::now();
    const bool stage_probe_on = probe.enabled;
    const bool eligible = streaming && !annotations_on && !stage_probe_on;
    if (!eligible) {
      profile.final_dropmap_decision_reason =
          annotations_on
              ? "annotations_use_legacy"
              : (stage_probe_on ? "stage_probe_uses_legacy" : "downsample_full_buffer_uses_legacy");
    }
    profile.rip_pipeline = FinalDropMapPipelineMode::LegacyFullSheet;
    profile.final_dropmap_resolved_pipeline = FinalDropMapPipelineMode::LegacyFullSheet;
    profile.final_dropmap_planner_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - planning).count();
  }
  if (parallel_channels)
    engine.ensure_row_sampling(static_cast<int>(src_width), static_cast<int>(dev_width));

  HosonWriter writer;
  writer.set_job(job);
  writer.print_mode = map_print_mode_to_device(writer.device(), mode);
  writer.output_channel_map = effective_output_channel_map(writer.device(), slots);
  writer.explicit_channel_map = true;
  writer.set_profiling(profile.enabled);
  writer.reset_stats();
  const std::string extension = output_extension_of(output_path, job);

  SheetRunContext shared;
  shared.rip = this;
  shared.strip_h_px = cfg.strip_h_px;
  shared.src_dpi = src_dpi;
  shared.y_dpi = y_dpi;
  shared.strip_count = strip_count;
  shared.channels = channels;
  shared.needs_occupancy = wc.needs_occupancy;
  shared.device_choke = wc.device_choke;
  shared.light_protection = wc.light_protection;
  shared.lightness_threshold = wc.lightness_threshold;
  shared.hybrid = wc.hybrid;
  shared.parallel_channels = parallel_channels;
  shared.channel_pool = channel_pool.get();
  shared.compositor = &compositor;
  shared.engine = &engine;
  shared.writer = &writer;
  shared.probe = &probe;
  shared.profile = &profile;

  if (streaming) {
    Logger::debug(
        y_dpi % src_dpi == 0
            ? std::string("StreamRip: streaming mode enabled (strip compose -> rip -> write)")
            : "StreamRip: streaming mode enabled with fractional Y scale (" +
                  std::to_string(src_dpi) + "->" + std::to_string(y_dpi) +
                  ", strip compose + halo -> rip -> write)");
    const bool random_access = !probe.enabled;
    writer.begin_stream_write(output_path, dev_width, dev_height, random_access ? 1 : 0);
    const std::uint32_t halo = std::max(
        resampling_halo_rows(src_dpi, mode, job.color_resampling_mode, job.white_resampling_mode),
        adaptive_choke_halo_rows(src_dpi, mode, wc.rip_choke_mode,
                                 job.white_choke_amount_px_at_300dpi, wc.min_width_dots,
                                 wc.device_choke));
    std::vector<RipEngine::ProcessScratch> scratches(channels.size());
    RipEngine::ProcessScratch sequential_scratch;
    std::vector<std::uint8_t> zero_plane;
    std::uint32_t rows_written = 0;
    StreamingStripContext ctx(shared);
    ctx.width = src_width;
    ctx.total_rows = src_height;
    ctx.halo = halo;
    ctx.pipeline_depth = cfg.stream_pipeline_depth;
    ctx.random_access = random_access;
    ctx.scratches = &scratches;
    ctx.sequential_scratch = &sequential_scratch;
    ctx.zero_plane = &zero_plane;
    ctx.rows_written = &rows_written;
    run_streaming_schedule(ctx);
    if (rows_written != dev_height)
      throw std::runtime_error("StreamRip: streamed row count mismatch");
    ProgressInfo finalizing;
    finalizing.percent = 97.0f;
    finalizing.text = "Finalizing " + extension;
    report_progress(finalizing);
    ScopedProfileTimer timer(&profile.enabled, &profile.finalize_ns);
    writer.end_stream_write();
  } else {
    FullBufferRipContext ctx(shared);
    ctx.src_width = src_width;
    ctx.src_height = src_height;
    ctx.extension = extension;
    ctx.output_path = output_path;
    run_full_buffer_rip(ctx);
  }

  write_stage_hash_json(probe, output_path);
  ProgressInfo done;
  done.percent = 100.0f;
  done.text = "Done";
  report_progress(done);
  if (profile.enabled) {
    profile.compositor = compositor.stats_snapshot();
    record_writer_stats(profile, writer);
    profile.total_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - profile.start).count();
    Logger::debug(format_rip_profile_line(profile, output_path));
    write_rip_profile_jsonl(profile, output_path);
  }
  Logger::info("StreamRip: complete.");
}

void StreamRip::rip_single(const std::string& source_path, const std::string& output_path,
                           const RipSettings& settings, float width_in, float height_in) {
  const RipSourceInfo info = probe_rip_source(source_path, 0);
  if (info.width == 0 || info.height == 0)
    throw std::runtime_error("StreamRip::rip_single: empty source image");
  const double dpi_x = normalize_effective_dpi(info.dpi_x, config.src_dpi);
  const double dpi_y =
      normalize_effective_dpi(info.dpi_y > 0.0f ? info.dpi_y : dpi_x, config.src_dpi);
  if (!(dpi_x > 0.0) || !(dpi_y > 0.0))
    throw std::runtime_error("StreamRip::rip_single: invalid source DPI");

  double w_px = info.width;
  double h_px = info.height;
  PixelCrop crop;
  if (settings.image_processing.auto_crop_enabled) {
    try {
      crop = rip_source_content_bounds(source_path);
    } catch (const std::exception& e) {
      const std::string text = "StreamRip: auto-crop failed for '" + source_path + "': " + e.what();
      Logger::error(text);
      throw std::runtime_error(text);
    }
    if (crop.width != 0 && crop.height != 0) {
      w_px = crop.width;
      h_px = crop.height;
    } else {
      crop = PixelCrop{};
    }
  }
  const double natural_w = w_px / dpi_x;
  const double natural_h = h_px / dpi_y;
  const bool has_w = std::isfinite(width_in) && width_in > 0.0f;
  const bool has_h = std::isfinite(height_in) && height_in > 0.0f;
  double w = natural_w;
  double h = natural_h;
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

  Sheet sheet;
  SheetItem item;
  item.id = "single";
  item.source_id = "single";
  item.image_path = source_path;
  item.width_in = static_cast<float>(w);
  item.height_in = static_cast<float>(h);
  item.content_width_in = static_cast<float>(w);
  item.content_height_in = static_cast<float>(h);
  item.page_index = 0;
  item.page_count = info.page_count;
  item.crop = crop;
  sheet.items.push_back(item);
  sheet.length_in = static_cast<float>(h);

  RipSettings copy = settings;
  copy.sheet_annotations.item_labels_enabled = false;
  rip_nesting(sheet, output_path, config, copy);
}

}  // namespace ryn
