/*
 * Works out what a sheet RIP needs before pixels are produced: print mode and channels, white
 * choke, canvas size, threads and halo rows, gathered in a SheetPlan. plan_sheet runs the steps in
 * a fixed order, since the canvas needs the resolution and the choke's pad, and the thread choice
 * needs the canvas. Impossible settings end in an exception there. The same plans feed the memory
 * estimates that limit how many sheets run at once. The functions keep no state between calls;
 * environment values come in through RipRunEnvironment.
 */
#include "rip/pipeline/sheet_plan.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "core/logger.h"
#include "nesting/label_layout.h"
#include "rip/pipeline/full_buffer_rip.h"
#include "rip/pipeline/rip_diagnostics.h"
#include "rip/pipeline/stream_rip_geometry.h"

namespace ryn {

namespace {

// The print mode the sheet is ripped at and the mode the printer file records, from one mapping
// of the job's mode to its device's table: that row for both, at 2 bits per pixel for the RIP.
// A mode without id that states a resolution is ripped at that resolution and those passes
// (the row's passes when it states none) and recorded as the device's row of that resolution.
void plan_print_modes(const JobSettings& job, SheetOutputLayout& out) {
  // With an id, or without a full resolution, the mapped row is used for both modes, and only the
  // RIP's copy is forced to 2 bits per pixel.
  const PrintMode& asked = job.print_mode;
  out.device_mode = map_print_mode_to_device(job.device, asked);
  PrintMode& mode = out.mode;
  mode = out.device_mode;
  mode.bits_per_pixel = 2;
  if (asked.id.empty() && asked.x_dpi > 0 && asked.y_dpi > 0) {
    mode.x_dpi = asked.x_dpi;
    mode.y_dpi = asked.y_dpi;
    // Runs before the display name is built, so the name shows the passes really used. A request
    // for 720x1440 with 0 passes on a row of 8 reads 720x1440 8PASS.
    if (asked.passes > 0) mode.passes = asked.passes;
    mode.id = "legacy_explicit_xy";
    mode.display_name = std::to_string(mode.x_dpi) + "x" + std::to_string(mode.y_dpi) + " " +
                        std::to_string(mode.passes) + "PASS";
    // The second mapping starts from the completed explicit mode, so the recorded row follows the
    // requested resolution and not the row found first. It must come after the fields above are
    // set.
    out.device_mode = map_print_mode_to_device(job.device, mode);
  }
}

// Extension of the output path with its dot; the device default when the path has none.
std::string output_extension_of(const std::string& output_path, const JobSettings& job) {
  // The path's own extension is kept in the case it was written in. A name that is only a dot and
  // letters, such as .prn, has no extension for std::filesystem and gets the device default.
  const std::string ext = std::filesystem::path(output_path).extension().string();
  return ext.empty() ? default_output_extension(job.device) : ext;
}

// The ids are the enumerators' numeric values in map order, so position i in the result belongs to
// position i of the map passed in.
std::vector<std::uint32_t> channel_ids(const OutputChannelMap& map) {
  std::vector<std::uint32_t> ids;
  ids.reserve(map.size());
  for (const OutputChannel c : map) ids.push_back(static_cast<std::uint32_t>(c));
  return ids;
}

// Must run before the geometry is planned: the checks here are what allow later steps to divide by
// src_dpi and strip_h_px and to convert the signed mode resolutions to unsigned.
SheetOutputLayout plan_output(const StreamRipConfig& config, const std::string& output_path) {
  const JobSettings& job = config.job;
  SheetOutputLayout out;
  plan_print_modes(job, out);
  if (config.src_dpi == 0 || out.mode.x_dpi <= 0 || out.mode.y_dpi <= 0) {
    throw std::invalid_argument("StreamRip: src_dpi/x_dpi/y_dpi must be > 0");
  }
  if (config.strip_h_px == 0) throw std::invalid_argument("StreamRip: strip_h_px must be > 0");
  out.device = job.device;
  // The slots keep the effective map for the printer file, while the channels to be ripped come
  // from its normalized form. The two lists can therefore differ in length, and log_sheet_plan
  // prints both sizes.
  out.slots = effective_output_channel_map(job.device, job.output_channel_map);
  out.channels = channel_ids(normalize_output_channel_map(out.slots));
  out.extension = output_extension_of(output_path, job);
  return out;
}

// Aligns the items, pads the canvas for a source-side choke and lays out the labels; then
// sizes the canvas in inches, source pixels and device pixels.
SheetGeometry plan_geometry(const Sheet& input_sheet, const StreamRipConfig& config,
                            const RipSettings& settings, const SheetOutputLayout& output,
                            const WhiteChokePlan& choke) {
  const JobSettings& job = config.job;
  SheetGeometry g;
  g.src_dpi = config.src_dpi;
  g.x_dpi = static_cast<std::uint32_t>(output.mode.x_dpi);
  g.y_dpi = static_cast<std::uint32_t>(output.mode.y_dpi);
  // Works on a copy, so the shifts, labels and new length below do not reach the caller's sheet.
  g.sheet = input_sheet;
  g.sheet_width_in = config.sheet_width_in();
  Sheet& sheet = g.sheet;
  const PlacedExtent placed = align_rip_sheet_items(sheet, config);
  const float pad_in = choke.canvas_pad_in;
  if (pad_in > 0.0f) {
    // Moving the items by one pad makes room at the left and top, and the length grows by two pads
    // so that the bottom gets the same margin. The labels are laid out afterwards and so see the
    // final item positions.
    for (SheetItem& item : sheet.items) {
      item.x_in += pad_in;
      item.y_in += pad_in;
    }
    sheet.length_in = std::max(0.0f, sheet.length_in + 2.0f * pad_in);
  }
  apply_sheet_annotation_layout(sheet, settings.sheet_annotations, g.sheet_width_in,
                                sheet.title, sheet.index, sheet.count,
                                std::max(job.nesting_gap_in, 0.0f));

  // The values are checked before they take part in the maxima below, because a NaN compares false
  // with everything and could slip through std::max unnoticed.
  require_valid_dimension(sheet.length_in, "sheet height");
  require_valid_dimension(g.sheet_width_in, "configured sheet width");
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
  // Tested before the configured sheet width is applied, so a sheet whose content has no width is
  // refused even when a width is configured. The negated comparison is also true for NaN.
  if (!(w > 0.0f)) {
    throw std::invalid_argument(
        "StreamRip: sheet has no printable width; output generation was stopped");
  }
  float h = std::max(placed.height_in, content_bottom);
  // The item shift already put one pad on the left and top, so one more is added for the far
  // sides. An item 10 in wide at x = 0 with a pad of 0.02 in ends at 10.02, and the width becomes
  // 10.04.
  if (pad_in > 0.0f) {
    w += pad_in;
    h += pad_in;
  }
  sheet.length_in = std::max(h, sheet.length_in);
  // The configured width is a lower bound, not a limit: content that reaches further keeps the
  // canvas wider. It gets both pads here because it has not been shifted as the items have.
  if (g.sheet_width_in > 0.0f) {
    w = std::max(w, pad_in > 0.0f ? g.sheet_width_in + 2.0f * pad_in : g.sheet_width_in);
  }
  g.width_in = w;
  g.height_in = std::max(h, sheet.length_in);
  // Device pixels are derived from the rounded source pixels and not from the inches, so both
  // grids describe the same canvas.
  g.src_width = source_pixels_from_inches(g.width_in, g.src_dpi, "sheet width");
  g.src_height = source_pixels_from_inches(g.height_in, g.src_dpi, "sheet height");
  if (g.src_height == 0) {
    throw std::invalid_argument(
        "StreamRip: sheet has no printable height; output generation was stopped");
  }
  g.dev_width = device_pixels_from_source(g.src_width, g.src_dpi, g.x_dpi, "width");
  g.dev_height = device_pixels_from_source(g.src_height, g.src_dpi, g.y_dpi, "height");
  // Rounds up so that a partial last strip counts: 1000 rows in strips of 256 give (1000 + 255) /
  // 256 = 4. The sum is made in 64 bits because it could wrap in 32 for a very tall sheet.
  g.strip_count = (std::uint64_t{g.src_height} + config.strip_h_px - 1) / config.strip_h_px;
  if (g.strip_count >= (1ull << 31))
    throw std::runtime_error("StreamRip: strip count exceeds progress counter limit");
  // Strips can be streamed when there is at least one device row per source row. With a source of
  // 600 dpi, 600 or 1200 dpi down the sheet streams, while 300 dpi takes the full-buffer path.
  g.streaming = g.y_dpi >= g.src_dpi;
  return g;
}

// What the full-buffer estimate of a planned sheet counts.
FullBufferEstimateInput full_buffer_estimate_input(const SheetPlan& plan, const JobSettings& job) {
  // Both the memory estimate and the cap check in plan_sheet use this input, so they count the
  // same buffers. Output, choke, geometry and parallelism must be filled in before.
  FullBufferEstimateInput est;
  est.src_width = plan.geometry.src_width;
  est.src_height = plan.geometry.src_height;
  est.dev_width = plan.geometry.dev_width;
  est.dev_height = plan.geometry.dev_height;
  est.channel_count = static_cast<std::uint32_t>(plan.output.channels.size());
  est.needs_occupancy = plan.choke.needs_occupancy;
  est.light_protection = plan.choke.light_protection;
  est.parallel_channels = plan.parallelism.parallel_channels;
  est.color_resampling = job.color_resampling_mode;
  est.white_resampling = job.white_resampling_mode;
  return est;
}

// The geometry must be final, as the number of device pixels helps decide whether channels run in
// parallel. That product is made in 64 bits, since a large sheet exceeds 32.
SheetParallelism plan_parallelism(const StreamRipConfig& config, const SheetGeometry& geometry,
                                  const RipRunEnvironment& environment) {
  const HardwareThreadBudget budget = environment.budget();
  SheetParallelism p;
  p.strip_h_px = config.strip_h_px;
  p.pipeline_depth = config.stream_pipeline_depth;
  p.parallel_channels = should_rip_channels_in_parallel(
      config.auto_parallel_channels, std::uint64_t{geometry.dev_width} * geometry.dev_height,
      config.parallel_channels_min_pixels, budget, environment.parallelism, config.rip_performance);
  // Serial channels are recorded as one thread, so readers of channel_threads need no special
  // case.
  p.channel_threads =
      p.parallel_channels ? compute_channel_thread_count(budget, config.rip_performance) : 1;
  p.rows = make_row_thread_policy(budget, environment.parallelism, config.rip_performance);
  p.compose = compose_parallelism_for(environment);
  p.writer = writer_parallelism_for(environment);
  return p;
}

}  // namespace

// Gives the choke's share of the strip estimate per device pixel. Channel id 4 is counted apart as
// white and all other ids as colour; without a device choke the share is 0.
std::uint64_t choke_strip_bytes_per_device_pixel(const SheetPlan& plan) {
  const WhiteChokePlan& choke = plan.choke;
  if (!choke.device_choke) return 0;
  const std::vector<std::uint32_t>& channels = plan.output.channels;
  const auto colour = static_cast<std::uint64_t>(
      std::count_if(channels.begin(), channels.end(), [](std::uint32_t c) { return c != 4; }));
  const bool white = colour < channels.size();
  const SheetGeometry& g = plan.geometry;
  std::uint64_t bytes = choke_context_pixel_bytes(choke, g.x_dpi, g.y_dpi, white);
  // The adaptive spread screens each colour channel from its whole 8.8 plane and that plane's
  // rows sampled across: 4 bytes a device pixel and 4 a source row's device pixel, for every
  // channel screened at once.
  if (choke.mode == WhiteChokeMode::adaptive && white && g.src_dpi != 0 && g.y_dpi != 0) {
    const std::uint64_t at_once =
        plan.parallelism.parallel_channels
            ? std::min<std::uint64_t>(colour, std::max<std::uint32_t>(1, plan.parallelism.channel_threads))
            : 1;
    // The source row's 4 bytes are spread over the device rows it covers, rounded up. At 600 dpi
    // source and 1200 dpi down the sheet that is (2400 + 1199) / 1200 = 2, so 6 bytes a channel,
    // and two channels at once add 12.
    bytes += at_once * (4 + (4ull * g.src_dpi + g.y_dpi - 1) / g.y_dpi);
  }
  return bytes;
}

std::uint64_t estimate_sheet_rip_bytes(const SheetPlan& plan, const JobSettings& job) {
  const SheetGeometry& g = plan.geometry;
  // A sheet that does not stream holds whole planes, so its estimate grows with the full height; a
  // streaming one is counted by the strip.
  if (!g.streaming) return estimate_full_buffer_bytes(full_buffer_estimate_input(plan, job));
  // The device rows a strip maps to (y_dpi >= src_dpi here): a sheet shorter than a strip has
  // its own rows only.
  const std::uint64_t strip_rows = std::min(plan.parallelism.strip_h_px, g.src_height);
  // Rounded up to whole device rows: 256 source rows from 600 to 720 dpi are 307.2 and count as
  // 308. strip_rows is 64 bits wide, so the product does not wrap.
  return strip_working_set_bytes(g.dev_width, (strip_rows * g.y_dpi + g.src_dpi - 1) / g.src_dpi,
                                 choke_strip_bytes_per_device_pixel(plan));
}

// Memory can only lower the number the thread budget gives, never raise it.
std::uint32_t plan_sheet_threads(std::size_t sheet_count, const RipPerformanceSettings& settings,
                                 const RipRunEnvironment& environment,
                                 std::uint64_t sheet_rip_bytes) {
  const std::uint32_t threads = compute_sheet_parallelism(sheet_count, environment.budget(),
                                                          environment.parallelism, settings);
  // Zero stands for no estimate and also avoids the division below.
  if (sheet_rip_bytes == 0) return threads;
  // The division rounds down, so memory for two and a half sheets allows two. The lower bound of 1
  // lets a sheet run alone even if it is estimated above the whole allowance.
  const std::uint64_t fit = std::max<std::uint64_t>(1, kSheetsAtOnceMemoryBytes / sheet_rip_bytes);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(threads, fit));
}

