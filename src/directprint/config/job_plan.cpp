/*
 * Builds the complete plan of one print job from a profile, a ready file, the stored settings and
 * the live machine graph, or gives one sentence saying why the job is refused.
 * plan_direct_print_job fills a single plan object step by step, and the order matters: the
 * ColorBar settles the row length before the fire windows are computed, and the byte geometry may
 * still widen row and windows before the sizes are checked. Passes are appended after that, then
 * the source origin is probed and, with feathering on, the pass list may be extended. A refusal
 * discards the unfinished plan.
 */
#include "directprint/config/job_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>

#include "directprint/config/job_motion.h"
#include "directprint/config/job_pass_encoder.h"
#include "directprint/profile/eclosion_adapters.h"

namespace ryn::direct_print {

namespace {

using PlanResult = ConfigResult<std::unique_ptr<DirectPrintJobPlan>>;

PlanResult refuse(std::string text) { return PlanResult{std::nullopt, std::move(text)}; }

// Held in 64 bits so that sums and products can be compared with it before they are narrowed to 32
// bits.
constexpr std::int64_t kInt32Max = 2147483647;
constexpr double kMmPerInch = 25.4;

// An integral number in [-2^31, 2^31 - 1] from a choice's numeric metadata.
std::optional<std::int64_t> integral_metadata(const DirectPrintSettingChoice& choice, const std::string& key) {
  const auto it = choice.metadata.numbers.find(key);
  if (it == choice.metadata.numbers.end()) return std::nullopt;
  const double v = it->second;
  // The range is tested before the cast, because converting a double that the integer type cannot
  // hold is undefined. 3.0 passes; 3.5, NaN and infinity count as missing metadata.
  if (!std::isfinite(v) || v != std::trunc(v) || v < -2147483648.0 || v > 2147483647.0) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

std::string no_choice(const std::string& name) {
  return "Direct Print setting '" + name + "' has no selected profile choice.";
}
std::string no_metadata(const std::string& name, const std::string& key) {
  return "Direct Print setting '" + name + "' is missing integral profile metadata '" + key + "'.";
}

// align(w, o): w + o rounded up to a multiple of the plane alignment, within max_plane_bytes.
ConfigResult<std::int32_t> align_plane(const DirectPrintEncoderParameters& e, std::int64_t w, std::int64_t o) {
  // The limit is tested by subtraction, so w + o is not formed until it is known to fit.
  if (w < 1 || o < 0 || e.plane_alignment < 1 || e.max_plane_bytes < w || e.max_plane_bytes - w < o)
    return {std::nullopt, "Direct-print plane geometry exceeds the selected profile domain."};
  const std::int64_t a = e.plane_alignment;
  // With an alignment of 8, w = 100 and o = 5 give (105 + 7) / 8 * 8 = 112. Rounding up can pass
  // the limit although the plain sum did not, hence the second test below.
  const std::int64_t rounded = (w + o + a - 1) / a * a;
  if (rounded > e.max_plane_bytes) return {std::nullopt, "Direct-print plane alignment exceeds the selected profile limit."};
  return {static_cast<std::int32_t>(rounded), {}};
}

// The planner's sentences for a source fire window off the profile lattice.
constexpr PlaneWindowRefusals kPlanWindowRefusals = {
    "Direct-print source plane does not satisfy the profile lattice residue.",
    "Direct-print source lattice guard exceeds the selected profile limit.",
    "Direct-print source fire window is smaller than its output window.",
};

// The row units of a source row of `source_row_bytes`: the row itself, or with the ColorBar its
// even length and the strips and gaps on its sides.
std::uint64_t row_units_for(const DirectPrintRasterGeometry& geo, std::uint64_t source_row_bytes) {
  if (!geo.colorbar_enabled) return source_row_bytes;
  // Position 3 counts the strip and its gap twice, other positions once. Two units become one byte
  // of the data row, so each set weighs double here: 101 source bytes, strip 8 and gap 2 at
  // position 3 give 102 + 4 * 10 = 142 units, a data row of 71 bytes.
  const std::uint64_t k = geo.colorbar_position == 3 ? 4 : 2;
  return (source_row_bytes + 1) / 2 * 2 +
         k * (static_cast<std::uint64_t>(geo.colorbar_strip_bytes) + static_cast<std::uint64_t>(geo.colorbar_gap_bytes));
}

}  // namespace

// Computes the aligned output window and the aligned fire window for one row length. The fire
// window must also sit at a fixed residue of the source lattice, for which it may be enlarged once
// by the guard bytes. The caller supplies the sentences for the lattice refusals, while alignment
// failures keep the text of align_plane. It reads nothing but its arguments, so it can be called
// again for trial row lengths.
ConfigResult<PlaneWindows> plane_windows(const DirectPrintEncoderParameters& e, std::int64_t row_units,
                                         std::int64_t extent, std::int64_t source_window,
                                         const PlaneWindowRefusals& refusals) {
  const auto refuse = [](std::string text) { return ConfigResult<PlaneWindows>{std::nullopt, std::move(text)}; };
  ConfigResult<std::int32_t> output_window = align_plane(e, row_units, extent);
  if (!output_window.ok()) return refuse(output_window.error);
  ConfigResult<std::int32_t> fire_window = align_plane(e, row_units, source_window);
  if (!fire_window.ok()) return refuse(fire_window.error);
  std::int64_t fire = *fire_window.value;
  // Tested before the first remainder is taken, since a modulus of zero would divide by zero.
  if (e.source_lattice_modulus < 1) return refuse(refusals.lattice);
  // A window that is an exact multiple of the modulus is moved off it by the guard: modulus 64 and
  // guard 8 turn 1024 into 1032, which leaves residue 8. The limit is checked first because the
  // guard is added after align_plane has applied its own.
  if (fire % e.source_lattice_modulus == 0) {
    if (e.source_lattice_guard_bytes < 0 || static_cast<std::int64_t>(e.max_plane_bytes) - fire < e.source_lattice_guard_bytes)
      return refuse(refusals.lattice_guard);
    fire += e.source_lattice_guard_bytes;
  }
  // Applies to moved and unmoved windows alike, so a window that was not a multiple but has
  // another residue is refused and not adjusted.
  if (fire % e.source_lattice_modulus != e.source_lattice_residue) return refuse(refusals.lattice);
  if (fire < *output_window.value) return refuse(refusals.fire_below_output);
  return {PlaneWindows{*output_window.value, fire}, {}};
}

ReadyFileRules ready_file_rules(const DirectPrintReadyFileSpec& spec) {
  ReadyFileRules rules;
  rules.reader = spec.reader;
  rules.header_bytes = spec.header_bytes;
  // The four bytes are read lowest first: 01 02 00 00 becomes 0x00000201, which is 513. Each byte
  // is widened before its shift so that the top one cannot run into a sign bit.
  for (const auto& bytes : spec.recognized_nondefault_dwords_hex)
    rules.recognized_nondefault_dwords.push_back(static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                                                 static_cast<std::uint32_t>(bytes[2]) << 16 |
                                                 static_cast<std::uint32_t>(bytes[3]) << 24);
  rules.required_bit_depth = spec.required_bit_depth;
  rules.minimum_slots = spec.minimum_slots;
  rules.maximum_slots = spec.maximum_slots;
  rules.max_file_bytes = spec.max_file_bytes;
  return rules;
}

// Binds each physical channel to one provider, indexed by its slot, and to one output channel, and
// refuses unless both assignments cover 0 to count - 1 without duplicates or gaps. `count` sizes
// the arrays, so the caller must have checked that it is positive and within range. The refusal
// sentences come from the caller.
ConfigResult<HardDataFillProviders> bind_harddata_fill_providers(const LivePrintExpGraph& graph, std::int64_t count,
                                                                 const HardDataFillProviderRefusals& refusals) {
  const auto refuse = [](const char* text) { return ConfigResult<HardDataFillProviders>{std::nullopt, text}; };
  const std::int32_t cph = graph.channels_per_head;
  HardDataFillProviders bound;
  bound.providers.assign(static_cast<std::size_t>(count), HardDataFillProvider{});
  std::vector<bool> output_seen(static_cast<std::size_t>(count), false);
  for (const PhysicalChannel& c : graph.physical_channels) {
    if (c.slot < 0 || c.slot >= count || c.head_index < 0 || c.head_index >= graph.head_count || c.channel_number < 0 ||
        c.channel_number >= cph || c.grid_cell < 0 || c.grid_cell >= graph.grid_cell_count)
      return refuse(refusals.graph_invalid);
    HardDataFillProvider& provider = bound.providers[static_cast<std::size_t>(c.slot)];
    // A negative provider_index marks an entry that is still free; a second channel with the same
    // slot finds it taken.
    if (provider.provider_index >= 0) return refuse(refusals.order_invalid);
    // Output channels are numbered head by head: with 8 channels per head, channel 3 of head 2 is
    // 2 * 8 + 3 = 19.
    const std::int64_t o = static_cast<std::int64_t>(c.head_index) * cph + c.channel_number;
    if (o >= count || output_seen[static_cast<std::size_t>(o)]) return refuse(refusals.output_channel_invalid);
    output_seen[static_cast<std::size_t>(o)] = true;
    provider.output_channel = static_cast<std::int32_t>(o);
    provider.channel_in_head = c.channel_number;
    provider.provider_index = c.slot;
    provider.reversal = c.odd_grid_row;
    for (std::int32_t d = 0; d < 2; ++d) {
      const std::optional<double> x = find_provider_x_offset(graph, c, d);
      if (!x) return refuse(refusals.no_x_offset);
      if (!std::isfinite(*x) || *x < 0.0 || *x > 2147483647.0) return refuse(refusals.invalid_x_offset);
      // The fraction is dropped, so 12.9 becomes 12. The largest offset is taken from these whole
      // values, which keeps the row padding derived from it in line with the offsets stored in the
      // providers.
      provider.x_offset[static_cast<std::size_t>(d)] = static_cast<std::int32_t>(*x);
      bound.largest_x_offset =
          std::max(bound.largest_x_offset, static_cast<double>(provider.x_offset[static_cast<std::size_t>(d)]));
    }
  }
  // Both arrays have `count` entries, so one loop finds an unfilled slot as well as an output
  // channel that nobody claimed.
  for (std::size_t k = 0; k < bound.providers.size(); ++k)
    if (bound.providers[k].provider_index < 0 || !output_seen[k]) return refuse(refusals.gap);
  return {std::move(bound), {}};
}

// Chooses the one set of schedule values that the pass count, the origin probe and the tail all
// read from the plan. With feathering on, the feather span takes the place of the guard rows and
// the planned passes that of the tail passes, so planned_pass_count needs no case of its own.
PassScheduleValues schedule_values(const DirectPrintEncoderParameters& e, const ryn::EclosionSettings& ecl) {
  if (ecl.mode == ryn::EclosionMode::off) return schedule_without_eclosion(e);
  PassScheduleValues s;
  s.eclosion = true;
  s.advance_rows = ecl.step_rows;
  s.swath_rows = ecl.covered_rows;
  s.source_advance = ecl.source_advance;
  s.adjust_every = ecl.adjust_every;
  s.adjust_rows = ecl.adjust_every_again;
  s.guard_rows = ecl.feather_span_rows;
  s.tail_passes = ecl.planned_passes;
  s.phase_offset = 0;
  return s;
}

// Extends the pass list up to `count` entries and leaves the existing ones alone. This lets the
// planner call it once for the basic count and again for the feathering tail; a count that is
// already reached adds nothing. On an error, passes appended earlier in the same call stay in the
// plan, so the caller has to give the plan up.
std::optional<std::string> build_job_passes(DirectPrintJobPlan& plan, std::int64_t count) {
  if (count < 1 || count > kInt32Max) return "Direct-print pass count exceeds the supported domain.";
  // These products are formed in 32 bits. The planner has compared the same products in 64 bits
  // with the 32-bit limit before it calls this, and any other caller must do so too.
  const std::uint32_t fire_len = static_cast<std::uint32_t>(plan.output_row_bytes) * static_cast<std::uint32_t>(plan.pixels_per_byte);
  const std::uint32_t payload_len =
      plan.output_row_bytes * static_cast<std::uint32_t>(plan.encoder.band_rows) * static_cast<std::uint32_t>(plan.output_channel_count);
  // Motion depends only on the direction: compute each once.
  std::array<std::optional<PassMotion>, 2> motion;
  // Starting at the present size keeps index and direction continuous across calls: if 10 passes
  // exist, the next one is pass 10, an even one, and takes the first direction again.
  for (std::int64_t i = static_cast<std::int64_t>(plan.passes.size()); i < count; ++i) {
    std::int32_t direction = plan.first_pass_direction;
    if (plan.alternating && (i % 2) == 1) direction = 1 - direction;
    // Computed when the direction first occurs, so a job that prints one way is never refused over
    // the motion or the X zone of the direction it does not use.
    if (!motion[static_cast<std::size_t>(direction)]) {
      ConfigResult<PassMotion> m =
          plan_pass_info_motion(*plan.profile, plan.settings, plan.graph, plan.geometry.width_mm, fire_len, direction);
      if (!m.ok()) return m.error;
      if (auto zone = check_printable_x_zone(plan.graph, *m.value)) return zone;
      motion[static_cast<std::size_t>(direction)] = *m.value;
    }
    const PassMotion& m = *motion[static_cast<std::size_t>(direction)];
    plan.passes.push_back(DirectPrintPass{static_cast<std::uint32_t>(i), direction, fire_len, payload_len, m.fire_start,
                                          m.left_pos, m.right_pos});
  }
  return std::nullopt;
}

// Finds the source row at which printing starts and, with feathering on, the number of passes
// needed to get past the last selected row. It walks through mappers, routes, segments and nozzle
// rows one by one, with the same functions that define the schedule. The passes must already have
// been built, since their number bounds the probe and is the start of the tail search.
std::optional<std::string> plan_source_origin_and_tail(DirectPrintJobPlan& plan) {
  const DirectPrintEncoderParameters& e = plan.encoder;
  const PassScheduleValues& s = plan.schedule;
  const auto pass_direction = [&](std::int64_t p) {
    std::int32_t d = plan.first_pass_direction;
    if (plan.alternating && (p % 2) == 1) d = 1 - d;
    return d;
  };
  ConfigResult<std::int32_t> probe =
      plan_source_origin_probe(e, s, static_cast<std::int32_t>(plan.passes.size()), plan.alternating);
  if (!probe.ok()) return probe.error.empty() ? "Direct-print source-origin planner produced an empty probe." : probe.error;
  if (*probe.value <= 0) return "Direct-print source-origin planner produced an empty probe.";
  // The start value doubles as the sign for no row found, which source_row_origin turns into an
  // origin of 0.
  std::int64_t smallest = kInt32Max;
  for (std::int32_t p = 0; p < *probe.value; ++p) {
    const std::int32_t d = pass_direction(p);
    for (const DirectPrintSourceMapper& mapper : plan.mappers)
      for (const DirectPrintRoute& route : mapper.routes[static_cast<std::size_t>(d)])
        for (const RowSegment& seg : pass_row_segments(e, s, p, d, route.direction))
          for (std::int32_t u = seg.start; u < seg.end; ++u) {
            // The logical row is at hand from the segment, and passing it on spares source_row_of
            // a second search through the segments when feathering is on.
            const std::int32_t l = seg.base + (u - seg.start) * seg.stride;
            const std::int32_t row = source_row_of(e, s, p, d, route.direction, route.y_registration, route.phase, u, l);
            // kNoSourceRow is the lowest 32-bit value and would win every comparison if it were
            // not skipped.
            if (row != kNoSourceRow) smallest = std::min<std::int64_t>(smallest, row);
          }
  }
  plan.geometry.origin_probe_passes = *probe.value;
  plan.geometry.source_row_origin = source_row_origin(smallest);
  // Without feathering the count from planned_pass_count stands; only the origin was needed.
  if (!s.eclosion) return std::nullopt;

  // Eclosion tail: passes until every selected row has been reached by the saturated schedule.
  const std::int64_t M = s.adjust_every;
  if (M < 1) return "Direct-print eclosion tail planning has an invalid source-adjust period.";
  const std::int64_t n = static_cast<std::int64_t>(plan.passes.size());
  // L is the number of passes after which both the direction and the source correction repeat, and
  // S is the number of source rows gained in that time. M = 3 with alternating passes gives L = 6;
  // V = 100 and J = 1 then give S = 600 - 2 * 1 = 598.
  const std::int64_t L = std::lcm(M, plan.alternating ? 2 : 1);
  const std::int64_t S = static_cast<std::int64_t>(s.source_advance) * L - (L / M) * s.adjust_rows;
  // The calculation below repeats one period, which holds only if the window no longer grows at
  // pass n. The bound on n + L - 1 is tested first, so the casts to 32 bits here and in the loop
  // keep their values.
  if (L <= 0 || S <= 0 || n + L - 1 >= 2147483648LL ||
      pass_rows_used(e, s, static_cast<std::int32_t>(n)) != s.swath_rows)
    return "Direct-print eclosion tail planning cannot prove a saturated, repeating source schedule.";
  const std::int64_t rows = plan.row_count;
  std::int64_t need = 0;
  // One period beyond the existing passes is enough, because any later pass is one of these moved
  // on by a whole number of S rows.
  for (std::int64_t k = 0; k < L; ++k) {
    const std::int64_t p = n + k;
    const std::int32_t d = pass_direction(p);
    for (const DirectPrintSourceMapper& mapper : plan.mappers)
      for (const DirectPrintRoute& route : mapper.routes[static_cast<std::size_t>(d)])
        for (const RowSegment& seg : pass_row_segments(e, s, static_cast<std::int32_t>(p), d, route.direction))
          for (std::int32_t u = seg.start; u < seg.end; ++u) {
            const std::int32_t l = seg.base + (u - seg.start) * seg.stride;
            const std::int32_t src =
                source_row_of(e, s, static_cast<std::int32_t>(p), d, route.direction, route.y_registration, route.phase, u, l);
            // The probe above skips such a row, but here it would leave a gap in the proof that
            // all rows are reached, so the job is refused.
            if (src == kNoSourceRow) return "Direct-print eclosion tail planning exceeded the source-row domain.";
            // a is the row counted from the start of the selection. A negative value means that
            // the nozzle row has not yet arrived at the first selected row.
            const std::int64_t a = static_cast<std::int64_t>(e.source_y_start) - plan.geometry.source_row_origin + src;
            // This nozzle row is already past the end and later passes only take it further. It
            // also keeps the dividend below from being negative, where integer division would
            // round the wrong way.
            if (a > rows - 1) continue;
            // q is the number of further periods after which this nozzle row still lies within the
            // selection: rows = 1000, a = 300 and S = 598 give q = 1 and row 898. With p = 10 and
            // L = 6 that is pass 16, so 17 passes are needed.
            const std::int64_t q = (rows - 1 - a) / S;
            // The nozzle row jumps over the whole selection: rows = 100, S = 598 and a = -490 give
            // q = 0, still before the first row, and one period later row 108, beyond the last. It
            // asks for no pass.
            if (q * S + a < 0) continue;
            // Tested by division so that q * L + p cannot leave the pass domain in the line below.
            if (q > (kInt32Max - p) / L) return "Direct-print eclosion tail exceeds the supported pass domain.";
            need = std::max(need, q * L + 1 + p);
          }
  }
  // Only the missing passes are added; the origin stays as it was probed, since the added passes
  // come later and reach higher source rows.
  if (need > n) return build_job_passes(plan, need);
  return std::nullopt;
}

namespace {

// The speed and direction choices the job commands carry, with their wire values.
std::optional<std::string> take_job_choices(const DirectPrintSettingValues& settings,
                                            DirectPrintJobPlan& plan) {
  const DirectPrintSettingChoice* speed = settings.get_choice("print_speed");
  if (speed == nullptr) return std::string(no_choice("print_speed"));
  const std::optional<std::int64_t> speed_wire = integral_metadata(*speed, "wire_value");
  if (!speed_wire) return std::string(no_metadata("print_speed", "wire_value"));
  const DirectPrintSettingChoice* direction = settings.get_choice("print_direction");
  if (direction == nullptr) return std::string(no_choice("print_direction"));
  const std::optional<std::int64_t> direction_wire = integral_metadata(*direction, "wire_value");
  if (!direction_wire) return std::string(no_metadata("print_direction", "wire_value"));
  const std::optional<std::int64_t> first = integral_metadata(*direction, "first_pass_direction");
  // The value is used as an index into the two-element arrays held per direction, so anything but
  // 0 or 1 has to be refused here.
  if (!first || (*first != 0 && *first != 1)) return std::string(no_metadata("print_direction", "first_pass_direction"));
  const auto alternating = direction->metadata.flags.find("alternating");
  if (alternating == direction->metadata.flags.end())
    return std::string("Direct Print setting 'print_direction' is missing profile metadata 'alternating'.");
  // The plan is written only after all choices have been read, so a refusal leaves these four
  // fields untouched.
  plan.print_speed_wire = *speed_wire;
  plan.print_direction_wire = *direction_wire;
  plan.first_pass_direction = static_cast<std::int32_t>(*first);
  plan.alternating = alternating->second;
  return std::nullopt;
}

// The ready-file rows of the region (all without one); the file stores rows bottom to top.
std::optional<std::string> select_rows(std::uint32_t H, const std::optional<DirectPrintRegion>& region,
                                       DirectPrintJobPlan& plan) {
  // The region is given as fractions measured from the top of the image, hence the flip to 1 -
  // value below. With H = 1000, top 0.25 and bottom 0.5 select rows 500 to 749.
  std::uint32_t first_row = 0, end_row = H;
  if (region) {
    const double t = region->top, b = region->bottom;
    // The finite tests catch NaN, and the strict order also refuses a region without height.
    // Together they keep both bounds between 0 and 1.
    if (!std::isfinite(t) || !std::isfinite(b) || t < 0.0 || b > 1.0 || !(t < b))
      return std::string("The selected Direct Print region has invalid vertical bounds.");
    // Rounding down here and up on the next line keeps rows that the region only touches: H = 10,
    // top 0.25 and bottom 0.55 give 4.5 and 7.5, so rows 4 to 7 are taken.
    const double lo = std::floor((1.0 - b) * static_cast<double>(H));
    const double hi = std::ceil((1.0 - t) * static_cast<double>(H));
    first_row = static_cast<std::uint32_t>(std::min(lo, static_cast<double>(H)));
    end_row = static_cast<std::uint32_t>(std::min(hi, static_cast<double>(H)));
    // An image without rows ends here, as both bounds are then 0; the test also keeps the
    // subtraction below from wrapping round.
    if (end_row <= first_row) return std::string("The selected Direct Print region contains no ready-file rows.");
  }
  plan.first_row = first_row;
  plan.row_count = end_row - first_row;
  return std::nullopt;
}

// Every physical channel once, and every head with the same contiguous channel numbers.
std::optional<std::string> check_channels_per_head(const LivePrintExpGraph& graph,
                                                   std::size_t& head_count) {
  const std::vector<PhysicalChannel>& channels = graph.physical_channels;
  std::set<std::pair<std::int32_t, std::int32_t>> seen_pairs;
  std::map<std::int32_t, std::set<std::int32_t>> by_head;
  for (const PhysicalChannel& c : channels) {
    if (c.head_index < 0 || c.channel_number < 0 || !seen_pairs.insert({c.head_index, c.channel_number}).second)
      return std::string("The live PrintExp physical channel graph is invalid.");
    by_head[c.head_index].insert(c.channel_number);
  }
  const std::int32_t cph = graph.channels_per_head;
  for (const auto& [head, numbers] : by_head) {
    // The numbers are distinct integers, so the right count with first 0 and last cph - 1 leaves
    // no room for a gap. For cph = 4, {0, 1, 3} fails on the count and {0, 1, 2, 4} on the last
    // number.
    if (cph < 1 || numbers.size() != static_cast<std::size_t>(cph) || *numbers.begin() != 0 || *numbers.rbegin() != cph - 1)
      return std::string("The live PrintExp channel count per head disagrees with the selected HardDataFill algorithm.");
  }
  // This is the number of heads that really have channels. build_providers compares it with the
  // head count of the graph, which also refuses an empty channel list.
  head_count = by_head.size();
  return std::nullopt;
}

// The HardDataFill providers of the plan (`largest_offset` the largest of their X offsets).
std::optional<std::string> build_providers(const LivePrintExpGraph& graph,
                                           const DirectPrintEncoderParameters& e,
                                           std::size_t head_count, DirectPrintJobPlan& plan,
                                           double& largest_offset) {
  const std::int32_t cph = graph.channels_per_head;
  const std::vector<PhysicalChannel>& channels = graph.physical_channels;
  const std::int64_t count = static_cast<std::int64_t>(graph.head_count) * cph;
  // The halves of a head print in opposite route directions, so cph has to be even. The number of
  // channels must equal heads times channels per head; with the pairs already known to be
  // distinct, each head is then complete.
  bool geometry_ok = graph.head_count >= 1 && graph.grid_columns >= 1 && graph.grid_rows >= 1 && graph.grid_cell_count >= 1 &&
                     cph >= 1 && cph % 2 == 0 && head_count == static_cast<std::size_t>(graph.head_count) &&
                     channels.size() == static_cast<std::size_t>(count) && e.band_rows % 4 == 0;
  for (const PhysicalChannel& c : channels) geometry_ok = geometry_ok && c.field_3_value == e.band_rows;
  if (!geometry_ok) return std::string("The live PrintExp HardDataFill channel geometry is incomplete.");
  if (count < 1 || count > kInt32Max) return std::string("The live PrintExp HardDataFill output grid exceeds the supported channel domain.");
  static constexpr HardDataFillProviderRefusals kRefusals = {
      "The live PrintExp HardDataFill provider graph is invalid.",
      "The live PrintExp HardDataFill provider order is invalid.",
      "The live PrintExp HardDataFill output-channel graph is invalid.",
      "A live PrintExp HardDataFill provider has no live X offset.",
      "A live PrintExp HardDataFill provider has an invalid X offset.",
      "The live PrintExp HardDataFill provider graph has a gap.",
  };
  // Must follow the checks on `count`, because the binding sizes its arrays by it.
  ConfigResult<HardDataFillProviders> bound = bind_harddata_fill_providers(graph, count, kRefusals);
  if (!bound.ok()) return std::move(bound.error);
  plan.providers = std::move(bound.value->providers);
  // Handed back to the caller and not stored in the plan; fit_byte_geometry needs it to work out
  // how far the row must be extended.
  largest_offset = bound.value->largest_x_offset;
  plan.output_channel_count = static_cast<std::int32_t>(count);
  plan.channels_per_head = cph;
  plan.harddata_algorithm = graph.harddata_fill_algorithm;
  return std::nullopt;
}

// The mappers: one per source cohort, with a route per physical channel and direction.
std::optional<std::string> build_source_mappers(const LivePrintExpGraph& graph,
                                                const DirectPrintEncoderParameters& e,
                                                const std::vector<SourceCohort>& cohorts,
                                                std::uint32_t slot_count, DirectPrintJobPlan& plan) {
  const std::vector<PhysicalChannel>& channels = graph.physical_channels;
  const std::int32_t cph = graph.channels_per_head;
  for (const SourceCohort& cohort : cohorts) {
    // The reference index is tested before it is used to read the channel, so the order of these
    // conditions must be kept.
    if (cohort.entries.empty() || cohort.reference_channel >= channels.size() || cohort.source_slot < 0 ||
        static_cast<std::uint32_t>(cohort.source_slot) >= slot_count || cohort.lane < 0 ||
        channels[cohort.reference_channel].x_ins < 0 || channels[cohort.reference_channel].x_ins >= graph.x_ins_count)
      return std::string("A live PrintExp physical mapper has no valid source, lane, or XIns binding.");
    // The reference channel must itself be an entry of its cohort, because its entry names the
    // owner channel from which the mapper takes registration and phase.
    const auto reference = std::find_if(cohort.entries.begin(), cohort.entries.end(),
                                        [&](const SourceCohortEntry& x) { return x.channel == cohort.reference_channel; });
    if (reference == cohort.entries.end() || reference->owner_channel >= channels.size())
      return std::string("A live PrintExp logical source group has no direction/source-phase compatibility route.");
    DirectPrintSourceMapper mapper;
    mapper.source_slot = cohort.source_slot;
    mapper.head = cohort.reference_head;
    mapper.channel = cohort.reference_channel_number;
    // Each lane begins band_rows after the one before it: 400 band rows and lane 3 give an offset
    // of 1200. The product is formed in 64 bits and tested before it is narrowed.
    const std::int64_t lane_offset = static_cast<std::int64_t>(e.band_rows) * cohort.lane;
    if (lane_offset > kInt32Max) return std::string("A live PrintExp physical mapper has no valid source, lane, or XIns binding.");
    mapper.lane_row_offset = static_cast<std::int32_t>(lane_offset);
    for (std::int32_t d = 0; d < 2; ++d) {
      // The mapper carries the registration and phase of the reference's owner, while each route
      // below carries those of its own owner. The two may differ, and source_row_of is given the
      // route's values.
      ConfigResult<YRegistration> ref = resolve_y_registration(e, graph, channels[reference->owner_channel], d);
      if (!ref.ok()) return std::string(ref.error);
      mapper.y_registration[static_cast<std::size_t>(d)] = ref.value->registration;
      mapper.phase[static_cast<std::size_t>(d)] = ref.value->phase;
      for (const SourceCohortEntry& entry : cohort.entries) {
        const PhysicalChannel& c = channels[entry.channel];
        // These values are copied into the route, so their ranges are settled here, before a route
        // exists. The drop map must fit in 0 to 63.
        if (c.group_index < 0 || c.group_index >= graph.data_channel_count || c.wetting_group < 0 ||
            c.wetting_group >= graph.wetting_group_count || c.group_binding_count < 1 || c.channel_binding_count < 1 ||
            c.x_ins < 0 || c.x_ins >= graph.x_ins_count || c.field_12_value < 0 || c.field_12_value > 63)
          return std::string("A physical print channel has no complete live PrintExp group, XIns, wetting, and drop-map binding.");
        if (entry.owner_channel >= channels.size()) return std::string("A live PrintExp physical route has no source-phase owner.");
        const PhysicalChannel& owner = channels[entry.owner_channel];
        ConfigResult<YRegistration> own = resolve_y_registration(e, graph, owner, d);
        if (!own.ok()) return std::string(own.error);
        // In a symmetric entry the channel must resolve to the same Y registration as its owner,
        // since the route will use the owner's. Only the registration is compared, not the phase.
        if (entry.symmetric) {
          ConfigResult<YRegistration> self = resolve_y_registration(e, graph, c, d);
          if (!self.ok()) return std::string(self.error);
          if (self.value->registration != own.value->registration)
            return std::string("One live PrintExp symmetric source-phase cohort resolves to conflicting Y registrations.");
        }
        // An owner may lend its source phase only within the same logical group and the same head.
        if (owner.group_index != c.group_index || owner.head_index != c.head_index)
          return std::string("A live PrintExp source-phase owner escaped its logical group or physical head.");
        DirectPrintRoute route;
        // Same numbering as in bind_harddata_fill_providers, so the route and the provider of a
        // channel name the same output channel.
        route.output_channel = c.head_index * cph + c.channel_number;
        // The lower half of a head's channels runs against the pass: with cph = 8 and d = 0,
        // channels 0 to 3 get direction 1 and channels 4 to 7 get 0. pass_row_segments therefore
        // gives the upper half one descending run and the lower half the split segments.
        route.direction = c.channel_number < cph / 2 ? 1 - d : d;
        route.logical_group = c.group_index;
        route.wetting_group = c.wetting_group;
        route.x_ins = c.x_ins;
        route.drop_code_map = c.field_12_value;
        route.y_registration = own.value->registration;
        route.phase = own.value->phase;
        mapper.routes[static_cast<std::size_t>(d)].push_back(route);
      }
      if (mapper.routes[static_cast<std::size_t>(d)].empty())
        return std::string("A live PrintExp logical source group has no physical route.");
    }
    plan.mappers.push_back(std::move(mapper));
  }
  return std::nullopt;
}

// The byte geometry of the HardDataFill rows: the data row and the providers' offsets, padded
// with blank bytes at the end until the row fills the transmitted fire window exactly.
std::optional<std::string> fit_byte_geometry(const DirectPrintProfile& profile,
                                             const DirectPrintEncoderParameters& e,
                                             std::int32_t x_fire_extent,
                                             std::int64_t source_window, double largest_offset,
                                             DirectPrintJobPlan& plan,
                                             ConfigResult<PlaneWindows>& windows) {
  DirectPrintRasterGeometry& geo = plan.geometry;
  const std::uint32_t bits = profile.ready_file.required_bit_depth;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return std::string("The selected PrintExp HardDataFill byte geometry is invalid.");
  // The depth has just been limited to 1, 2, 4 or 8 bits, so the division is exact: 2 bits give 4
  // pixels per byte.
  plan.pixels_per_byte = static_cast<std::int32_t>(8 / bits);
  plan.data_row_bytes = (geo.row_units + 1) / 2;
  // Offsets are counted in pixels and rounded up to whole bytes: 13 pixels at 4 per byte need 4
  // bytes.
  const std::uint64_t offset_bytes =
      static_cast<std::uint64_t>(std::ceil(largest_offset / static_cast<double>(plan.pixels_per_byte)));
  const std::uint64_t output_row_bytes = static_cast<std::uint64_t>(plan.data_row_bytes) + offset_bytes;
  if (output_row_bytes == 0 || output_row_bytes > 0xFFFFFFFFULL)
    return std::string("The selected PrintExp HardDataFill byte geometry is invalid.");
  // The condition to be met is that two times the row in bytes equals the output window. For
  // example, 101 units, 3 offset bytes, an extent of 4 and an alignment of 8 give 2 * (51 + 3) =
  // 108 against 112. Without a ColorBar, 4 blank bytes settle it: 105 units give 2 * (53 + 3) =
  // 112, and 109 still rounds up to 112.
  if (output_row_bytes * 2 != static_cast<std::uint64_t>(windows.value->output)) {
    // The aligned output plane is wider than the row and its offsets: the row takes blank bytes
    // at its end until the two agree. Blank pixels fire no ink, so the sheet prints as it is. The
    // difference repeats with the row length every two alignments (four with the ColorBar's even
    // rows), so a pad that works is found within that many bytes or not at all.
    const std::uint64_t limit = static_cast<std::uint64_t>(std::max(e.max_plane_bytes, 0));
    const std::uint64_t pads = 4ULL * static_cast<std::uint64_t>(std::max(e.plane_alignment, 1)) + 4;
    bool fitted = false;
    for (std::uint64_t pad = 1; !fitted && pad <= pads; ++pad) {
      // The pad is added to the file row and the units are worked out afresh, because the ColorBar
      // rounds the row to an even length. Two pads in succession can therefore give the same
      // units.
      const std::uint64_t units = row_units_for(geo, geo.file_row_bytes + pad);
      // The units never shrink as the pad grows, so no later pad can come back under the limit.
      if (units > limit) break;
      // The windows depend on the units and have to be computed again for each pad. One that
      // misses the lattice is passed over, as a longer row may still meet it.
      ConfigResult<PlaneWindows> padded = plane_windows(e, static_cast<std::int64_t>(units), x_fire_extent, source_window,
                                                                kPlanWindowRefusals);
      const std::uint64_t row_bytes = (units + 1) / 2 + offset_bytes;
      if (!padded.ok() || row_bytes * 2 != static_cast<std::uint64_t>(padded.value->output)) continue;
      fitted = true;
      // Pad, units, data row and windows are replaced together, since later steps take them as
      // belonging to one row length. file_row_bytes keeps the true length of the file row.
      geo.row_pad_bytes = static_cast<std::uint32_t>(pad);
      geo.row_units = static_cast<std::uint32_t>(units);
      plan.data_row_bytes = static_cast<std::uint32_t>((units + 1) / 2);
      windows = std::move(padded);
    }
    if (!fitted) return std::string("The live PrintExp HardDataFill output width disagrees with its transmitted fire window.");
  }
  plan.output_row_bytes = plan.data_row_bytes + static_cast<std::uint32_t>(offset_bytes);
  // Tested again on the stored 32-bit value, whether or not a pad was needed.
  if (static_cast<std::uint64_t>(plan.output_row_bytes) * 2 != static_cast<std::uint64_t>(windows.value->output))
    return std::string("The live PrintExp HardDataFill output width disagrees with its transmitted fire window.");
  return std::nullopt;
}

// The ColorBar beside the print and its constant-tone halftone.
std::optional<std::string> plan_colorbar(const DirectPrintProfile& profile,
                                         const DirectPrintSettingValues& settings,
                                         const LivePrintExpGraph& graph, DirectPrintJobPlan& plan) {
  DirectPrintRasterGeometry& geo = plan.geometry;
  // Called even when no ColorBar is wanted, because it also fills row_units, on which the windows
  // and the data row are based.
  if (auto failure = resolve_colorbar(profile, settings, graph, geo.file_row_bytes, geo)) return failure;
  if (geo.colorbar_enabled) {
    ryn::ConstantToneRaster tone = generate_c2bit3stage_constant_tone(
        profile, static_cast<std::uint64_t>(geo.colorbar_width_px), static_cast<std::uint64_t>(geo.passdataproc_rows),
        static_cast<std::uint32_t>(std::max(geo.colorbar_deepness, 0)));
    if (!tone.error.empty()) return std::string(tone.error);
    // The halftone is kept as plain bytes, so a reader can only find its rows if the generator
    // used the same stride as the geometry.
    if (tone.stride != static_cast<std::uint64_t>(geo.colorbar_stride))
      return std::string("The recovered ColorBar halftone stride differs from PassDataProc.");
    plan.colorbar_halftone = std::move(tone.bytes);
  }
  return std::nullopt;
}

}  // namespace

// Runs the whole planning sequence and returns either a finished plan or the first reason for
// refusal. A graph passed in takes precedence, and the configuration payload is read only without
// one. The plan shares ownership of the profile and keeps its own graph, ready file and settings,
// so it does not depend on the caller's objects.
ConfigResult<std::unique_ptr<DirectPrintJobPlan>> plan_direct_print_job(
    std::shared_ptr<const DirectPrintProfile> profile_owner, const std::filesystem::path& ready_file_path,
    const std::map<std::string, std::string>& stored_settings, const LivePrintExpGraph* passed_graph,
    std::optional<DirectPrintRegion> region, std::optional<std::span<const std::uint8_t>> config_read_payload) {
  // 1. Preconditions.
  if (!profile_owner) return refuse("No Direct Print profile is selected.");
  const DirectPrintProfile& profile = *profile_owner;
  if (!profile.support.transmission_enabled)
    return refuse("The selected Direct Print profile is evidence-only and cannot transmit.");
  if (profile.encoder.algorithm != "printexp-live-physical-graph-v2")
    return refuse("The selected Direct Print encoder algorithm is not implemented.");

  // The plan lives on the heap, so the references taken below into its graph, encoder, settings
  // and geometry stay valid while it is filled and when its owner is moved out at the end.
  auto plan = std::make_unique<DirectPrintJobPlan>();
  plan->profile = profile_owner;

  // 2. The ready file.
  DirectPrintReadyFileResult opened = validate_direct_print_ready_file(ready_file_path.string(), ready_file_rules(profile.ready_file));
  if (!opened.file) return refuse(opened.error);
  plan->ready_file = std::move(opened.file);
  const ReadyFileHeader& header = plan->ready_file->header;

  // 3. The live graph of the ready file's exact mode.
  if (passed_graph != nullptr) {
    plan->graph = *passed_graph;
  } else {
    if (!config_read_payload) return refuse("Direct Print requires the current live PrintExp motion geometry.");
    // Tested before the casts below, which would turn a larger resolution into a negative one.
    if (header.x_dpi > kInt32Max || header.y_dpi > kInt32Max)
      return refuse("Ready-file resolution does not match the exact selected live PrintExp mode.");
    ConfigResult<LivePrintExpGraph> parsed = parse_live_printexp_graph(
        profile, *config_read_payload, static_cast<std::int32_t>(header.x_dpi), static_cast<std::int32_t>(header.y_dpi));
    if (!parsed.ok()) return refuse("Direct Print could not select the ready file's exact live PrintExp mode: " + parsed.error);
    plan->graph = std::move(*parsed.value);
  }
  const LivePrintExpGraph& graph = plan->graph;
  // Holds for a passed graph as well as a parsed one. Negative values are refused first, because
  // the cast would turn -1 into 4294967295 and the comparison would no longer mean anything.
  if (graph.resolution_family_x_dpi < 0 || graph.resolution_family_y_dpi < 0 ||
      static_cast<std::uint32_t>(graph.resolution_family_x_dpi) != header.x_dpi ||
      static_cast<std::uint32_t>(graph.resolution_family_y_dpi) != header.y_dpi)
    return refuse("Ready-file resolution does not match the exact selected live PrintExp mode.");

  // 4. Encoder parameters from the live lattice.
  ConfigResult<DirectPrintEncoderParameters> lattice = build_mode_lattice(profile, graph);
  if (!lattice.ok()) return refuse(lattice.error);
  plan->encoder = std::move(*lattice.value);
  const DirectPrintEncoderParameters& e = plan->encoder;

  // 5. Settings and the choices the job commands carry.
  DirectPrintSettingResolution resolved = resolve_setting_value(profile, stored_settings);
  if (!resolved.values) return refuse(resolved.error);
  plan->settings = std::move(*resolved.values);
  // A plain pointer, valid because the plan itself shares ownership of the profile.
  plan->settings.profile = &profile;
  const DirectPrintSettingValues& settings = plan->settings;
  if (auto failure = take_job_choices(settings, *plan)) return refuse(*failure);

  // 6. Row selection (the file stores rows bottom to top).
  if (auto failure = select_rows(header.height, region, *plan)) return refuse(*failure);
  DirectPrintRasterGeometry& geo = plan->geometry;
  geo.first_row = plan->first_row;
  geo.row_count = plan->row_count;

  // 7. Geometry.
  geo.width_mm = static_cast<double>(header.width) * kMmPerInch / static_cast<double>(header.x_dpi);
  // The height counts only the selected rows, while the width is that of the whole file: 3600 rows
  // at 720 dpi are 127 mm.
  geo.height_mm = static_cast<double>(plan->row_count) * kMmPerInch / static_cast<double>(header.y_dpi);
  ConfigResult<std::int64_t> margin = plan_job_start_x_margin(profile, settings, graph, geo.width_mm);
  if (!margin.ok()) return refuse(margin.error);
  geo.job_start_x_margin = *margin.value;
  geo.fire_dpi = graph.internal_x_dpi;
  geo.file_row_bytes = ready_file_row_bytes(header, plan->ready_file->bit_depth);

  // 8. ColorBar.
  if (auto failure = plan_colorbar(profile, settings, graph, *plan)) return refuse(*failure);

  // 9. X geometry: output and source fire windows.
  if (graph.layout_algorithm != profile.live_print_geometry.algorithm || graph.x_fire_extent < 0)
    return refuse("Direct Print requires the current live PrintExp X geometry.");
  // row_units has been set by the ColorBar step, which must therefore come first. The limit
  // matters because the windows derived from it are held in 32 bits.
  if (geo.row_units > static_cast<std::uint32_t>(kInt32Max) || geo.colorbar_stride < 0 || geo.colorbar_gap_bytes < 0)
    return refuse("The live PrintExp source geometry exceeds the host integer domain.");
  if (e.source_service_bytes < e.output_extra_bytes) return refuse("The recovered PrintExp source-window guard is inconsistent.");
  // The source window is the fire extent plus the surplus of service bytes over extra bytes. The
  // check above keeps that surplus from being negative, so the fire window does not start out
  // smaller than the output window.
  const std::int64_t source_window =
      static_cast<std::int64_t>(graph.x_fire_extent) + (static_cast<std::int64_t>(e.source_service_bytes) - e.output_extra_bytes);
  if (source_window > kInt32Max) return refuse("The live PrintExp source-window expansion exceeds the host domain.");
  ConfigResult<PlaneWindows> windows = plane_windows(e, geo.row_units, graph.x_fire_extent, source_window, kPlanWindowRefusals);
  if (!windows.ok()) return refuse(windows.error);

  // 10. Pass feathering for the live mode.
  plan->eclosion = resolve_eclosion_settings(profile, settings, e.band_rows, graph.pass_count, e.family_stride_rows,
                                             graph.x_ins_count, graph.c_ins_count, graph.phase_count);
  if (!plan->eclosion.error.empty()) return refuse(plan->eclosion.error);
  // The pass count, the origin probe and the tail all read this copy, so it has to be in place
  // before any of them runs.
  plan->schedule = schedule_values(e, plan->eclosion);
  plan->eclosion_phase = eclosion_phase(profile);

  // 11. Channel map and source cohorts.
  if (graph.layout_algorithm != profile.live_print_geometry.algorithm || graph.harddata_fill_algorithm < 0 ||
      graph.x_ins_count < 1 || graph.y_ins_count < 1 || graph.c_ins_count < 1 || graph.base_x_ins_count < 1 ||
      graph.phase_count < 1 || graph.data_channel_count < 1 || graph.wetting_group_count < 1)
    return refuse("Direct Print requires the current live PrintExp physical/logical channel map.");
  ConfigResult<std::vector<SourceCohort>> cohorts = build_source_cohorts(graph);
  if (!cohorts.ok()) return refuse(cohorts.error);
  // x_ins_count was found to be at least 1 above, so the remainder is defined.
  if (e.family_stride_rows % graph.x_ins_count != 0)
    return refuse("The recovered PrintExp family stride cannot resolve the selected live mode.");
  const std::int32_t cph = graph.channels_per_head;
  std::size_t head_count = 0;
  // Has to run before the providers are built, as they rely on distinct channel pairs and on the
  // head count found here.
  if (auto failure = check_channels_per_head(graph, head_count)) return refuse(*failure);

  // 12. HardDataFill providers.
  const std::int64_t count = static_cast<std::int64_t>(graph.head_count) * cph;
  double largest_offset = 0.0;
  if (auto failure = build_providers(graph, e, head_count, *plan, largest_offset))
    return refuse(*failure);

  // 13. Byte geometry.
  if (auto failure = fit_byte_geometry(profile, e, graph.x_fire_extent, source_window,
                                       largest_offset, *plan, windows))
    return refuse(*failure);

  // 14. Mappers: one per source cohort, with a route per physical channel and direction.
  if (auto failure = build_source_mappers(graph, e, *cohorts.value, header.slots, *plan))
    return refuse(*failure);

  // 15. The feathering mask, kept for all passes.
  plan->eclosion_mask = generate_mixfog_plus_mask(profile, plan->eclosion);
  if (!plan->eclosion_mask.error.empty()) return refuse(plan->eclosion_mask.error);

  // 16. Pass count and sizes.
  const std::optional<std::int32_t> passes = planned_pass_count(plan->schedule, plan->row_count);
  if (!passes) return refuse("Direct-print pass count exceeds the supported domain.");
  // Widened to 64 bits so that the products below can be compared with the limits before
  // build_job_passes forms them in 32 bits.
  const std::uint64_t row_bytes = plan->output_row_bytes;
  const std::uint64_t payload = row_bytes * static_cast<std::uint64_t>(e.band_rows) * static_cast<std::uint64_t>(count);
  const std::uint64_t fire_len = row_bytes * static_cast<std::uint64_t>(plan->pixels_per_byte);
  // The sheet's pass size and the frame limit are both named: the operator can tell how far the
  // sheet is from what the printer takes.
  if (payload > profile.protocol.max_payload_bytes || payload > 0xFFFFFFFFULL)
    return refuse("Direct-print pass payload of " + std::to_string(payload) +
                  " bytes exceeds the profile protocol limit of " +
                  std::to_string(std::min<std::uint64_t>(profile.protocol.max_payload_bytes, 0xFFFFFFFFULL)) +
                  " bytes.");
  // The output window is twice the row in bytes by now, so fire_len equals twice that window only
  // with four pixels per byte, that is, for a 2-bit ready file.
  if (fire_len > 0xFFFFFFFFULL || fire_len != 2ULL * static_cast<std::uint64_t>(windows.value->output))
    return refuse("Direct-print pass payload exceeds the profile protocol limit.");

  // 17. The windows and the feed.
  geo.output_window = windows.value->output;
  // Stored only at this point because fit_byte_geometry may have replaced the windows with those
  // of a padded row.
  geo.fire_window = static_cast<std::int32_t>(windows.value->fire);
  geo.total_feed_mm = geo.height_mm + e.feed_margin_mm;

  // 18. Passes with their motion; 19. the source origin and the feathering tail.
  if (auto failure = build_job_passes(*plan, *passes)) return refuse(*failure);
  // Needs the finished pass list, and may lengthen it; the number of passes is final only after
  // this call.
  if (auto failure = plan_source_origin_and_tail(*plan)) return refuse(*failure);
  return PlanResult{std::move(plan), {}};
}

}  // namespace ryn::direct_print
