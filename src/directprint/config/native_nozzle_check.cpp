/*
 * Draws a nozzle test pattern as two raster planes and plans the carriage motion for both passes.
 * print_native_nozzle_check drives the work: it takes the configuration blob out of the reply,
 * finds the nozzle graph in it and compares that graph with the profile. It then has a comb
 * template and text masks mapped to payload bytes by map_reusable_nozzle_raster. Templates hold
 * one byte per dot, and text payloads are merged into a plane that already has its final size, so
 * the comb must be mapped before any text. The first failing check ends the run with its text in
 * the caller's error string.
 */
#include "directprint/config/native_nozzle_check.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <exception>
#include <limits>

#include "directprint/config/job_motion.h"
#include "rip/pipeline/label_text.h"

namespace ryn::direct_print {

namespace {

// The profile must carry exactly this string. Any other value is refused before the reply is read,
// so a profile meant for another drawing method is not drawn with this one.
constexpr const char* kAlgorithm = "printexp-adjustmgr-wf5113-two-head-nozzle-v1";

// Stores the text and yields the empty result, so that a failing check is a single return
// statement.
std::optional<NativeNozzleRaster> refuse(std::string& error, std::string text) {
  error = std::move(text);
  return std::nullopt;
}

// A template request on the native plane: the fixed plane of the captured passes, the normal mapper.
ReusableNozzleRequest native_request(const DirectPrintProfile& profile, std::uint32_t width_dots, std::uint32_t template_width,
                                     std::uint32_t rows) {
  const DirectPrintNativeNozzleRaster& native = profile.nozzle_check.native_raster;
  ReusableNozzleRequest q;
  // Reads the first pass, so the profile must have at least one. The full render has already
  // required two passes with equal directions, which is why one direction can stand for both.
  q.direction = static_cast<std::uint32_t>(profile.nozzle_check.passes.front().direction);
  q.output_width_px = width_dots;
  q.template_width_px = template_width;
  q.template_rows = static_cast<std::int32_t>(rows);
  q.fixed_plane_bytes = static_cast<std::uint32_t>(native.raster_plane_bytes);
  q.use_fixed_plane = true;
  // Row-major and blank. The cast to size_t comes before the multiplication so that the product is
  // not computed in 32 bits.
  q.template_values.assign(static_cast<std::size_t>(rows) * template_width, 0);
  return q;
}

}  // namespace

const DirectPrintReusableNozzleChannel* find_reusable_nozzle_channel(const DirectPrintProfile& profile,
                                                                     const DirectPrintNativeNozzleChannel& channel) {
  // Linear search; when an id occurs twice, the first entry wins. The pointer refers into the
  // profile and is valid only as long as that channel list is.
  for (const DirectPrintReusableNozzleChannel& c : profile.nozzle_check.reusable_diagnostic.channels)
    if (c.physical_channel_id == channel.physical_channel_id) return &c;
  return nullptr;
}

ReusableNozzleLane make_nozzle_template_channel(const DirectPrintReusableNozzleChannel& channel, std::int64_t source_origin_x,
                                                bool reverse) {
  ReusableNozzleLane lane;
  lane.head = -1;
  lane.channel = -1;
  lane.name = channel.mapper;
  lane.lane_index = static_cast<std::uint32_t>(channel.mapper_index);
  lane.member = channel.routed_parity_by_direction;
  // The horizontal position travels in the lane and not in the template, so one template can be
  // placed at a different origin for each channel.
  lane.x_offset = source_origin_x;
  lane.band_start = channel.first_nozzle;
  lane.rows = channel.nozzle_count;
  lane.reversed = reverse;
  for (std::int32_t n : channel.hard_disabled_nozzles) lane.hard_safety_rows.push_back(static_cast<std::uint32_t>(n));
  // Slot 0 is fixed at 0; the profile's small, middle and large codes follow in that order.
  lane.drop_codes = {0, channel.drop_codes.small, channel.drop_codes.middle, channel.drop_codes.large};
  return lane;
}

std::optional<std::vector<std::uint8_t>> build_native_nozzle_comb(const DirectPrintNativeNozzleRaster& native, std::uint32_t rows,
                                                                  std::uint32_t& width, std::string& error) {
  // The modulus is a divisor further down, so it must be at least 1. A negative dash length would
  // reverse the fill range, and a negative stride would put dashes before the start of the row.
  if (native.comb_group_modulus < 1 || native.comb_dash_length_dots < 0 || native.comb_group_stride_dots < 0) {
    error = "The native nozzle template is empty.";
    return std::nullopt;
  }
  std::int64_t comb = 0;
  for (std::int64_t i = 0; i < native.comb_group_modulus; ++i) {
    // Each group's dash end is measured to find the width the template needs. With modulus 4,
    // stride 10 and dash length 8 the ends are 8, 18, 28 and 38, so the comb is 38 dots wide
    // before the bars are considered.
    const std::int64_t end = i * native.comb_group_stride_dots + native.comb_dash_length_dots;
    if (end > 2147483647) {
      error = "The native nozzle comb exceeds the host geometry domain.";
      return std::nullopt;
    }
    comb = std::max(comb, end);
  }
  // A bar may reach past the last dash. Widening the template here is what keeps the bar fills
  // below inside their row.
  for (const DirectPrintNozzleInterval& bar : native.control_intervals) comb = std::max<std::int64_t>(comb, bar.end_dots);
  // Reached when the dash length and the group offsets are all zero and no bar ends beyond dot 0.
  if (comb <= 0) {
    error = "The native nozzle template is empty.";
    return std::nullopt;
  }
  // The caller's width is written only once the geometry has passed, so a refusal leaves it
  // untouched.
  width = static_cast<std::uint32_t>(comb);
  std::vector<std::uint8_t> plane(static_cast<std::size_t>(rows) * width, 0);
  for (std::uint32_t r = 0; r < rows; ++r) {
    std::uint8_t* row = plane.data() + static_cast<std::size_t>(r) * width;
    // Rows cycle through the groups. With modulus 4, stride 10 and length 8, row 6 is in group 2
    // and fires dots 20 to 27.
    const std::int64_t dash = static_cast<std::int64_t>(r % static_cast<std::uint32_t>(native.comb_group_modulus)) *
                              native.comb_group_stride_dots;
    std::fill(row + dash, row + dash + native.comb_dash_length_dots, native.semantic_level);
    // Bars that are empty, reversed or start before dot 0 are skipped. Bars and dashes use the
    // same level, so it does not matter where they overlap.
    for (const DirectPrintNozzleInterval& bar : native.control_intervals)
      if (bar.begin_dots >= 0 && bar.begin_dots < bar.end_dots) std::fill(row + bar.begin_dots, row + bar.end_dots, native.semantic_level);
  }
  return plane;
}

// The text becomes a mask, the mask is copied into a template as wide as the mask and as high as
// the whole nozzle column, and the mapper shifts it to x. The target is touched only in the last
// loop, after every check has passed.
bool render_native_nozzle_text(const DirectPrintProfile& profile, const LivePrintExpGraph& graph,
                               const DirectPrintNativeNozzleRaster& native, const DirectPrintNativeNozzleChannel& channel,
                               std::uint32_t width_dots, std::uint32_t rows, const std::string& text, std::int64_t x,
                               std::int64_t y, bool is_header, bool mirror, std::vector<std::uint8_t>& target,
                               std::string& error) {
  const DirectPrintReusableNozzleChannel* reusable = find_reusable_nozzle_channel(profile, channel);
  if (reusable == nullptr) {
    error = "Native nozzle text references an unknown physical channel.";
    return false;
  }
  const DirectPrintNativeRasterHeader& h = native.header;
  const std::int64_t width = width_dots, height = rows;
  // Largest mask width the rasterizer may use. A header gets its box, capped at the graph width; a
  // label gets the room to its right, so x = 100 in a 1000-dot graph leaves 900. A label starting
  // at or beyond the right edge gets 0.
  std::int64_t max_w = 0;
  if (is_header)
    max_w = std::min<std::int64_t>(width, std::max(h.max_width_dots, 0));
  else if (std::max<std::int64_t>(x, 0) < width)
    max_w = width - std::max<std::int64_t>(x, 0);
  // The height is limited by both the box and the rows below y. With 400 rows and a box of 50, y =
  // 20 allows 50 and y = 380 allows 20; a y outside the graph allows 0.
  const std::int64_t max_h = (y >= 0 && y < height) ? std::min<std::int64_t>(height - y, std::max(h.max_height_dots, 0)) : 0;

  LabelMask mask;
  // The rasterizer can throw. The exception is turned into an error text here so that failures
  // reach the caller in one form.
  try {
    mask = render_label_mask(text, h.font_family, h.font_px, static_cast<std::uint32_t>(max_w), static_cast<std::uint32_t>(max_h),
                             false, false, false);
  } catch (const std::exception& e) {
    error = std::string("Native nozzle text rasterization failed: ") + e.what();
    return false;
  }
  // The copy loop indexes coverage by the mask's width and height without further checks, so the
  // buffer must have exactly that size.
  if (mask.width == 0 || mask.height == 0 ||
      mask.coverage.size() != static_cast<std::uint64_t>(mask.width) * static_cast<std::uint64_t>(mask.height)) {
    error = "Native nozzle text rasterizer returned an empty mask.";
    return false;
  }
  // A header can be placed only now that the width of its mask is known, and the x passed in is
  // overwritten. In a 1000-dot graph with a margin of 20, a 300-dot mask starts at 680.
  if (is_header) {
    x = width - h.right_margin_dots - static_cast<std::int64_t>(mask.width);
    if (x < std::numeric_limits<std::int32_t>::min() || x > std::numeric_limits<std::int32_t>::max()) {
      error = "Native nozzle header alignment exceeds the host domain.";
      return false;
    }
  }
  // The mask must fit completely; text is refused, not clipped. This also keeps the row index y +
  // i inside the template below.
  if (x < 0 || y < 0 || x + mask.width > width || y + mask.height > height) {
    error = "Native nozzle text lies outside the live BSFX graph.";
    return false;
  }

  ReusableNozzleRequest q = native_request(profile, width_dots, mask.width, rows);
  for (std::uint32_t i = 0; i < mask.height; ++i)
    for (std::uint32_t j = 0; j < mask.width; ++j) {
      // Mirroring swaps columns within the mask and leaves x alone: in a mask 5 dots wide, column
      // 0 reads column 4.
      const std::uint32_t from = mirror ? mask.width - 1 - j : j;
      // Any non-zero coverage fires at the full semantic level, so soft glyph edges do not become
      // smaller drops.
      if (mask.coverage[static_cast<std::size_t>(i) * mask.width + from] != 0)
        q.template_values[static_cast<std::size_t>(y + i) * mask.width + j] = native.semantic_level;
    }
  q.lanes.push_back(make_nozzle_template_channel(*reusable, x, channel.reverse_comb_order));
  const ReusableNozzleRaster mapped = map_reusable_nozzle_raster(profile, q, graph);
  // An empty payload counts as a failure even when the mapper gives no error text, and then gets a
  // text of its own.
  if (!mapped.error.empty() || mapped.payload.empty()) {
    error = mapped.error.empty() ? "Native nozzle text payload geometry changed unexpectedly." : mapped.error;
    return false;
  }
  // The merge below walks both buffers with one index, so their sizes must be equal.
  if (mapped.payload.size() != target.size()) {
    error = "Native nozzle text payload geometry changed unexpectedly.";
    return false;
  }
  // Merging with OR keeps what is already in the plane, which lets several labels share it with
  // the comb.
  for (std::size_t k = 0; k < target.size(); ++k) target[k] |= mapped.payload[k];
  return true;
}

// Order matters: the graph is proven against the profile before anything is drawn, the comb raster
// fixes the plane size used for the title, and motion is planned only after both planes are
// complete.
std::optional<NativeNozzleRaster> print_native_nozzle_check(const DirectPrintProfile& profile,
                                                            const DirectPrintSettingValues& settings,
                                                            const LivePrintExpGraph& graph,
                                                            std::span<const std::uint8_t> config_reply,
                                                            const std::string& timestamp, std::string& error) {
  const DirectPrintNozzleCheck& check = profile.nozzle_check;
  const DirectPrintNativeNozzleRaster& native = check.native_raster;
  if (native.algorithm != kAlgorithm) return refuse(error, "The selected profile has no supported native PrintExp nozzle raster algorithm.");
  if (timestamp.empty() || check.passes.size() != 2)
    return refuse(error, "The native PrintExp nozzle raster requires a timestamp and exactly two captured passes.");
  if (check.passes[0].direction != check.passes[1].direction)
    return refuse(error, "The native PrintExp nozzle raster passes do not share one proven direction.");

  const std::optional<std::vector<std::uint8_t>> blob = extract_live_configuration_blob(profile, config_reply, error);
  // The callee has already written the error text, so it is passed on unchanged; the same holds
  // for the graph search and the comb.
  if (!blob) return std::nullopt;
  const NativeNozzleGraph g = find_native_nozzle_graph(native, *blob, error);
  if (!g.ok) return std::nullopt;

  const std::int64_t out_dpi = profile.ready_file.required_x_dpi;
  // Only whole scale factors are accepted: 600 over 300 gives 2, while 600 over 400 is refused.
  // Zero output DPI needs its own test because 0 leaves no remainder.
  if (out_dpi == 0 || native.graph_source_dpi <= 0 || out_dpi % native.graph_source_dpi != 0)
    return refuse(error, "The live native nozzle graph cannot be scaled exactly to the selected output DPI.");
  const double width_exact = static_cast<double>(out_dpi / native.graph_source_dpi) * g.width_units;
  // The cast below is defined only for a value that fits in 32 bits, and a fractional width would
  // lose part of a dot, so both are ruled out first.
  if (!std::isfinite(width_exact) || width_exact <= 0.0 || width_exact != std::floor(width_exact) || width_exact > 4294967295.0)
    return refuse(error, "The live native nozzle graph width is not an exact output-dot width.");
  const std::uint32_t width_dots = static_cast<std::uint32_t>(width_exact);
  // Four dots share one byte, rounded up: 1001 dots need 251 bytes. A negative plane size is
  // raised to 0 so that it does not turn into a huge unsigned limit.
  if ((static_cast<std::uint64_t>(width_dots) + 3) / 4 > static_cast<std::uint64_t>(std::max(native.raster_plane_bytes, 0)))
    return refuse(error, "The live native nozzle graph width exceeds the captured raster plane.");
  const auto& reusable_channels = check.reusable_diagnostic.channels;
  // The emptiness test must precede front(). The live row count is compared with the nozzle count
  // of the first reusable channel.
  if (g.height_rows > 2147483647u || reusable_channels.empty() ||
      static_cast<std::int64_t>(g.height_rows) != reusable_channels.front().nozzle_count)
    return refuse(error, "The live native nozzle graph height differs from the physical nozzle profile.");
  const std::uint32_t rows = g.height_rows;

  for (const DirectPrintNativeNozzleChannel& c : native.channels) {
    const auto child = std::find_if(g.channels.begin(), g.channels.end(), [&](const NativeNozzleGraphChannel& n) {
      return n.physical_head == c.physical_head && n.physical_channel == c.physical_channel;
    });
    // The allowed difference is 2^-21 of the larger position, and never less than 2^-21 itself; at
    // 1000 units that is about 0.0005. Live positions are stored as 32-bit floats, so exact
    // equality would be too strict. A channel that was not found contributes 0 and is not
    // dereferenced.
    const double tolerance =
        std::ldexp(1.0, -21) * std::max({1.0, std::fabs(c.graph_x_units), child == g.channels.end() ? 0.0 : std::fabs(child->x_units)});
    // Written as a negated comparison so that a NaN position is refused as well.
    if (child == g.channels.end() || !(std::fabs(child->x_units - c.graph_x_units) <= tolerance))
      return refuse(error, "The live native nozzle graph channel positions differ from the selected printer profile.");
  }

  std::uint32_t comb_width = 0;
  std::optional<std::vector<std::uint8_t>> comb = build_native_nozzle_comb(native, rows, comb_width, error);
  if (!comb) return std::nullopt;
  ReusableNozzleRequest comb_request = native_request(profile, width_dots, comb_width, rows);
  // Set for the comb only; text requests leave this field at its default.
  comb_request.verify_service_nozzles = true;
  comb_request.template_values = std::move(*comb);
  // All channels share one comb template, and each lane adds its own origin and nozzle order.
  for (const DirectPrintNativeNozzleChannel& c : native.channels) {
    const DirectPrintReusableNozzleChannel* reusable = find_reusable_nozzle_channel(profile, c);
    if (reusable == nullptr) return refuse(error, "The native nozzle graph references an unknown normal physical mapper.");
    comb_request.lanes.push_back(make_nozzle_template_channel(*reusable, c.source_origin_dots, c.reverse_comb_order));
  }
  ReusableNozzleRaster comb_raster = map_reusable_nozzle_raster(profile, comb_request, graph);
  if (!comb_raster.error.empty() || comb_raster.payload.empty())
    return refuse(error, comb_raster.error.empty() ? "The native nozzle template is empty." : comb_raster.error);

  // A raster row is two planes long. With 100 plane bytes and 8 nozzle rows, a row has 200 bytes
  // and the payload 1600.
  const std::uint64_t plane_row = 2 * static_cast<std::uint64_t>(native.raster_plane_bytes);
  if (comb_raster.payload.size() != plane_row * static_cast<std::uint64_t>(std::max(profile.encoder.nozzle_rows, 0)) ||
      static_cast<std::uint64_t>(comb_raster.columns) != plane_row)
    return refuse(error, "The generated native nozzle raster does not match the captured PassInfo geometry.");
  // Both passes are held to the comb's lengths, since the title plane is created with the same
  // size.
  for (const DirectPrintNozzlePass& pass : check.passes)
    if (pass.payload_len != static_cast<std::int64_t>(comb_raster.payload_len) || pass.fire_len != comb_raster.columns)
      return refuse(error, "The generated native nozzle raster differs from the live captured pass contract.");

  // Starts blank at the comb's payload size, which the text renderer requires of its target.
  std::vector<std::uint8_t> title(comb_raster.payload.size(), 0);
  const auto header = std::find_if(native.channels.begin(), native.channels.end(), [&](const DirectPrintNativeNozzleChannel& c) {
    return c.physical_channel_id == native.header.physical_channel_id;
  });
  if (header == native.channels.end()) return refuse(error, "The native nozzle header channel is outside the live graph.");
  // The 0 passed for x has no effect, because a header computes its own position.
  if (!render_native_nozzle_text(profile, graph, native, *header, width_dots, rows, native.graph_title + " " + timestamp, 0,
                                 native.header.y_dots, true, native.header.mirror_x, title, error))
    return std::nullopt;
  // Labels go into the comb plane, not the title plane, and follow the header's mirror setting.
  // Channels without a label are skipped.
  for (const DirectPrintNativeNozzleChannel& c : native.channels) {
    if (c.label.empty()) continue;
    if (!render_native_nozzle_text(profile, graph, native, c, width_dots, rows, c.label, c.label_x_dots, c.label_y_dots, false,
                                   native.header.mirror_x, comb_raster.payload, error))
      return std::nullopt;
  }

  const double job_width = check.job_start_context.width_mm;
  ConfigResult<std::int64_t> margin = plan_job_start_x_margin(profile, settings, graph, job_width);
  if (!margin.ok()) return refuse(error, margin.error);
  NativeNozzleRaster out;
  // One motion is stored per pass, in pass order, so its index matches that of the pass raster. A
  // motion outside the printable zone refuses the whole job.
  for (const DirectPrintNozzlePass& pass : check.passes) {
    ConfigResult<PassMotion> motion = plan_pass_info_motion(profile, settings, graph, job_width,
                                                            static_cast<std::uint32_t>(pass.fire_len),
                                                            static_cast<std::int32_t>(pass.direction));
    if (!motion.ok()) return refuse(error, motion.error);
    if (std::optional<std::string> outside = check_printable_x_zone(graph, *motion.value)) return refuse(error, *outside);
    out.pass_motions.push_back({motion.value->fire_start, motion.value->left_pos, motion.value->right_pos});
  }
  out.width_dots = width_dots;
  out.rows = rows;
  out.row_bytes = static_cast<std::uint32_t>(comb_raster.columns);
  out.payload_bytes = comb_raster.payload_len;
  out.fire_dpi = static_cast<std::uint32_t>(std::max(graph.internal_x_dpi, 0));
  out.job_start_x_margin = *margin.value;
  out.graph_title = native.graph_title;
  out.graph_channels = g.channels;
  // The title must be added first and the comb second, because consumers can tell the planes apart
  // only by position. Moving the comb payload comes last, after its lengths have been copied out.
  out.pass_rasters.push_back(std::move(title));
  out.pass_rasters.push_back(std::move(comb_raster.payload));
  error.clear();
  return out;
}

// An empty result makes print_native_nozzle_check refuse, so a clock failure cannot yield an
// undated title.
std::string native_nozzle_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) return {};
  char text[64];
  // strftime returns the length without the terminator, 19 for a four-digit year, or 0 if the text
  // does not fit.
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d-%H:%M:%S", &local);
  return std::string(text, n);
}

}  // namespace ryn::direct_print
