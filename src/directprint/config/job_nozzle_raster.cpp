/*
 * Turns a small template of drop levels into the payload bytes of one pass, placing dots on nozzle
 * rows through the request's lanes. map_reusable_nozzle_raster checks the request and picks a
 * path: map_normal for a fixed plane or the normal mapper, map_harddata_nozzle_raster otherwise.
 * On both paths a lane row is drawn by draw_row, thinned by build_imgloader_row and put in an
 * intermediate buffer, which is then copied into the payload. map_normal clears its buffer and
 * merges lane by lane, while the other path collects the lanes first and transposes once at the
 * end. A broken rule ends the mapping through refuse, so a caller has to look at error before
 * using the payload.
 */
#include "directprint/config/job_nozzle_raster.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "directprint/config/job_live_mapping.h"
#include "directprint/config/job_pass_encoder.h"
#include "directprint/config/job_plan.h"

namespace ryn::direct_print {

namespace {

// Builds the failure result from scratch: error is set and the other fields keep their defaults,
// so a half-filled payload is not handed out with it.
ReusableNozzleRaster refuse(std::string text) {
  ReusableNozzleRaster r;
  r.error = std::move(text);
  return r;
}

std::string lane_text(const ReusableNozzleLane& lane, const char* rest) { return "Reusable nozzle lane '" + lane.name + "' " + rest; }

// Window sizes in bytes. map_normal doubles them into column counts, so an output of 100 means 200
// payload columns, cut from a buffer of 2 * fire columns.
struct Windows {
  std::int64_t output = 0;
  std::int64_t fire = 0;
};

// The live output and source fire windows of a row width_bytes wide (the planner's rules).
std::optional<std::string> live_windows(const DirectPrintEncoder& e, const LivePrintExpGraph& g, std::int64_t width_bytes,
                                        Windows& out) {
  // A negative extent, or more extra bytes than service bytes, would shrink the source below the
  // fire extent. The function returns the reason on failure and nullopt once out is filled.
  if (g.x_fire_extent < 0 || e.source_service_bytes < e.output_extra_bytes)
    return "The recovered PrintExp source-window guard is inconsistent.";
  // Widened to 64 bits before adding, so the comparison with the 32-bit maximum sees the true sum.
  // An extent of 1000 with 24 service and 8 extra bytes gives 1016.
  const std::int64_t source = static_cast<std::int64_t>(g.x_fire_extent) + e.source_service_bytes - e.output_extra_bytes;
  if (source > 2147483647) return "The live PrintExp source-window expansion exceeds the host domain.";
  static constexpr PlaneWindowRefusals kRefusals = {
      "Reusable nozzle source plane does not satisfy the profile lattice.",
      "Reusable nozzle source lattice guard exceeds the profile limit.",
      "Reusable nozzle source plane does not satisfy the profile lattice.",
  };
  ConfigResult<PlaneWindows> windows = plane_windows(e, width_bytes, g.x_fire_extent, source, kRefusals);
  if (!windows.ok()) return windows.error;
  out.output = windows.value->output;
  out.fire = windows.value->fire;
  return std::nullopt;
}

// The lane's template row r drawn at 2 bits per pixel, first pixel in the top bits.
std::vector<std::uint8_t> draw_row(const ReusableNozzleRequest& q, const ReusableNozzleLane& lane, std::int32_t r,
                                   std::int64_t width_bytes) {
  // Pixels that no template value reaches keep code 0. width_bytes has to cover output_width_px,
  // because the clip below is made against the pixel width and not the vector's size.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width_bytes), 0);
  const std::uint8_t* values = q.template_values.data() + static_cast<std::size_t>(r) * q.template_width_px;
  for (std::uint32_t x = 0; x < q.template_width_px; ++x) {
    // v indexes the four-entry drop_codes, so template values must be 0..3;
    // map_reusable_nozzle_raster checks that before it calls a mapper.
    const std::uint8_t v = values[x];
    if (v == 0) continue;
    // Columns pushed past either edge are clipped, not refused.
    const std::int64_t at = static_cast<std::int64_t>(x) + lane.x_offset;
    if (at < 0 || at >= static_cast<std::int64_t>(q.output_width_px)) continue;
    // With x = 3 and an offset of 2, at is 5: byte 1, shift 4, so code 2 is stored as 0x20.
    row[static_cast<std::size_t>(at / 4)] |= static_cast<std::uint8_t>((lane.drop_codes[v] & 3) << (6 - 2 * (at % 4)));
  }
  return row;
}

// Lane checks shared by both mappers: safety rows inside the lane and unique, drop codes in range
// and distinct.
std::optional<std::string> check_lane_masks(const ReusableNozzleLane& lane, std::set<std::uint32_t>& safety) {
  // Safety rows use the same numbering as band_start: with band_start 1 and 4 rows, 1 to 4 are
  // accepted. The set is filled as a side effect, and both mappers use it later to leave those
  // rows undrawn.
  for (std::uint32_t row : lane.hard_safety_rows) {
    if (static_cast<std::int64_t>(row) < lane.band_start ||
        static_cast<std::int64_t>(row) >= static_cast<std::int64_t>(lane.band_start) + lane.rows || !safety.insert(row).second)
      return lane_text(lane, "has an invalid hard-safety mask.");
  }
  // Entry 0 isn't checked, because draw_row skips value 0 and never reads it. Two levels sharing
  // one code could not be told apart in the payload.
  const auto& c = lane.drop_codes;
  if (c[1] > 3 || c[2] > 3 || c[3] > 3 || c[1] == c[2] || c[1] == c[3] || c[2] == c[3])
    return lane_text(lane, "has duplicate or out-of-range live drop codes.");
  return std::nullopt;
}

// True when at least one template column falls inside the output. A 10-pixel template on a
// 100-pixel output may sit at offsets -9 to 99.
bool x_offset_valid(const ReusableNozzleRequest& q, const ReusableNozzleLane& lane) {
  return lane.x_offset < static_cast<std::int64_t>(q.output_width_px) &&
         lane.x_offset + static_cast<std::int64_t>(q.template_width_px) >= 1;
}

// Draws a lane into a scratch buffer as wide as the fire window, then cuts the output window out
// of it and merges that into the payload. Both the process and the white table are built up front,
// so a failure in either refuses the request even if no lane uses that table.
ReusableNozzleRaster map_normal(const DirectPrintProfile& profile, const ReusableNozzleRequest& q, const LivePrintExpGraph& g,
                                std::int64_t width_bytes) {
  const DirectPrintEncoder& e = profile.encoder;
  const bool live = !q.use_fixed_plane;
  FourLaneLayout process_layout, white_layout;
  Windows w;
  if (live) {
    process_layout = build_four_lane_layout(g, false);
    if (!process_layout.valid) return refuse(process_layout.error);
    white_layout = build_four_lane_layout(g, true);
    if (!white_layout.valid) return refuse(white_layout.error);
    if (auto failure = live_windows(e, g, width_bytes, w)) return refuse(*failure);
  } else {
    // Clamping the limit at 0 makes a negative max_plane_bytes refuse the request, as the plane
    // must hold width_bytes. Output equals fire on this branch, so first_column below is 0 in both
    // directions.
    if (width_bytes > q.fixed_plane_bytes || q.fixed_plane_bytes > static_cast<std::uint32_t>(std::max(e.max_plane_bytes, 0)) ||
        q.fixed_plane_bytes > 2147483647u)
      return refuse("Fixed native nozzle plane is outside the profile mapper domain.");
    w.output = w.fire = q.fixed_plane_bytes;
  }
  const std::uint64_t nozzle_rows = static_cast<std::uint64_t>(std::max(e.nozzle_rows, 0));
  // The size is checked before the buffers are allocated. The 32-bit test also keeps the cast to
  // payload_len at the end exact.
  const std::uint64_t payload_len = 2 * static_cast<std::uint64_t>(w.output) * nozzle_rows;
  if (payload_len > 0xFFFFFFFFULL || payload_len > profile.protocol.max_payload_bytes)
    return refuse("Reusable nozzle payload exceeds the protocol limit.");
  ConfigResult<XMappingTable> process_table = live ? build_live_x_mapper(e, g, process_layout, width_bytes, w.fire, w.output)
                                                   : build_fixed_x_mapper(e, false, width_bytes, w.fire);
  if (!process_table.ok()) return refuse(process_table.error);
  ConfigResult<XMappingTable> white_table = live ? build_live_x_mapper(e, g, white_layout, width_bytes, w.fire, w.output)
                                                 : build_fixed_x_mapper(e, true, width_bytes, w.fire);
  if (!white_table.ok()) return refuse(white_table.error);
  const std::int64_t columns = 2 * w.output;
  // Direction 1 takes the tail of the source columns, direction 0 the head. With fire 120 and
  // output 100, direction 1 starts at column 40 of 240 and ends at 239.
  const std::int64_t first_column = q.direction == 1 ? 2 * w.fire - 2 * w.output : 0;
  if (first_column < 0 || first_column + columns > 2 * w.fire) return refuse("Reusable nozzle output window exceeds its source window.");

  ReusableNozzleRaster out;
  out.payload.assign(static_cast<std::size_t>(payload_len), 0);
  // Keeps a physical channel from being claimed twice. The key is the lane name with lane_index *
  // 2 + m, so process lane 1 gives 2 for member 0 and 3 for member 1.
  std::set<std::pair<std::string, std::uint32_t>> used;
  const std::uint64_t buffer_bytes = 2 * static_cast<std::uint64_t>(w.fire) * nozzle_rows;
  std::vector<std::uint8_t> buffer;
  for (const ReusableNozzleLane& lane : q.lanes) {
    const bool white = lane.name == "white";
    const std::int32_t m = lane.member[q.direction];
    // The insert comes last, so m is known to be 0 or 1 when it forms the key and later indexes
    // the table. rows must equal the template's rows because r walks both.
    if ((!white && lane.name != "process") || (lane.member[0] != 0 && lane.member[0] != 1) ||
        (lane.member[1] != 0 && lane.member[1] != 1) || lane.lane_index > 3 || lane.rows < 1 || lane.rows != q.template_rows ||
        lane.band_start < 1 || !x_offset_valid(q, lane) ||
        !used.insert({lane.name, lane.lane_index * 2 + static_cast<std::uint32_t>(m)}).second)
      return refuse(lane_text(lane, "has an invalid or duplicate physical mapper."));
    if (lane.rows > e.band_rows) return refuse("Reusable nozzle lane exceeds the profile nozzle band.");
    std::set<std::uint32_t> safety;
    if (auto failure = check_lane_masks(lane, safety)) return refuse(*failure);
    // First payload row of the lane inside a column. White lanes are stacked by lane_index;
    // process lanes follow the live layout's distance or the profile's band starts. With 400 band
    // rows and distance 2, R is 800.
    std::int64_t R = 0;
    if (white)
      R = static_cast<std::int64_t>(e.band_rows) * lane.lane_index;
    else if (live)
      R = static_cast<std::int64_t>(process_layout.distance[lane.lane_index]) * e.band_rows;
    else
      R = e.process.band_starts[lane.lane_index];
    if (R < 0 || R > static_cast<std::int64_t>(e.nozzle_rows) - lane.rows) return refuse(lane_text(lane, "exceeds the profile payload rows."));
    out.lane_row_offsets.push_back(static_cast<std::int32_t>(R));

    // Cleared for each lane, so that fired and the overlap check below see this lane's dots alone.
    buffer.assign(static_cast<std::size_t>(buffer_bytes), 0);
    const XMappingTable& table = white ? *white_table.value : *process_table.value;
    for (std::int32_t r = 0; r < lane.rows; ++r) {
      if (safety.count(static_cast<std::uint32_t>(lane.band_start + r)) > 0) continue;
      const std::vector<std::uint8_t> drawn = draw_row(q, lane, r, width_bytes);
      ConfigResult<std::vector<std::uint8_t>> loaded =
          build_imgloader_row(e, drawn, width_bytes, width_bytes, static_cast<std::int32_t>(q.direction));
      if (!loaded.ok()) return refuse(loaded.error);
      // Reversal mirrors the row inside the lane: of 8 rows, row 2 goes to 5. The safety test
      // above uses r before mirroring, so safety rows are counted in template order.
      const std::int64_t t = R + (lane.reversed ? lane.rows - 1 - r : r);
      for (std::size_t plane = 0; plane < 2; ++plane)
        for (const XMappingEntry& entry : table[q.direction][lane.lane_index][static_cast<std::size_t>(m)][plane]) {
          // The loader row has half as many bytes as the drawn row, so entry.x is halved to match.
          // Positions past its end count as blank.
          const std::size_t i = static_cast<std::size_t>(entry.x / 2);
          const std::uint8_t b = i < loaded.value->size() ? (*loaded.value)[i] : 0;
          if (b == 0) continue;
          const std::int64_t at = entry.offset + t;
          if (at < 0 || static_cast<std::uint64_t>(at) >= buffer_bytes) return refuse("Reusable nozzle mapping exceeds the pass buffer.");
          buffer[static_cast<std::size_t>(at)] |= b;
        }
    }
    // Indexed by template row with the reversal undone, so it can be compared with the safety rows
    // after the copy.
    std::vector<bool> fired(static_cast<std::size_t>(lane.rows), false);
    for (std::int64_t j = 0; j < columns; ++j)
      for (std::int32_t u = 0; u < lane.rows; ++u) {
        // Buffer and payload are both column-major with nozzle_rows bytes a column; the source
        // index is merely shifted by first_column.
        const std::uint64_t source =
            static_cast<std::uint64_t>(first_column + j) * nozzle_rows + static_cast<std::uint64_t>(R + u);
        const std::uint8_t s = buffer[static_cast<std::size_t>(source)];
        if (s == 0) continue;
        fired[static_cast<std::size_t>(lane.reversed ? lane.rows - 1 - u : u)] = true;
        std::uint8_t& target = out.payload[static_cast<std::size_t>(static_cast<std::uint64_t>(j) * nozzle_rows +
                                                                    static_cast<std::uint64_t>(R + u))];
        // Compared one 2-bit code at a time, because lanes may share a byte while using different
        // pixels: 0x03 onto 0x0C merges to 0x0F. Codes 1 and 2 on the same pixel would OR to 3, a
        // code neither lane drew, so that is refused.
        for (int k = 0; k < 4; ++k)
          if (((s >> (2 * k)) & 3) != 0 && ((target >> (2 * k)) & 3) != 0)
            return refuse(lane_text(lane, "overlaps a previously placed physical lane."));
        target |= s;
      }
    // Judges the dots left after the window cut. A blank template row also counts as lost, so with
    // this flag set the template needs a dot in each row that the safety list doesn't mask.
    if (q.verify_service_nozzles)
      for (std::int32_t r = 0; r < lane.rows; ++r)
        if (!fired[static_cast<std::size_t>(r)] && safety.count(static_cast<std::uint32_t>(lane.band_start + r)) == 0)
          return refuse(lane_text(lane, "lost a service-testable nozzle in the normal mapper."));
  }
  out.width_bytes = static_cast<std::int32_t>(width_bytes);
  out.columns = static_cast<std::int32_t>(columns);
  out.payload_len = static_cast<std::uint32_t>(payload_len);
  return out;
}

}  // namespace

// Works with the mode lattice built for the live graph, not with the profile's encoder values.
// Lanes go into a buffer of provider rows, which is then transposed into the payload. Direction,
// template size and template values must already meet the rules of map_reusable_nozzle_raster, as
// they are used here without a check.
ReusableNozzleRaster map_harddata_nozzle_raster(const DirectPrintProfile& profile, const ReusableNozzleRequest& q,
                                                const LivePrintExpGraph& g, std::int64_t width_bytes) {
  ConfigResult<DirectPrintEncoderParameters> lattice = build_mode_lattice(profile, g);
  if (!lattice.ok()) return refuse(lattice.error);
  const DirectPrintEncoderParameters& e = *lattice.value;
  const std::uint32_t b = profile.ready_file.required_bit_depth;
  if ((b != 1 && b != 2 && b != 4 && b != 8) || width_bytes < 1 || e.band_rows < 1 || e.band_rows % 4 != 0 || e.nozzle_rows < 1)
    return refuse("Reusable nozzle HardDataFill geometry is invalid.");
  const std::int32_t cph = g.channels_per_head;
  const std::int64_t count = static_cast<std::int64_t>(g.head_count) * cph;
  bool complete = g.head_count >= 1 && g.harddata_fill_algorithm >= 0 && g.grid_columns >= 1 && g.grid_rows >= 1 &&
                  g.grid_cell_count >= 1 && cph >= 1 && cph % 2 == 0 && count > 0 &&
                  g.physical_channels.size() == static_cast<std::size_t>(count);
  // The row buffer gives each provider band_rows rows, so a channel with a different value refuses
  // the whole graph.
  for (const PhysicalChannel& c : g.physical_channels) complete = complete && c.field_3_value == e.band_rows;
  if (!complete) return refuse("Reusable nozzle HardDataFill channel graph is incomplete.");
  if (count > 2147483647) return refuse("Reusable nozzle HardDataFill output grid exceeds the host domain.");
  Windows w;
  if (auto failure = live_windows(e, g, width_bytes, w)) return refuse(*failure);

  // Providers, as the job plan binds them.
  static constexpr HardDataFillProviderRefusals kRefusals = {
      "Reusable nozzle HardDataFill provider graph is invalid.",
      "Reusable nozzle HardDataFill provider order is invalid.",
      "Reusable nozzle HardDataFill output-channel graph is invalid.",
      "A reusable nozzle provider has no live X offset.",
      "A reusable nozzle provider has an invalid live X offset.",
      "Reusable nozzle HardDataFill provider graph has a gap.",
  };
  ConfigResult<HardDataFillProviders> binding = bind_harddata_fill_providers(g, count, kRefusals);
  if (!binding.ok()) return refuse(std::move(binding.error));
  const std::vector<HardDataFillProvider>& providers = binding.value->providers;
  const double largest = binding.value->largest_x_offset;
  // Lanes name a channel by head and channel number, and this finds its index in the graph. A
  // repeated pair is refused because the lane's target would be ambiguous.
  std::map<std::pair<std::int32_t, std::int32_t>, std::size_t> by_place;
  for (std::size_t k = 0; k < g.physical_channels.size(); ++k) {
    const PhysicalChannel& c = g.physical_channels[k];
    if (!by_place.emplace(std::pair{c.head_index, c.channel_number}, k).second)
      return refuse("Reusable nozzle live channel lookup is invalid.");
  }

  // At 2 bits, q8 is 4 pixels a byte. A source of 101 bytes gives W = 51 after the loader's
  // halving, and a largest offset of 10 pixels adds ceil(10 / 4) = 3. So row_bytes is 54, the
  // output window has to be 108 and fire_len is 216.
  const std::uint64_t q8 = 8 / b;
  const std::uint64_t W = (static_cast<std::uint64_t>(width_bytes) + 1) / 2;
  const std::uint64_t row_bytes = W + static_cast<std::uint64_t>(std::ceil(largest / static_cast<double>(q8)));
  if (W == 0 || row_bytes > 0xFFFFFFFFULL) return refuse("Reusable nozzle HardDataFill width exceeds the host domain.");
  if (row_bytes * 2 != static_cast<std::uint64_t>(w.output)) return refuse("Reusable nozzle live X extent disagrees with its PrintExp fire window.");
  const std::uint64_t band = static_cast<std::uint64_t>(e.band_rows);
  const std::uint64_t payload_len = band * static_cast<std::uint64_t>(count) * row_bytes;
  const std::uint64_t fire_len = q8 * row_bytes;
  if (payload_len > 0xFFFFFFFFULL || fire_len > 0xFFFFFFFFULL || payload_len > profile.protocol.max_payload_bytes)
    return refuse("Reusable nozzle HardDataFill payload exceeds the protocol domain.");

  // Lanes into the provider-row buffer (provider index x band rows, W bytes each).
  ReusableNozzleRaster out;
  // Rows of channels that no lane is bound to stay zero and reach the payload blank.
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(static_cast<std::uint64_t>(count) * band * W), 0);
  std::set<std::size_t> bound;
  struct Check {
    std::size_t provider;
    std::int32_t row;
    const ReusableNozzleLane* lane;
  };
  std::vector<Check> service_rows;
  for (const ReusableNozzleLane& lane : q.lanes) {
    const auto place = by_place.find({lane.head, lane.channel});
    // A channel takes one lane, and the lane has to end inside the band: with 400 band rows and
    // 100 lane rows, band_start may be at most 301.
    if (place == by_place.end() || !bound.insert(place->second).second || lane.rows < 1 || lane.rows != q.template_rows ||
        lane.band_start < 1 || e.band_rows - lane.rows < lane.band_start - 1 || !x_offset_valid(q, lane))
      return refuse(lane_text(lane, "has an invalid live physical binding."));
    std::set<std::uint32_t> safety;
    if (auto failure = check_lane_masks(lane, safety)) return refuse(*failure);
    const PhysicalChannel& c = g.physical_channels[place->second];
    const std::size_t provider = static_cast<std::size_t>(c.slot);
    const bool reversed = profile.harddata_live_provider_reversal && c.odd_grid_row;
    for (std::int32_t i = 0; i < lane.rows; ++i) {
      if (safety.count(static_cast<std::uint32_t>(lane.band_start + i)) > 0) continue;
      ConfigResult<std::vector<std::uint8_t>> loaded = build_imgloader_row(e, draw_row(q, lane, i, width_bytes), width_bytes,
                                                                           width_bytes, static_cast<std::int32_t>(q.direction));
      if (!loaded.ok()) return refuse(loaded.error);
      if (loaded.value->size() != W) return refuse("Reusable nozzle ImgLoader row has an invalid width.");
      const std::int32_t i2 = lane.reversed ? lane.rows - 1 - i : i;
      // Stored at its mapped position because the transposition maps it again. map_harddata_row
      // undoes itself when called twice with the same provider and reversal, so the row then
      // returns to band_start - 1 + i2. Under algorithm 0x11, row 10 is stored at 245 and the
      // second call sends 245 back to 10.
      ConfigResult<std::int32_t> mapped =
          map_harddata_row(g.harddata_fill_algorithm, c.slot, reversed, lane.band_start - 1 + i2, e.band_rows);
      if (!mapped.ok()) return refuse(mapped.error);
      std::copy(loaded.value->begin(), loaded.value->end(),
                rows.begin() + static_cast<std::ptrdiff_t>((provider * band + static_cast<std::uint64_t>(*mapped.value)) * W));
      service_rows.push_back({provider, *mapped.value, &lane});
    }
    // Counted from the nearer end of the head: of 8 channels, 1 and 6 both give distance 1. The
    // reported offset is that many whole bands plus the lane's own start.
    const std::int32_t distance = std::min(c.channel_number, cph - 1 - c.channel_number);
    out.lane_row_offsets.push_back(distance * e.band_rows + lane.band_start - 1);
  }
  // Tested before the transposition, which moves whole rows of W bytes. A row fails if the
  // template leaves it blank or if its dots fall on pixels the loader doesn't pick.
  if (q.verify_service_nozzles)
    for (const Check& check : service_rows) {
      const auto first = rows.begin() + static_cast<std::ptrdiff_t>((check.provider * band + static_cast<std::uint64_t>(check.row)) * W);
      if (std::all_of(first, first + static_cast<std::ptrdiff_t>(W), [](std::uint8_t v) { return v == 0; }))
        return refuse(lane_text(*check.lane, "lost a service-testable nozzle in HardDataFill."));
    }