std::uint32_t plan_layout_sheet_threads(const std::vector<Sheet>& sheets,
                                        const std::vector<std::string>& paths,
                                        const StreamRipConfig& config,
                                        const RipSettings& settings) {
  // Read once and passed to every step below, so all sheets are planned under the same settings.
  const RipRunEnvironment environment =
      config.environment ? *config.environment : read_rip_run_environment();
  const RipPerformanceSettings& performance = settings.rip_performance;
  const std::uint32_t threads = plan_sheet_threads(sheets.size(), performance, environment);
  // With one sheet at a time memory cannot lower the number further, so the cost of planning every
  // sheet is saved.
  if (threads <= 1) return threads;
  std::uint64_t largest = 0;
  // The largest estimate stands for all sheets, since any of them may run side by side. A sheet
  // that cannot be planned adds nothing, and if none can be, largest stays 0 and the thread number
  // is left as it was.
  for (std::size_t i = 0; i < sheets.size() && i < paths.size(); ++i) {
    try {
      largest = std::max(largest, estimate_sheet_rip_bytes(
                                      plan_sheet(sheets[i], paths[i], config, settings, environment),
                                      config.job));
    } catch (const std::exception&) {
      // Not planned here: the sheet's own RIP says why.
    }
  }
  const std::uint32_t fit = plan_sheet_threads(sheets.size(), performance, environment, largest);
  if (fit < threads) {
    Logger::info("Sheet RIP parallelism: ", fit, " sheet(s) at a time instead of ", threads,
                 ": a sheet's strips hold about ", largest >> 20, " MiB");
  }
  return fit;
}

