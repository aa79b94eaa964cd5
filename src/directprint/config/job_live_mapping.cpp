/*
 * Turns the live PrintExp graph into the numbers the pass encoder reads: the pass lattice, the
 * source cohorts, the Y registration per channel and the X mapping tables. The lattice comes
 * first, since the Y registration and both X mappers take encoder parameters. The four-lane layout
 * holds indices into the graph's physical channels, so the live X mapper must be given the same
 * graph the layout was built from. Both X mappers only choose anchors; the walk over the input
 * bytes and the split into two planes are shared. Bad input comes back as a result without a
 * value, or as a layout with valid unset, and nothing is clamped to make it fit.
 */
#include "directprint/config/job_live_mapping.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace ryn::direct_print {

namespace {

// Held in 64 bits so that sums and comparisons against it do not wrap in 32-bit arithmetic.
constexpr std::int64_t kInt32Max = 2147483647;

// Tests a 64-bit result before it is narrowed. The lower bound is written as -kInt32Max - 1, which
// is -2147483648.
bool fits(std::int64_t v) { return v >= -kInt32Max - 1 && v <= kInt32Max; }

}  // namespace

// Works in 64-bit integers from the graph, refuses a mode whose divisions would leave a remainder,
// and only then overwrites the lattice fields in a copy of the profile's encoder section. Fields
// that are not assigned below keep their profile values.
ConfigResult<DirectPrintEncoderParameters> build_mode_lattice(const DirectPrintProfile& profile,
                                                              const LivePrintExpGraph& g) {
  using R = DirectPrintEncoderParameters;
  // This copy stays unchanged to the end, because step 8 compares the live values with it.
  R e = profile.encoder;
  if (e.algorithm != "printexp-live-physical-graph-v2") return config_refusal<R>("The selected Direct Print encoder algorithm is not implemented.");
  // 1. CIns banks.
  if (g.c_ins_count < 1) return config_refusal<R>("The active PrintExp mode has an invalid CIns dimension.");
  // A set counts each bank once. With two declared banks, channels on 0, 0, 1 give size 2 and
  // pass, while 0, 0 gives size 1 and is refused.
  std::set<std::int32_t> banks;
  for (const PhysicalChannel& c : g.physical_channels) {
    if (c.c_ins < 0 || c.c_ins >= g.c_ins_count) return config_refusal<R>("The active PrintExp mode has a physical channel outside its CIns domain.");
    banks.insert(c.c_ins);
  }
  // Each stored value is already known to lie in 0 to c_ins_count - 1, so equal sizes prove that
  // no bank is missing.
  if (banks.size() != static_cast<std::size_t>(g.c_ins_count))
    return config_refusal<R>("The active PrintExp mode does not contain every declared CIns channel bank.");
  // 2. Pass count.
  const std::int64_t P = g.pass_count;
  // The list also keeps zero and negative counts away from the divisions by P further down.
  if (P != 1 && P != 2 && P != 3 && P != 4 && P != 6 && P != 8 && P != 12)
    return config_refusal<R>("The active PrintExp mode uses unsupported pass count " + std::to_string(P) +
                   "; Direct Print supports 1/2/3/4/6/8/12 pass.");
  // 3. One nozzle count.
  if (g.physical_channels.empty() || g.physical_channels.front().field_3_value < 1)
    return config_refusal<R>("The active PrintExp mode has an invalid physical nozzle count.");
  // The first channel sets the nozzle count, and the loop below requires the others to match it,
  // so one N can stand for the whole mode.
  const std::int64_t N = g.physical_channels.front().field_3_value;
  for (const PhysicalChannel& c : g.physical_channels)
    if (c.field_3_value != N) return config_refusal<R>("The active PrintExp mode mixes incompatible physical nozzle counts.");
  // 4. DPI integration.
  const std::int64_t H = g.phase_count;
  // The DPI values must be positive before the remainders below are taken, as a zero divisor there
  // would be undefined.
  if (g.resolution_family_x_dpi < 1 || g.resolution_family_y_dpi < 1 || g.requested_x_dpi < 1 || g.field_1_value < 1 ||
      g.x_ins_count < 1 || H < 1)
    return config_refusal<R>("The active PrintExp mode has incomplete pass-lattice geometry.");
  // Both ratios must be whole. A family of 1800 over a field_1_value of 600 passes with ratio 3,
  // while 1800 over 700 is refused.
  if (g.resolution_family_x_dpi % g.requested_x_dpi != 0 || g.resolution_family_y_dpi % g.field_1_value != 0)
    return config_refusal<R>("The active PrintExp mode has a fractional DPI integration lattice.");
  // Vertical scale: the number of family rows per row at field_1_value, 3 in the example of 1800
  // over 600.
  const std::int64_t v = g.resolution_family_y_dpi / g.field_1_value;
  if (v < 1) return config_refusal<R>("The active PrintExp mode has an invalid vertical DPI scale.");
  // 5. Swath, block and advance.
  const std::int64_t swath = N - N % P;
  if (swath < 1) return config_refusal<R>("The active PrintExp pass count cannot form a physical head swath.");
  if ((swath * v) % P != 0) return config_refusal<R>("The active PrintExp mode has a fractional source-row advance.");
  if (N % 4 != 0) return config_refusal<R>("The recovered PrintExp physical block lattice is not integral.");
  // A quarter of the nozzle count, 100 for N = 400. It is the upper limit of each split segment
  // and the base of the family offsets.
  const std::int64_t block = N / 4;
  // The advance per pass in scaled rows: 396 * 3 / 6 = 198 for a vertical scale of 3.
  const std::int64_t advance = swath * v / P;
  // 6. Integer domain.
  if (!fits(advance) || !fits(block * v - H) || !fits(block * v + swath) || !fits(N * H) || !fits(H * P - 1))
    return config_refusal<R>("The active PrintExp mode exceeds the recovered encoder integer domain.");
  // Passing this test means 4 * N is at most 2147483647, so the nozzle_rows cast keeps its value.
  if (4 * N - 1 >= kInt32Max) return config_refusal<R>("The active PrintExp physical nozzle lattice exceeds the encoder domain.");
  // 7. The live lattice.
  R live = e;
  // Worked example for the assignments from here on, with N = 400, P = 6, v = 3 and H = 3:
  // nozzle_rows 1600, swath_rows 396, advance_rows 66, pass_source_advance 199, pass_count_tail
  // 17, base_phase_rows 696, family1_offset_rows 297 and family_wrap_rows 1200.
  live.nozzle_rows = static_cast<std::int32_t>(4 * N);
  live.band_rows = static_cast<std::int32_t>(N);
  live.swath_rows = static_cast<std::int32_t>(swath);
  // Counted in unscaled swath rows, unlike pass_source_advance, which carries the vertical scale.
  // For the example the two are 66 and 199.
  live.advance_rows = static_cast<std::int32_t>(swath / P);
  live.plateau_start_pass = static_cast<std::int32_t>(P - 1);
  // One more than the exact advance. The two adjust fields that follow are both set to the phase
  // count and belong with this value.
  live.pass_source_advance = static_cast<std::int32_t>(advance + 1);
  live.pass_source_adjust_every = static_cast<std::int32_t>(H);
  live.pass_source_adjust_rows = static_cast<std::int32_t>(H);
  live.pass_count_guard_rows = static_cast<std::int32_t>(swath / P);
  live.pass_count_tail = static_cast<std::int32_t>(H * P - 1);
  live.base_phase_rows = static_cast<std::int32_t>(block * v + swath);
  live.family1_offset_rows = static_cast<std::int32_t>(block * v - H);
  live.family_stride_rows = static_cast<std::int32_t>(v);
  live.family_wrap_rows = static_cast<std::int32_t>(N * H);
  // Hands out the swath in pieces of at most one block. A swath of 396 with blocks of 100 gives
  // 100, 100, 100 and 96.
  std::int64_t left = swath;
  for (std::int32_t& piece : live.split_segments) {
    piece = static_cast<std::int32_t>(std::min(left, block));
    left -= piece;
  }
  // An empty piece means there are more segments than the swath fills, and a rest in left means
  // there are too few. Both are refused, because the segments must add up to the swath exactly.
  for (std::int32_t piece : live.split_segments)
    if (piece <= 0 || left != 0)
      return config_refusal<R>("The active PrintExp mode cannot be represented by the recovered physical split blocks.");
  // 8. The qualified mode must equal the profile's reference.
  const DirectPrintReadyFileSpec& rf = profile.ready_file;
  // Only a mode with the profile's required X DPI, Y DPI and pass count is held to the stored
  // reference. Other modes go through on the checks above alone.
  if (static_cast<std::int64_t>(rf.required_x_dpi) == g.resolution_family_x_dpi &&
      static_cast<std::int64_t>(rf.required_y_dpi) == g.resolution_family_y_dpi && static_cast<std::int64_t>(rf.required_pass_mode) == P) {
    // Covers each field that step 7 assigns. A lattice field added there needs a line here too, or
    // a deviation in it would go unnoticed.
    const bool same = live.nozzle_rows == e.nozzle_rows && live.band_rows == e.band_rows && live.swath_rows == e.swath_rows &&
                      live.advance_rows == e.advance_rows && live.plateau_start_pass == e.plateau_start_pass &&
                      live.pass_source_advance == e.pass_source_advance &&
                      live.pass_source_adjust_every == e.pass_source_adjust_every &&
                      live.pass_source_adjust_rows == e.pass_source_adjust_rows &&
                      live.pass_count_guard_rows == e.pass_count_guard_rows && live.pass_count_tail == e.pass_count_tail &&
                      live.base_phase_rows == e.base_phase_rows && live.family1_offset_rows == e.family1_offset_rows &&
                      live.family_stride_rows == e.family_stride_rows && live.family_wrap_rows == e.family_wrap_rows &&
                      live.split_segments == e.split_segments;
    if (!same) return config_refusal<R>("The live qualified 720x1800/6-pass lattice differs from the recovered PrintExp reference.");
  }
  return ConfigResult<R>{std::move(live), {}};
}

}  // namespace ryn::direct_print

