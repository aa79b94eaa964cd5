#pragma once

// Job encoding: the plan of one Direct Print job. The planner joins the selected profile, the live
// PrintExp graph, the operator's setting values and the ready file's header into a read-only
// description of the passes; the command builders (job_commands.h) and the pass encoder
// (job_pass_encoder.h) take everything they need from it. Planning fails closed: the first
// inconsistency ends it with one English sentence and no plan.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "directprint/config/job_live_mapping.h"
#include "directprint/config/job_pass_schedule.h"
#include "directprint/config/live_graph.h"
#include "directprint/profile/direct_print_profile.h"
#include "directprint/profile/setting_values.h"
#include "rip/engine/eclosion.h"
#include "rip/pipeline/printer_file_readback.h"

namespace ryn::direct_print {

// The geometry of the print in file units, millimetres and wire values.
struct DirectPrintRasterGeometry {
  std::uint32_t file_row_bytes = 0;
  // Blank bytes after each file row that make the row fill the aligned output plane exactly.
  std::uint32_t row_pad_bytes = 0;
  std::uint32_t source_row_bytes() const { return file_row_bytes + row_pad_bytes; }
  // The row's units on the output plane: the source row, or with the ColorBar its even length and
  // the strips and gaps on its sides.
  std::uint32_t row_units = 0;
  // The same units of the file row before the blank padding: the dot lattice of the ImgLoader rows
  // is taken of these, so the padding never changes which pixels a pass fires.
  std::uint32_t file_row_units = 0;
  std::int32_t output_window = 0;
  std::int32_t fire_window = 0;
  std::int32_t source_row_origin = 0;
  std::int32_t origin_probe_passes = 0;
  std::uint32_t first_row = 0;
  std::uint32_t row_count = 0;
  double width_mm = 0.0;
  double height_mm = 0.0;
  double total_feed_mm = 0.0;
  std::int32_t fire_dpi = 0;
  std::int64_t job_start_x_margin = 0;
  bool colorbar_enabled = false;
  std::int32_t colorbar_position = 0;
  std::int32_t colorbar_deepness = 0;
  std::int32_t wetting_group_count = 0;
  std::int32_t passdataproc_rows = 0;
  std::int32_t colorbar_width_px = 0;
  std::int32_t colorbar_strip_bytes = 0;
  std::int32_t colorbar_stride = 0;
  std::int32_t colorbar_distance_px = 0;
  std::int32_t colorbar_gap_bytes = 0;
};

struct DirectPrintPass {
  std::uint32_t pass_index = 0;
  std::int32_t direction = 0;
  std::uint32_t fire_len = 0;     // pixels fired per row
  std::uint32_t payload_len = 0;  // bytes of the pass raster
  std::int64_t fire_start = 0;
  std::int64_t left_pos = 0;
  std::int64_t right_pos = 0;
};

// The output plane and the source fire window of a row, in bytes.
struct PlaneWindows {
  std::int32_t output = 0;
  std::int64_t fire = 0;
};

// The sentences a caller refuses a source fire window off the profile lattice with.
struct PlaneWindowRefusals {
  const char* lattice;            // no lattice, or the window off its residue
  const char* lattice_guard;      // the guard a window on the lattice takes leaves the plane
  const char* fire_below_output;  // the fire window smaller than the output plane
};

// The output plane of a row of `row_units` bytes and `extent` bytes of X offsets, and its source
// fire window over `source_window` bytes, each rounded up to the plane alignment within the
// profile's plane limit; the fire window on the profile's lattice, with its guard where the
// rounding lands on the lattice modulus. The first refusal's sentence otherwise.
ConfigResult<PlaneWindows> plane_windows(const DirectPrintEncoderParameters& encoder, std::int64_t row_units,
                                         std::int64_t extent, std::int64_t source_window,
                                         const PlaneWindowRefusals& refusals);

// One HardDataFill provider (one output channel); every field -1 until filled.
struct HardDataFillProvider {
  std::int32_t output_channel = -1;
  std::int32_t channel_in_head = -1;
  std::int32_t provider_index = -1;
  bool reversal = false;
  std::array<std::int32_t, 2> x_offset{-1, -1};  // per direction, pixels
};

// The sentences a caller refuses a HardDataFill provider graph with, one per fault.
struct HardDataFillProviderRefusals {
  const char* graph_invalid;           // a channel's slot, head, channel or grid cell out of range
  const char* order_invalid;           // two channels on one slot
  const char* output_channel_invalid;  // two channels on one output channel
  const char* no_x_offset;             // the graph places a channel in no X position
  const char* invalid_x_offset;        // an X position outside [0, 2^31 - 1]
  const char* gap;                     // a slot or output channel that no channel fills
};

struct HardDataFillProviders {
  std::vector<HardDataFillProvider> providers;  // in slot order
  double largest_x_offset = 0.0;
};

// The HardDataFill providers of the graph's `count` output channels (heads x channels per head,
// one physical channel each): one per output channel, in slot order, with its X offset in each
// direction. The first fault ends the binding with the caller's sentence for it.
ConfigResult<HardDataFillProviders> bind_harddata_fill_providers(const LivePrintExpGraph& graph, std::int64_t count,
                                                                 const HardDataFillProviderRefusals& refusals);

// One physical channel fed by a mapper in one direction.
struct DirectPrintRoute {
  std::int32_t output_channel = -1;
  std::int32_t direction = -1;  // the direction in which this channel's rows run reversed
  std::int32_t logical_group = -1;
  std::int32_t wetting_group = -1;
  std::int32_t x_ins = -1;
  std::int32_t drop_code_map = -1;
  std::int32_t y_registration = 0;
  std::int32_t phase = 0;
};

// One source cohort: the physical channels fed from one ready-file slot within a logical group.
struct DirectPrintSourceMapper {
  std::int32_t source_slot = -1;
  std::int32_t head = -1;
  std::int32_t channel = -1;
  std::int32_t lane_row_offset = 0;
  std::array<std::int32_t, 2> y_registration{};
  std::array<std::int32_t, 2> phase{};
  std::array<std::vector<DirectPrintRoute>, 2> routes;
};

struct DirectPrintJobPlan {
  std::shared_ptr<const DirectPrintProfile> profile;
  std::unique_ptr<DirectPrintReadyFile> ready_file;
  LivePrintExpGraph graph;  // the live graph the plan was made for (motion and nozzle checks)
  DirectPrintEncoderParameters encoder;
  DirectPrintSettingValues settings;  // resolved against `profile`
  DirectPrintRasterGeometry geometry;
  ryn::EclosionSettings eclosion;
  ryn::EclosionMask eclosion_mask;
  ryn::EclosionPhase eclosion_phase;
  PassScheduleValues schedule;  // the schedule values in force (the feathering ones when it is on)
  std::vector<std::uint8_t> colorbar_halftone;  // row stride geometry.colorbar_stride; empty when off
  std::vector<DirectPrintPass> passes;
  std::int64_t print_speed_wire = 0;
  std::int64_t print_direction_wire = 0;
  std::int32_t first_pass_direction = 0;
  bool alternating = false;
  std::vector<HardDataFillProvider> providers;  // index = HardDataFill provider index
  std::vector<DirectPrintSourceMapper> mappers;
  std::uint32_t first_row = 0;
  std::uint32_t row_count = 0;
  std::uint32_t data_row_bytes = 0;
  std::uint32_t output_row_bytes = 0;
  std::int32_t output_channel_count = 0;
  std::int32_t channels_per_head = 0;
  std::int32_t harddata_algorithm = 0;
  std::int32_t pixels_per_byte = 0;  // 8 / the ready file's bit depth
};

// The fraction (top, bottom) of the image height, measured from its top, that is printed.
struct DirectPrintRegion {
  double top = 0.0;
  double bottom = 1.0;
};

// The profile's ready_file section as the ready-file reader takes it.
ReadyFileRules ready_file_rules(const DirectPrintReadyFileSpec& spec);

// The schedule values in force: the encoder parameters' own when feathering is off, else the
// feathering settings' (advance = step rows, swath = covered rows, source advance, adjust period
// and rows, guard = feather span rows, tail = planned passes; no phase offset).
PassScheduleValues schedule_values(const DirectPrintEncoderParameters& encoder, const ryn::EclosionSettings& eclosion);

// `graph` may be null (the print path); then `config_read_payload` (the configuration read reply's
// payload) must be present and the graph is parsed for the ready file's resolution.
ConfigResult<std::unique_ptr<DirectPrintJobPlan>> plan_direct_print_job(
    std::shared_ptr<const DirectPrintProfile> profile, const std::filesystem::path& ready_file,
    const std::map<std::string, std::string>& stored_settings, const LivePrintExpGraph* graph,
    std::optional<DirectPrintRegion> region, std::optional<std::span<const std::uint8_t>> config_read_payload);

// Appends passes up to `count` with their motion, each checked against the printable X zone.
std::optional<std::string> build_job_passes(DirectPrintJobPlan& plan, std::int64_t count);

// The source row origin of the probed passes and, with feathering on, the tail passes that
// saturate the schedule (both stored in the plan).
std::optional<std::string> plan_source_origin_and_tail(DirectPrintJobPlan& plan);

}  // namespace ryn::direct_print