// Settles the rule, the domain and the radius of the white choke from the job and the environment.
// halo_rows is not set here; plan_sheet adds it once the print mode is known.
WhiteChokePlan plan_white_choke(const StreamRipConfig& config,
                                const RipRunEnvironment& environment) {
  const JobSettings& job = config.job;
  const WhiteChokeAlgorithm alg = job.white_choke_algorithm;
  WhiteChokePlan c;
  c.uses_alpha = white_mode_uses_alpha(job.white_generation_mode);
  // The choke needs a white mode that works from alpha; for the others the job's switch has no
  // effect.
  c.enabled = c.uses_alpha && job.white_choke_enabled;
  c.white_choke_amount_px_at_300dpi = job.white_choke_amount_px_at_300dpi;
  c.requested_strategy = default_white_choke_strategy();
  c.strategy = white_choke_strategy_from_env(false, environment.white_choke_strategy);
  if (alg == WhiteChokeAlgorithm::adaptive) {
    c.mode = WhiteChokeMode::adaptive;
  } else if (alg == WhiteChokeAlgorithm::hybrid) {
    c.mode = WhiteChokeMode::hybrid;
  } else {
    c.mode = WhiteChokeMode::production;
  }
  // The adaptive and hybrid rules run in the RIP and read the job's adaptive fields.
  const bool rip_choke_active = c.mode != WhiteChokeMode::production;
  // Clamped in 64 bits before the conversion, so a negative value becomes 1 and not a huge
  // unsigned number: 0 gives 1 and 40 gives 16. Outside the adaptive rule the field stays at 1.
  c.min_width_dots = c.mode == WhiteChokeMode::adaptive
                         ? static_cast<std::uint32_t>(std::clamp<std::int64_t>(
                               job.white_choke_adaptive_min_width_dots, 1, 16))
                         : 1;
  c.source_radius_px = scale_px_at_300dpi(config.src_dpi, c.white_choke_amount_px_at_300dpi);
  c.light_protection =
      c.uses_alpha && rip_choke_active && job.white_choke_adaptive_protect_light_enabled;
  // The threshold only takes part under the adaptive and hybrid rules; otherwise it is what the
  // log line and the drop-map cache key have always shown (85 for a value that is not finite).
  const float t = job.white_choke_adaptive_lightness_threshold;
  if (rip_choke_active) {
    // NaN is replaced first because std::clamp would hand it back. Infinities end at 0 or 100
    // here, unlike in the branch below.
    c.lightness_threshold = std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 100.0f);
  } else {
    c.lightness_threshold = std::isfinite(t) ? std::clamp(t, 0.0f, 100.0f) : 85.0f;
  }
  // The domain decides where the choke is applied. device_choke and source_choke need opposite
  // values of it, so at most one of them is set and the white is not choked twice.
  c.device_domain = rip_choke_active || c.strategy == WhiteChokeStrategy::production;
  c.device_choke = c.enabled && c.device_domain && c.white_choke_amount_px_at_300dpi > 0.0f;
  c.source_choke = c.enabled && !c.device_domain;
  // Occupancy is also needed without a choke as soon as colour is resampled in a mode other than
  // hard.
  c.needs_occupancy = c.device_choke || job.color_resampling_mode != ResamplingMode::hard;
  c.hybrid = c.mode == WhiteChokeMode::hybrid;
  // Comes last because it reads enabled, the mode, the amount and the source radius from the plan
  // built above.
  c.canvas_pad_in = white_choke_canvas_pad_in(c, config.src_dpi);
  return c;
}