namespace ryn::direct_print {

namespace {

// The counterpart of a successful result: no value, plus the text. T does not appear in the
// arguments, so each call has to name it.
template <typename T>
ConfigResult<T> refuse(std::string text) {
  return ConfigResult<T>{std::nullopt, std::move(text)};
}

}  // namespace

// Indexes the channels by head and number, groups them by logical group and then by source color,
// and gives each such set one cohort with a reference channel and a lane. The output is ordered by
// group and then by source, because both maps iterate in ascending order.
ConfigResult<std::vector<SourceCohort>> build_source_cohorts(const LivePrintExpGraph& g) {
  using R = std::vector<SourceCohort>;
  const std::vector<PhysicalChannel>& ch = g.physical_channels;
  // The sign tests run before the casts to size_t, where a negative count would become huge. The
  // product is formed in size_t and not in the 32-bit type of the counts.
  if (g.head_count < 1 || g.grid_columns < 1 || g.grid_rows < 1 || g.grid_cell_count < 1 || g.channels_per_head < 1 ||
      ch.size() != static_cast<std::size_t>(g.head_count) * static_cast<std::size_t>(g.channels_per_head))
    return refuse<R>("The live PrintExp physical mapper graph is incomplete.");
  std::map<std::pair<std::int32_t, std::int32_t>, std::size_t> by_address;
  for (std::size_t i = 0; i < ch.size(); ++i) {
    const PhysicalChannel& c = ch[i];
    // The emplace result is false for an address seen before. As the channel count equals heads
    // times channels per head, a loop that ends without refusal proves that each address is
    // present exactly once, which the by_address.at call below relies on.
    if (c.head_index < 0 || c.head_index >= g.head_count || c.channel_number < 0 || c.channel_number >= g.channels_per_head ||
        !by_address.emplace(std::pair(c.head_index, c.channel_number), i).second)
      return refuse<R>("The live PrintExp physical mapper graph contains a duplicate or out-of-range channel.");
  }
  std::map<std::int32_t, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < ch.size(); ++i) {
    if (ch[i].group_index < 0 || ch[i].source_color < 0)
      return refuse<R>("A live PrintExp physical channel has no logical source binding.");
    groups[ch[i].group_index].push_back(i);
  }
  if (groups.empty()) return refuse<R>("The live PrintExp physical mapper has no logical source groups.");
  const std::int32_t half = g.channels_per_head / 2;
  R out;
  for (auto& [group, members] : groups) {
    // Sorting by head and then channel number makes the first entry of each cohort its lowest
    // address, whatever order the graph lists the channels in. The choice of reference channel
    // depends on this.
    std::sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
      return std::pair(ch[a].head_index, ch[a].channel_number) < std::pair(ch[b].head_index, ch[b].channel_number);
    });
    // Each member carries the size of its group as a declared count. A group of four channels
    // whose members say 2 is refused.
    for (std::size_t i : members)
      if (ch[i].group_binding_count < 1 || static_cast<std::size_t>(ch[i].group_binding_count) != members.size())
        return refuse<R>("A live PrintExp logical source group has conflicting channel-count bindings.");
    std::map<std::int32_t, std::vector<std::size_t>> by_source;
    for (std::size_t i : members) by_source[ch[i].source_color].push_back(i);
    for (const auto& [source, list] : by_source) {
      SourceCohort cohort;
      cohort.source_slot = source;
      cohort.logical_group = group;
      for (std::size_t i : list) {
        const PhysicalChannel& c = ch[i];
        if (c.group_index != group || c.group_binding_count != ch[list.front()].group_binding_count || c.source_color != source)
          return refuse<R>("A live PrintExp source cohort has conflicting source or channel-count bindings.");
        // A channel owns itself until a mirrored partner is found in the same group and source.
        SourceCohortEntry entry{i, i, false};
        // Looks up the mirrored number on the same head: with 8 channels, 1 pairs with 6. With an
        // odd count the middle channel mirrors onto itself, which the test against i excludes.
        const auto partner = by_address.find({c.head_index, g.channels_per_head - 1 - c.channel_number});
        if (partner != by_address.end() && partner->second != i && ch[partner->second].group_index == group &&
            ch[partner->second].source_color == source) {
          const PhysicalChannel& p = ch[partner->second];
          // The two halves of a pair are served through one owner, so they must agree on row
          // direction, YIns and CIns.
          if (p.odd_grid_row != c.odd_grid_row || p.y_ins != c.y_ins || p.c_ins != c.c_ins)
            return refuse<R>("A live PrintExp symmetric source-phase cohort has conflicting source, direction, YIns, or CIns bindings.");
          entry.symmetric = true;
          // Both members of a pair run this test and arrive at the same owner, the one with the
          // lower number.
          entry.owner_channel = p.channel_number < c.channel_number ? partner->second : i;
        }
        cohort.entries.push_back(entry);
      }
      const SourceCohortEntry& first = cohort.entries.front();
      const PhysicalChannel& f = ch[first.channel];
      // Covers a first channel without a partner. The half == 0 case is a head with a single
      // channel, where the remainder below would divide by zero.
      if (!first.symmetric || half == 0) {
        cohort.reference_channel = first.channel;
        cohort.lane = half > 0 ? f.channel_number % half : 0;
      } else if (f.odd_grid_row) {
        // After the sort the first entry is the lower half of its pair, so the mirrored channel is
        // the upper one. With 8 channels and first channel 1, the reference is 6 and the lane is 4
        // - 1 - 1 = 2; on an even row the same pair gives reference 1 and lane 1.
        cohort.reference_channel = by_address.at({f.head_index, g.channels_per_head - 1 - f.channel_number});
        cohort.lane = half - 1 - f.channel_number;
      } else {
        cohort.reference_channel = first.channel;
        cohort.lane = f.channel_number;
      }
      // Read back through reference_channel, because on odd rows the reference is not the first
      // entry.
      cohort.reference_head = ch[cohort.reference_channel].head_index;
      cohort.reference_channel_number = ch[cohort.reference_channel].channel_number;
      out.push_back(std::move(cohort));
    }
  }
  return ConfigResult<R>{std::move(out), {}};
}