  // Transposition, as a print pass's.
  out.payload.assign(static_cast<std::size_t>(payload_len), 0);
  const std::uint64_t C = static_cast<std::uint64_t>(count);
  std::vector<std::int32_t> mapped(static_cast<std::size_t>(band));
  for (std::size_t k = 0; k < providers.size(); ++k) {
    const HardDataFillProvider& p = providers[k];
    // Whole bytes: an offset of 10 pixels at 4 a byte gives 2. The row must still fit behind it,
    // and testing by subtraction keeps xb + W from overflowing.
    const std::uint64_t xb = static_cast<std::uint64_t>(p.x_offset[q.direction]) / q8;
    if (xb > row_bytes || row_bytes - xb < W) return refuse("A reusable nozzle X offset exceeds the live output window.");
    const bool reversed = profile.harddata_live_provider_reversal && p.reversal;
    for (std::uint64_t r = 0; r < band; ++r) {
      ConfigResult<std::int32_t> m = map_harddata_row(g.harddata_fill_algorithm, static_cast<std::int32_t>(k), reversed,
                                                      static_cast<std::int32_t>(r), e.band_rows);
      if (!m.ok()) return refuse(m.error);
      mapped[r] = *m.value;
    }
    for (std::uint64_t c = 0; c < W; ++c) {
      const std::uint64_t column = static_cast<std::uint64_t>(
          harddata_column(profile.harddata_x_traversal, static_cast<std::int32_t>(q.direction), static_cast<std::int64_t>(W),
                          static_cast<std::int64_t>(c)));
      // Bytes run by output column, then output channel, then nozzle row. Columns before xb and
      // from xb + W on stay zero for this channel.
      std::uint8_t* target = out.payload.data() + ((xb + c) * C + static_cast<std::uint64_t>(p.output_channel)) * band;
      for (std::uint64_t r = 0; r < band; ++r) target[mapped[r]] = rows[(k * band + r) * W + column];
    }
  }
  out.width_bytes = static_cast<std::int32_t>(width_bytes);
  out.columns = static_cast<std::int32_t>(fire_len);
  out.payload_len = static_cast<std::uint32_t>(payload_len);
  return out;
}