// Converts the choke radius to inches: 6 source pixels at 600 dpi give 0.01. The domain plays no
// part, so a device-side choke gets the pad too, and only the hybrid rule goes without. An amount
// of zero, below zero or NaN gives no pad.
float white_choke_canvas_pad_in(const WhiteChokePlan& choke, std::uint32_t src_dpi) {
  if (!choke.enabled || !(choke.white_choke_amount_px_at_300dpi > 0.0f) || src_dpi == 0 ||
      choke.mode == WhiteChokeMode::hybrid) {
    return 0.0f;
  }
  const std::uint32_t r = choke_radius_px(choke.source_radius_px);
  return r != 0 ? static_cast<float>(r) / static_cast<float>(src_dpi) : 0.0f;
}

// Each step reads the results of those before it: the choke's pad enters the canvas, the canvas
// enters the thread choice, and all of them enter the memory check. Changing the order would plan
// from default values.
SheetPlan plan_sheet(const Sheet& sheet, const std::string& output_path,
                     const StreamRipConfig& config, const RipSettings& settings,
                     const RipRunEnvironment& environment) {
  const JobSettings& job = config.job;
  SheetPlan plan;
  plan.output = plan_output(config, output_path);
  plan.choke = plan_white_choke(config, environment);
  plan.geometry = plan_geometry(sheet, config, settings, plan.output, plan.choke);
  plan.parallelism = plan_parallelism(config, plan.geometry, environment);
  // Resampling and the adaptive choke both look at rows beyond the strip. The larger need covers
  // the smaller, so the maximum is enough and the two are not added.
  plan.choke.halo_rows =
      std::max(resampling_halo_rows(config.src_dpi, plan.output.mode, job.color_resampling_mode,
                                    job.white_resampling_mode),
               adaptive_choke_halo_rows(config.src_dpi, plan.output.mode, plan.choke.mode,
                                        plan.choke.white_choke_amount_px_at_300dpi,
                                        plan.choke.min_width_dots, plan.choke.device_choke));
  plan.icc = job.icc;
  plan.annotations = settings.sheet_annotations.item_labels_enabled ||
                     settings.sheet_annotations.sheet_label_enabled;
  plan.print_locked = job.screening_phase_policy == ScreeningPhasePolicy::PrintLocked;
  plan.diagnostics.profile = environment.profile_enabled();
  plan.diagnostics.profile_jsonl = environment.profile_jsonl;
  plan.diagnostics.stage_hash_json = environment.stage_hash_json;
  plan.diagnostics.refused = environment.refused_overrides;

  // Needs the finished plan, since channels, occupancy and parallelism all change the estimate.
  // Streaming sheets skip it because they do not hold the whole canvas.
  if (!plan.geometry.streaming) check_full_buffer_memory_cap(full_buffer_estimate_input(plan, job));
  return plan;
}