// Converts the channel's Y position into whole steps, then finds the smallest extra shift that
// brings it onto the channel's own x_ins. The whole cycles become the registration and the shift
// becomes the phase. The inputs must divide evenly, otherwise the mode is refused.
ConfigResult<YRegistration> resolve_y_registration(const DirectPrintEncoderParameters& e, const LivePrintExpGraph& g,
                                                   const PhysicalChannel& c, std::int32_t d) {
  const std::int64_t X = g.x_ins_count, K = g.base_x_ins_count, H = g.phase_count, n = c.group_binding_count;
  // The stride must be a multiple of X so that the phase per shift step below is a whole number.
  if (d < 0 || d > 1 || X < 1 || K < 1 || H < 1 || n < 1 || c.x_ins < 0 || c.x_ins >= X || e.family_stride_rows % X != 0)
    return refuse<YRegistration>("A live PrintExp channel has invalid selected-mode Y grouping.");
  const std::optional<double> y = channel_y_position(g, d == 1, c.head_index, c.channel_number);
  // The range test comes before the conversion to an integer, which is undefined for NaN or a
  // value that does not fit.
  if (!y || !std::isfinite(*y) || *y < 0.0 || *y > 2147483647.0)
    return refuse<YRegistration>("A live PrintExp channel has an invalid normalized Y position.");
  const std::int64_t t = n * X;
  if (t % K != 0) return refuse<YRegistration>("The selected live PrintExp Y group has a fractional mode scale.");
  // The position is truncated before it is scaled. With n = 1, X = 4 and K = 2 the scale is 2, so
  // y = 5.7 gives 10 and not 11.
  const std::int64_t v = (t / K) * static_cast<std::int64_t>(std::trunc(*y));
  const std::int64_t r = ((v % X) + X) % X;
  // Smallest shift from 0 to X - 1 for which v + s leaves remainder x_ins. For v = 10, X = 4 and
  // x_ins = 1, r is 2 and s is 3, and 13 % 4 is indeed 1.
  const std::int64_t s = (c.x_ins - r + X) % X;
  // The division drops the remainder before the sign and H are applied. In the example (3 + 10) /
  // 4 is 3, so H = 4 gives -12, and a stride of 8 gives a phase of 2 * 3 = 6.
  const std::int64_t registration = -((s + v) / X) * H;
  const std::int64_t phase = (e.family_stride_rows / X) * s;
  if (!fits(registration) || !fits(phase))
    return refuse<YRegistration>("The selected live PrintExp Y registration exceeds the encoder domain.");
  return ConfigResult<YRegistration>{YRegistration{static_cast<std::int32_t>(registration), static_cast<std::int32_t>(phase)}, {}};
}

