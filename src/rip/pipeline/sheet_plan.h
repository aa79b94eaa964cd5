#pragma once

// The plan of one sheet RIP: everything the stages need to know about a sheet, resolved once,
// before any pixel work, by one pure function of the sheet, the run configuration, the
// application settings and the run's environment. The compositor, the engine and the writer
// are built from their part of it; nothing downstream re-derives a size, a mode, a choke
// decision or a thread count.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nesting/sheet_layout.h"
#include "rip/engine/choke_context.h"
#include "rip/engine/white_choke_strategy.h"
#include "rip/pipeline/hoson_writer.h"
#include "rip/pipeline/stream_rip_config.h"
#include "rip/pipeline/strip_compositor.h"
#include "settings/device_catalog.h"
#include "settings/icc_settings.h"
#include "settings/output_channel.h"
#include "settings/rip_performance_environment.h"
#include "settings/rip_performance_parallelism.h"
#include "settings/rip_settings.h"

namespace ryn {

// The sheet as ripped and its sizes; the one place inches become pixels.
struct SheetGeometry {
  Sheet sheet;  // items aligned, moved by the choke canvas pad, labels laid out
  float width_in = 0.0f;  // the canvas: the sheet width (or the content) plus the choke pads
  float sheet_width_in = 0.0f;  // the configured sheet width; the labels are laid out in it
  float height_in = 0.0f;
  std::uint32_t src_dpi = 300;
  std::uint32_t x_dpi = 0;
  std::uint32_t y_dpi = 0;
  std::uint32_t src_width = 0;  // composition canvas, source pixels
  std::uint32_t src_height = 0;
  std::uint32_t dev_width = 0;  // printer file, device pixels
  std::uint32_t dev_height = 0;
  std::uint64_t strip_count = 0;
  bool streaming = false;  // device rows at least the composition rows: strip by strip
};

// The white choke of the sheet, decided once: the part the engine applies (the base record) and
// what the plan itself and the compositor read. The amount has one name per unit:
// white_choke_amount_px_at_300dpi (as the job states it), source_radius_px (at the composition
// resolution) and canvas_pad_in (the pad it needs on each side of the canvas).
struct WhiteChokePlan : WhiteChokeDecision {
  bool uses_alpha = false;  // the white is generated from alpha
  bool enabled = false;     // uses_alpha and the job's switch
  WhiteChokeStrategy requested_strategy = WhiteChokeStrategy::production;
  WhiteChokeStrategy strategy = WhiteChokeStrategy::production;
  float source_radius_px = 0.0f;
  float canvas_pad_in = 0.0f;
  bool device_domain = true;  // applied before thresholding in the device grid
  bool source_choke = false;  // enabled, on the composition grid
  bool needs_occupancy = false;
  bool hybrid = false;
  std::uint32_t halo_rows = 0;  // source rows a streaming strip reads beyond its own

  bool operator==(const WhiteChokePlan&) const = default;
};

// What is written: the resolution the RIP screens at, the mode and slots the file records,
// the channels ripped and the file's extension.
struct SheetOutputLayout {
  PrintMode mode;  // resolution and passes of the RIP
  DeviceSelection device;
  PrintMode device_mode;   // the mode mapped to the device, as the file header records it
  OutputChannelMap slots;  // the job's effective channel map: the file's slots
  std::vector<std::uint32_t> channels;  // ripped channel ids in plane order
  std::string extension;                // with its dot

  bool operator==(const SheetOutputLayout&) const = default;
};

struct SheetParallelism {
  std::uint32_t strip_h_px = 1024;
  std::uint32_t pipeline_depth = 3;
  bool parallel_channels = false;
  std::uint32_t channel_threads = 1;  // size of the channel pool when parallel_channels
  RowThreadPolicy rows;
  ComposeParallelism compose;
  WriterParallelism writer;

  bool operator==(const SheetParallelism&) const = default;
};

struct SheetDiagnosticsPlan {
  bool profile = false;
  std::optional<std::string> profile_jsonl;
  std::optional<std::string> stage_hash_json;
  RipRefusedOutputOverrides refused;

  bool operator==(const SheetDiagnosticsPlan&) const = default;
};

struct SheetPlan {
  SheetGeometry geometry;
  WhiteChokePlan choke;
  SheetOutputLayout output;
  SheetParallelism parallelism;
  SheetDiagnosticsPlan diagnostics;
  IccSettings icc;  // the section the compositor converts with
  bool annotations = false;
  bool print_locked = false;
};

// Resolves the plan of `sheet` for the printer file at `output_path`. Pure: reads neither the
// environment nor the file system. Throws std::invalid_argument or std::runtime_error with the
// sheet RIP's messages for a configuration or a sheet that cannot be ripped.
SheetPlan plan_sheet(const Sheet& sheet, const std::string& output_path,
                     const StreamRipConfig& config, const RipSettings& settings,
                     const RipRunEnvironment& environment);

// The bytes the white choke of a planned streaming sheet holds for each device pixel of a strip:
// its context's planes (choke_context_pixel_bytes) and the channel planes its rule screens whole.
// 0 without a device-domain choke.
std::uint64_t choke_strip_bytes_per_device_pixel(const SheetPlan& plan);

// What the RIP of a planned sheet holds at once, about: a streaming sheet's strips in flight with
// its choke's own working set (strip_working_set_bytes), a full-buffer sheet's estimate
// (estimate_full_buffer_bytes), for the job it was planned for.
std::uint64_t estimate_sheet_rip_bytes(const SheetPlan& plan, const JobSettings& job);

// What the sheets ripped side by side may hold together: 1.5 GiB of the 2 GiB that the program
// with its PDF render workers stays within; the rest is the window's with its previews, the
// sources' and the render workers'.
inline constexpr std::uint64_t kSheetsAtOnceMemoryBytes = std::uint64_t{1536} << 20;

// How many sheets of a run of `sheet_count` sheets are ripped side by side: the count of the
// performance settings and the environment, then no more than fit in kSheetsAtOnceMemoryBytes
// when each holds `sheet_rip_bytes` (the largest sheet's estimate_sheet_rip_bytes; 0 limits
// nothing). At least 1: a sheet larger than the allowance is ripped alone.
std::uint32_t plan_sheet_threads(std::size_t sheet_count, const RipPerformanceSettings& settings,
                                 const RipRunEnvironment& environment,
                                 std::uint64_t sheet_rip_bytes = 0);

// The sheets of a run ripped side by side: plan_sheet_threads with the largest estimate of the
// sheets as planned for their printer files (`paths`, one a sheet) in the run's configuration and
// environment. A sheet that cannot be planned counts nothing (its own RIP refuses it); a count
// that the memory lowers is said in the log.
std::uint32_t plan_layout_sheet_threads(const std::vector<Sheet>& sheets,
                                        const std::vector<std::string>& paths,
                                        const StreamRipConfig& config, const RipSettings& settings);

// The white choke decisions of a run configuration (the plan's choke record without the halo).
WhiteChokePlan plan_white_choke(const StreamRipConfig& config,
                                const RipRunEnvironment& environment);

// Canvas pad on each side for the choke radius at the composition resolution: the radius in
// whole source pixels, in inches; 0 without a choke and for the hybrid choke.
float white_choke_canvas_pad_in(const WhiteChokePlan& choke, std::uint32_t src_dpi);

// The debug lines describing a plan, in the order the sheet RIP has always logged them.
void log_sheet_plan(const SheetPlan& plan, const JobSettings& job, const std::string& output_path);

}  // namespace ryn