// Writes the plan at debug level and changes nothing. It expects a plan that passed plan_sheet, as
// the physical size is found by dividing by src_dpi.
void log_sheet_plan(const SheetPlan& plan, const JobSettings& job, const std::string& output_path) {
  const WhiteChokePlan& wc = plan.choke;
  const SheetGeometry& g = plan.geometry;
  // Indexed by the bool flags below, where false converts to 0 and true to 1, so the order of the
  // two words matters.
  const char* b[] = {"false", "true"};
  Logger::debug("White choke: enabled=", b[wc.enabled],
                ", generation_mode=", white_generation_mode_token(job.white_generation_mode),
                ", strategy=", white_choke_strategy_name(wc.strategy),
                ", rip_algorithm=", white_choke_mode_name(wc.mode),
                ", requested_strategy=", white_choke_strategy_name(wc.requested_strategy),
                ", debug_env_override=false, amount_px@300=", wc.white_choke_amount_px_at_300dpi,
                ", runtime_radius_px=", wc.source_radius_px, ", min_width_dots=", wc.min_width_dots,
                ", light_protection=", b[wc.light_protection],
                ", lightness_threshold=", wc.lightness_threshold, ", insertion_stage=",
                wc.device_domain ? "rip_pre_threshold_device_domain" : "source_grid_pre_rip");
  Logger::debug("Resampling: color=", resampling_mode_name(job.color_resampling_mode),
                ", color_linear_light=", b[job.color_resampling_linear_light],
                ", white=", resampling_mode_name(job.white_resampling_mode));
  Logger::debug("source-driven layout dpi selected: ", g.src_dpi);
  Logger::debug("Output channels: slots=", plan.output.slots.size(),
                ", rip_channels=", plan.output.channels.size());
  if (wc.canvas_pad_in > 0.0f)
    Logger::debug("StreamRip: white choke canvas pad applied: ", wc.canvas_pad_in, " in");
  Logger::debug("StreamRip: ", g.src_width, "x", g.src_height, " px @ ", g.src_dpi, " dpi   ",
                output_path);
  // The physical size is worked back from the rounded source pixels, so it can differ slightly
  // from the planned inches: 6001 pixels at 600 dpi show as 10.0017 in.
  Logger::debug(
      "StreamRip: physical ", static_cast<float>(g.src_width) / static_cast<float>(g.src_dpi), "x",
      static_cast<float>(g.src_height) / static_cast<float>(g.src_dpi), " in -> dev ", g.dev_width,
      "x", g.dev_height, " @ ", g.x_dpi, "x", g.y_dpi, " dpi, ", plan.output.mode.passes, "pass");
  Logger::debug("StreamRip: ", g.strip_count, " strips x ", plan.parallelism.strip_h_px, " px");
}

}  // namespace ryn