// Ranks the channel's slot among the slots of its head, mirrors the rank on odd rows, and reads
// the offset list of the given direction. An incomplete head or a list that is too short yields no
// value.
std::optional<double> find_provider_x_offset(const LivePrintExpGraph& g, const PhysicalChannel& c, std::int32_t d) {
  if (d < 0 || d > 1 || c.slot < 0) return std::nullopt;
  std::vector<std::int32_t> slots;
  for (const PhysicalChannel& o : g.physical_channels)
    if (o.head_index == c.head_index && o.slot >= 0) slots.push_back(o.slot);
  std::sort(slots.begin(), slots.end());
  // The head must be complete, otherwise the mirrored rank would point at the wrong slot. The max
  // keeps a negative count from turning into a huge size.
  if (slots.size() != static_cast<std::size_t>(std::max(g.channels_per_head, 0))) return std::nullopt;
  const auto at = std::find(slots.begin(), slots.end(), c.slot);
  if (at == slots.end()) return std::nullopt;
  const std::size_t i = static_cast<std::size_t>(at - slots.begin());
  // On an odd row the slot at the same distance from the other end is used: with slots 8, 9, 10
  // and 11, slot 9 reads entry 10.
  const std::int64_t index = c.odd_grid_row ? slots[slots.size() - 1 - i] : c.slot;
  const std::vector<double>& list = d == 0 ? g.channel_x_right : g.channel_x_left;
  if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return std::nullopt;
  return list[static_cast<std::size_t>(index)];
}