// Checks what the mappers take for granted, such as a direction that can index two-entry arrays
// and a template of exactly width times rows values. Either use_fixed_plane or use_normal_mapper
// leads to map_normal, which then looks at use_fixed_plane alone to choose between live and fixed
// tables.
ReusableNozzleRaster map_reusable_nozzle_raster(const DirectPrintProfile& profile, const ReusableNozzleRequest& q,
                                                const LivePrintExpGraph& graph) {
  if (profile.encoder.algorithm != "printexp-live-physical-graph-v2" || profile.ready_file.required_bit_depth != 2)
    return refuse("The selected profile has no compatible normal 2-bpp physical-channel mapper.");
  if (q.direction > 1 || q.output_width_px == 0 || q.template_width_px == 0 || q.template_rows <= 0 || q.lanes.empty() ||
      q.template_values.size() != static_cast<std::uint64_t>(q.template_width_px) * static_cast<std::uint64_t>(q.template_rows))
    return refuse("Reusable nozzle raster request has invalid template geometry.");
  if (std::any_of(q.template_values.begin(), q.template_values.end(), [](std::uint8_t v) { return v > 3; }))
    return refuse("Reusable nozzle template contains a non-semantic 2-bpp value.");
  // Four pixels to a byte, rounded up: 10 pixels need 3 bytes, and the two spare pixels stay blank
  // because draw_row clips at the pixel width.
  const std::int64_t width_bytes = (static_cast<std::int64_t>(q.output_width_px) + 3) / 4;
  if (width_bytes == 0) return refuse("Reusable nozzle source width exceeds the host domain.");
  if (!q.use_fixed_plane && !q.use_normal_mapper) return map_harddata_nozzle_raster(profile, q, graph, width_bytes);
  return map_normal(profile, q, graph, width_bytes);
}

}  // namespace ryn::direct_print