// Assigns the channels to four lanes, then requires each lane to be one mirrored pair on one head
// and picks its two reference channels. Callers must test valid, because a refused layout may
// already have some lanes filled in.
FourLaneLayout build_four_lane_layout(const LivePrintExpGraph& g, bool white) {
  FourLaneLayout out;
  const std::vector<PhysicalChannel>& ch = g.physical_channels;
  auto invalid = [&](const char* text) {
    out.valid = false;
    out.error = text;
    return out;
  };
  std::array<std::vector<std::size_t>, 4> lanes;
  if (white) {
    std::set<std::int32_t> groups;
    for (const PhysicalChannel& c : ch)
      if (c.source_color == 4 && c.group_index >= 0) groups.insert(c.group_index);
    // Exactly four groups are needed, as they are copied into a fixed array of four and their rank
    // becomes the lane number.
    if (groups.size() != 4) return invalid("The live PrintExp white layout does not contain four logical channel pairs.");
    std::copy(groups.begin(), groups.end(), out.white_groups.begin());
    for (std::size_t i = 0; i < ch.size(); ++i)
      if (ch[i].source_color == 4 && ch[i].group_index >= 0)
        lanes[static_cast<std::size_t>(std::distance(groups.begin(), groups.find(ch[i].group_index)))].push_back(i);
  } else {
    // Indexed by source color: source 0 goes to lane 3, and sources 1, 2 and 3 go to lanes 0, 1
    // and 2.
    constexpr std::int32_t kLaneOfSource[4] = {3, 0, 1, 2};
    for (std::size_t i = 0; i < ch.size(); ++i)
      if (ch[i].source_color >= 0 && ch[i].source_color <= 3)
        lanes[static_cast<std::size_t>(kLaneOfSource[ch[i].source_color])].push_back(i);
  }
  std::set<std::pair<std::int32_t, std::int32_t>> addresses;
  for (const PhysicalChannel& c : ch)
    if (c.head_index < 0 || c.channel_number < 0 || !addresses.insert({c.head_index, c.channel_number}).second)
      return invalid("The live PrintExp physical channel graph is invalid.");
  for (std::size_t lane = 0; lane < 4; ++lane) {
    const std::vector<std::size_t>& l = lanes[lane];
    if (l.size() != 2 || ch[l[0]].head_index != ch[l[1]].head_index || ch[l[0]].odd_grid_row != ch[l[1]].odd_grid_row)
      return invalid("A live PrintExp mapper does not resolve to one physical channel pair.");
    std::set<std::int32_t> numbers;
    for (const PhysicalChannel& c : ch)
      if (c.head_index == ch[l[0]].head_index) numbers.insert(c.channel_number);
    const std::int32_t n = static_cast<std::int32_t>(numbers.size());
    // The set holds n distinct numbers, so a lowest value of 0 and a highest of n - 1 prove that
    // the head has no gaps. An even n lets it split into two equal halves.
    if (n % 2 != 0 || *numbers.begin() != 0 || *numbers.rbegin() != n - 1)
      return invalid("A live PrintExp mapper has an invalid physical-head shape.");
    std::optional<std::size_t> direction_ref, phase_ref;
    for (std::size_t i : l) {
      // The direction reference is the upper-half channel on an odd row and the lower-half one on
      // an even row. For the pair 1 and 6 of 8 channels that is 6 on an odd row and 1 on an even
      // row.
      if ((ch[i].channel_number >= n / 2) == ch[l[0]].odd_grid_row) {
        if (direction_ref) return invalid("A live PrintExp mapper has more than one direction reference channel.");
        direction_ref = i;
      }
      // The source-phase reference is the lower-half channel whatever the row, so on even rows
      // both references are the same channel.
      if (ch[i].channel_number < n / 2) {
        if (phase_ref) return invalid("A live PrintExp mapper has more than one source-phase reference channel.");
        phase_ref = i;
      }
    }
    if (!direction_ref || !phase_ref) return invalid("A live PrintExp mapper has no complete direction/source-phase reference.");
    const std::int32_t c = ch[*direction_ref].channel_number;
    // Distance to the nearer end of the head: channel 6 of 8 gives min(6, 1) = 1, the same as its
    // mirror, channel 1.
    const std::int32_t distance = std::min(c, n - 1 - c);
    if (distance >= 4) return invalid("A live PrintExp mapper reference is outside the four-lane fire graph.");
    // The two channels are already known to lie in different halves, so an equal distance makes
    // them an exact mirror pair.
    for (std::size_t i : l)
      if (std::min(ch[i].channel_number, n - 1 - ch[i].channel_number) != distance)
        return invalid("A live PrintExp mapper does not bind symmetric physical channels.");
    out.direction_reference[lane] = direction_ref;
    out.source_phase_reference[lane] = phase_ref;
    out.distance[lane] = distance;
  }
  out.valid = true;
  return out;
}

// Each step of two input bytes moves four positions. The first plane is filled from the anchor
// until the window ends, and the rest continues on the second plane from its own anchor. Direction
// 1 counts from x = 0 upward, direction 0 from the last even x downward.
std::optional<AnchorPlace> map_fixed_anchor(const std::array<std::array<std::array<std::int32_t, 2>, 4>, 2>& anchors,
                                            const std::array<std::array<std::int32_t, 2>, 2>& second_plane, std::int32_t lane,
                                            std::int32_t direction, std::int32_t member, std::int64_t x,
                                            std::int64_t width_bytes, std::int64_t window) {
  if (lane < 0 || lane >= 4 || direction < 0 || direction > 1 || member < 0 || member > 1 || width_bytes < 1) return std::nullopt;
  // Largest even index inside the width: 6 for a width of 7 and also for a width of 8.
  const std::int64_t last = (width_bytes - 1) - (width_bytes - 1) % 2;
  if (x < 0 || x > last || x % 2 != 0) return std::nullopt;
  const std::int64_t a = anchors[static_cast<std::size_t>(direction)][static_cast<std::size_t>(lane)][static_cast<std::size_t>(member)];
  const std::int64_t second = second_plane[static_cast<std::size_t>(direction)][static_cast<std::size_t>(member)];
  // Number of further steps that still fit on the first plane. With window 100 and anchor 9 it is
  // 90 / 4 = 22: the last position is 9 + 88 = 97, and one more step would reach 101. An anchor
  // beyond the window gives 0, and its position is left for the caller to reject.
  const std::int64_t q = std::max<std::int64_t>(0, (window - a - 1) / 4);
  auto floor_half = [](std::int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
  if (direction == 1) {
    // With q = 22, x = 44 is the last byte on the first plane, and x = 46 starts the second plane
    // exactly at its anchor.
    if (x > 2 * q) return AnchorPlace{1, second + floor_half(x - 2 * q - 2) * 4};
    return AnchorPlace{0, a + (x / 2) * 4};
  }
  // The mirrored limit. With last = 98 and q = 22 it is 54, so x = 54 lands on position 97 and x =
  // 52 opens the second plane.
  const std::int64_t k = last - 2 * q;
  if (x < k) return AnchorPlace{1, second + floor_half(k - x - 2) * 4};
  return AnchorPlace{0, a + ((last - x) / 2) * 4};
}

}  // namespace ryn::direct_print

namespace ryn::direct_print {

namespace {

using AnchorTable = std::array<std::array<std::array<std::int32_t, 2>, 4>, 2>;
using SecondPlane = std::array<std::array<std::int32_t, 2>, 2>;

// Every even x of the width through the anchor rule; nothing when a place leaves [0, window).
std::optional<XMappingTable> enumerate_places(const AnchorTable& anchors, const SecondPlane& second, std::int64_t width_bytes,
                                              std::int64_t window, std::int64_t nozzle_rows) {
  // Entries are appended in ascending x, so each of the innermost lists is sorted by input byte.
  XMappingTable table;
  const std::int64_t last = (width_bytes - 1) - (width_bytes - 1) % 2;
  for (std::int32_t d = 0; d < 2; ++d)
    for (std::int32_t lane = 0; lane < 4; ++lane)
      for (std::int32_t member = 0; member < 2; ++member)
        for (std::int64_t x = 0; x <= last; x += 2) {
          const std::optional<AnchorPlace> place = map_fixed_anchor(anchors, second, lane, d, member, x, width_bytes, window);
          // The anchor rule does not limit the second plane, so a width too large for two planes
          // shows up here and voids the whole table.
          if (!place || place->plane < 0 || place->plane > 1 || place->position < 0 || place->position >= window)
            return std::nullopt;
          // The planes lie one after the other, and each position spans nozzle_rows bytes. With
          // window 100 and 1600 rows, position 3 on plane 1 has offset 103 * 1600 = 164800.
          table[static_cast<std::size_t>(d)][static_cast<std::size_t>(lane)][static_cast<std::size_t>(member)]
               [static_cast<std::size_t>(place->plane)]
                   .push_back(XMappingEntry{x, (place->plane * window + place->position) * nozzle_rows});
        }
  return table;
}

}  // namespace

// Derives the anchors from the X positions of each lane's direction reference and passes them to
// the shared enumeration. The places are laid out over fire_window; output_window serves only to
// check that the gap fits.
ConfigResult<XMappingTable> build_live_x_mapper(const DirectPrintEncoderParameters& e, const LivePrintExpGraph& g,
                                                const FourLaneLayout& layout, std::int64_t width_bytes,
                                                std::int64_t fire_window, std::int64_t output_window) {
  using R = XMappingTable;
  if (g.physical_channels.empty()) return refuse<R>("The live PrintExp X mapper has no physical channels.");
  const std::int64_t gap = static_cast<std::int64_t>(e.source_service_bytes) - e.output_extra_bytes;
  // The limit on the gap keeps 2 * gap below 2^31. The gap must also fit into the room that
  // fire_window has beyond output_window.
  if (width_bytes <= 0 || output_window > fire_window || fire_window > e.max_plane_bytes ||
      e.output_extra_bytes > e.source_service_bytes || gap >= (std::int64_t{1} << 30) || gap > fire_window - output_window)
    return refuse<R>("The live PrintExp X mapper has invalid source/output geometry.");
  std::optional<bool> reversed;
  AnchorTable anchors{};
  for (std::size_t lane = 0; lane < 4; ++lane) {
    const std::optional<std::size_t> ref = layout.direction_reference[lane];
    if (!ref || *ref >= g.physical_channels.size()) return refuse<R>("The live PrintExp X mapper is missing a reference channel.");
    const PhysicalChannel& c = g.physical_channels[*ref];
    // The second-plane anchors are chosen once for all four lanes, so the lanes must agree on the
    // row direction.
    if (reversed && *reversed != c.odd_grid_row) return refuse<R>("One PrintExp mapper head contains conflicting X-reversal modes.");
    reversed = c.odd_grid_row;
    const std::optional<double> x0 = channel_x_position(g, false, c.head_index, c.channel_number);
    const std::optional<double> x1 = channel_x_position(g, true, c.head_index, c.channel_number);
    // The negated tests run first so that NaN, infinite and oversized positions never reach the
    // integer casts.
    for (const std::optional<double>& x : {x0, x1})
      if (!x || !std::isfinite(*x) || *x < 0.0 || *x > 2147483643.0)
        return refuse<R>("A live PrintExp mapper reference has invalid direction-specific X positions.");
    const std::int64_t s = c.odd_grid_row ? 2 : 0;
    // Rounds down to a multiple of four, the step between neighbouring places: 13.7 becomes 12.
    auto fl = [](double v) { return static_cast<std::int64_t>(std::floor(v / 4.0)) * 4; };
    // Example with x0 = 13.7, x1 = 21.2, an even row and a gap of 8: direction 1 gets 12 + 16 = 28
    // and 20 + 1 + 16 = 37, direction 0 gets 13 and 20. The two members of a direction differ by
    // one modulo 4, so with steps of four they cannot meet on the same position. Only direction 1
    // is moved by the gap.
    const std::int64_t d1_m0 = fl(*x0) + s + 2 * gap;
    const std::int64_t d1_m1 = fl(*x1) + s + 1 + 2 * gap;
    const std::int64_t d0_m0 = fl(*x0 - static_cast<double>(s) + 1.0) + 1 + s;
    const std::int64_t d0_m1 = fl(*x1) + s;
    for (std::int64_t v : {d1_m0, d1_m1, d0_m0, d0_m1})
      if (!fits(v)) return refuse<R>("A live PrintExp mapper reference has invalid direction-specific X positions.");
    anchors[1][lane] = {static_cast<std::int32_t>(d1_m0), static_cast<std::int32_t>(d1_m1)};
    anchors[0][lane] = {static_cast<std::int32_t>(d0_m0), static_cast<std::int32_t>(d0_m1)};
  }
  // The loop above has run for four lanes, so reversed holds a value here. The outer index is the
  // direction and the inner one the member.
  const SecondPlane second = *reversed ? SecondPlane{{{1, 0}, {0, 1}}} : SecondPlane{{{3, 2}, {2, 3}}};
  std::optional<R> table = enumerate_places(anchors, second, width_bytes, fire_window, e.nozzle_rows);
  if (!table) return refuse<R>("A live PrintExp X mapping falls outside its source plane.");
  return ConfigResult<R>{std::move(*table), {}};
}

// Takes its anchors from the profile, from either the white or the process section, and needs no
// live graph. The enumeration is the same as for the live mapper.
ConfigResult<XMappingTable> build_fixed_x_mapper(const DirectPrintEncoderParameters& e, bool white, std::int64_t width_bytes,
                                                 std::int64_t plane_window) {
  const DirectPrintAnchorQuad& dir1 = white ? e.white.dir1_low_anchors : e.process.dir1_low_anchors;
  const DirectPrintAnchorQuad& dir0 = white ? e.white.dir0_high_anchors : e.process.dir0_high_anchors;
  const DirectPrintAnchorPair& second1 = white ? e.white.dir1_second_plane_anchors : e.process.dir1_second_plane_anchors;
  const DirectPrintAnchorPair& second0 = white ? e.white.dir0_second_plane_anchors : e.process.dir0_second_plane_anchors;
  AnchorTable anchors{};
  for (std::size_t lane = 0; lane < 4; ++lane) {
    anchors[1][lane] = {dir1[lane].first, dir1[lane].second};
    anchors[0][lane] = {dir0[lane].first, dir0[lane].second};
  }
  // Direction 0 comes first because the outer index is the direction.
  const SecondPlane second{{{second0.first, second0.second}, {second1.first, second1.second}}};
  // A width of zero or less has no even byte to map, so it skips the enumeration and ends in the
  // same refusal as a place outside the plane.
  std::optional<XMappingTable> table =
      width_bytes > 0 ? enumerate_places(anchors, second, width_bytes, plane_window, e.nozzle_rows) : std::nullopt;
  if (!table) return ConfigResult<XMappingTable>{std::nullopt, "Direct-print X mapping falls outside the selected profile plane."};
  return ConfigResult<XMappingTable>{std::move(*table), {}};
}

}  // namespace ryn::direct_print
