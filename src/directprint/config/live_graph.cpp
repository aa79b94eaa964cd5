/*
 * Builds a LivePrintExpGraph from a configuration read reply, and a media-feed calibration from
 * the same kind of reply. For the graph, the field lookups come first, then the typed reads, then
 * the checks of motion, layout, print mode and table shapes, and last the geometry that places
 * every slot in X and Y. The stages pass their results on through LiveFields, LiveReads and
 * GeometryState, and later stages index and dereference on the strength of earlier checks, so
 * their order matters. A stage that fails returns a sentence, which ends the parse without a
 * graph. The accessors near the end look positions up in a finished graph by head and channel.
 */
#include "directprint/config/live_graph.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "directprint/config/calibration_group.h"
#include "directprint/config/logical_layout.h"
#include "directprint/config/print_modes.h"
#include "directprint/config/xpv_lookup.h"

// This file is built with -ffp-contract=off: the positions are single-precision sums in the order
// written, and no fused multiply-add may change a result between x86-64 and arm64 builds.

namespace ryn::direct_print {

namespace {

// Held in 64 bits so that sizes and selectors can be compared with it before they are narrowed to
// int32.
constexpr std::int64_t kInt32Max = 2147483647;

// An optional XPV field: absent, present and readable, or present but not selectable (`error`).
struct OptionalLookup {
  std::optional<XpvOccurrence> field;
  std::string error;
  // Counts an unselectable field as found, so a caller has to test `error` before it takes found()
  // as leave to read `field`. Once `error` is known to be empty, found() and field.has_value()
  // agree.
  bool found() const { return field.has_value() || !error.empty(); }
};

OptionalLookup lookup_optional(ByteView blob, const DirectPrintXpvBinding& binding) {
  XpvOptionalField f = find_optional_xpv_field(blob, binding);
  OptionalLookup out;
  if (!f.found) return out;
  if (f.field.ok())
    out.field = *f.field.value;
  else
    out.error = f.field.error.empty() ? std::string("XPV field is not selectable.") : f.field.error;
  return out;
}

// An absent array may be taken as zeros only if the profile registers exactly 0 for it; a missing
// default or any other value does not qualify.
bool zero_default(const DirectPrintXpvBinding& b) { return b.omitted_default && *b.omitted_default == 0.0; }
// Adds the registered element count to the zero default, because read_live_fields builds the zero
// array itself and dereferences omitted_count to size it.
bool zero_shape(const DirectPrintXpvBinding& b) { return zero_default(b) && b.omitted_count.has_value(); }

// The state the channel geometry starts from.
struct GeometryState {
  // The pointers borrow arguments and locals of parse_live_printexp_graph, which outlive the
  // geometry run. The steps write results through `graph` and `active`; the profile, calibration
  // and bindings are const here.
  const DirectPrintProfile* profile = nullptr;
  LivePrintExpGraph* graph = nullptr;
  std::vector<PhysicalChannel>* active = nullptr;
  const CalibrationGroup* calibration = nullptr;
  const std::map<std::pair<std::int32_t, std::int32_t>, LogicalBinding>* bindings = nullptr;
  // The flat calibration channel of each slot, in ascending order: with flat channels 3, 7 and 12
  // in use, slot 1 holds 7. Values kept per calibration channel are reached through this index,
  // never by the slot number itself.
  std::vector<std::int32_t> slot_calibration_index;          // per slot
  // The ascending order matters: reversing a head mirrors its values along this list.
  std::vector<std::vector<std::int32_t>> head_slots;         // per head, ascending
  // Table dimensions set by shape_calibration: C calibration channels, L physical layouts, S speed
  // modes, W waves, M materials and P PassData phases for each wave and speed.
  std::uint64_t C = 0, L = 0, S = 0, W = 0, M = 0, P = 0;
  // Index of the first X offset of the selected material, wave and speed. shape_calibration has
  // checked that C entries follow from here, so adding a calibration channel below C stays inside
  // both offset tables.
  std::uint64_t slice_start = 0;
  // Two independent bits: bit value 1 keeps the fractions of the head distances, and bit value 2
  // keeps the fractions of the calibration X offsets. A clear bit has the matching values
  // truncated.
  std::int32_t color_split = 0;
  std::int32_t new_head_distance_adjust = 0;
  std::int32_t head_between_eclosion_mode = 0;
  std::vector<double> channel_base_left, channel_base_right;
  std::vector<double> head_distance_left, head_distance_right, head_distance_base_mm;
  // Tells an absent array from one that is present but empty. When absent, every vertical base is
  // zero; an empty one is refused, since it covers no calibration channel.
  bool vertical_present = false;
  std::vector<double> vertical_base_offsets;
  bool data_from_present = false;
};

// Step 1: the slot bases and calibration columns, then the reversal of heads on odd grid rows.
std::optional<std::string> slot_bases(GeometryState& st, std::vector<double>& calib_left,
                                      std::vector<double>& calib_right,
                                      std::vector<bool>& reversed) {
  LivePrintExpGraph& g = *st.graph;
  const CalibrationGroup& cal = *st.calibration;
  const std::uint64_t slots = st.slot_calibration_index.size();
  const std::size_t heads = static_cast<std::size_t>(g.head_count);
  // Rescales the channel bases from the base DPI to the internal DPI. With an internal DPI of 720
  // and a base DPI of 360, a base of 10 becomes 20.
  const double f = static_cast<double>(g.internal_x_dpi) / static_cast<double>(g.base_x_dpi);
  calib_left.assign(slots, 0.0);
  calib_right.assign(slots, 0.0);
  g.slot_base_x_left.assign(slots, 0.0);
  g.slot_base_x_right.assign(slots, 0.0);
  for (std::uint64_t s = 0; s < slots; ++s) {
    const std::uint64_t i = static_cast<std::uint64_t>(st.slot_calibration_index[s]);
    g.slot_base_x_left[s] = f * st.channel_base_left[i];
    g.slot_base_x_right[s] = f * st.channel_base_right[i];
    // The two lookups use different origins: the channel bases are indexed by the calibration
    // channel alone, while the X offsets also need the start of the selected material, wave and
    // speed slice.
    double l = cal.x_offsets_left[st.slice_start + i];
    double r = cal.x_offsets_right[st.slice_start + i];
    // Truncation is toward zero, so -3.7 becomes -3. The cast to single precision comes first and
    // can change the result: 2.99999999 rounds to 3 as a float and stays 3, where truncating the
    // double would give 2.
    if ((st.color_split & 2) == 0) {
      l = std::trunc(static_cast<float>(l));
      r = std::trunc(static_cast<float>(r));
    }
    calib_left[s] = l;
    calib_right[s] = r;
  }
  reversed.assign(heads, false);
  for (std::size_t h = 0; h < heads; ++h) {
    const PhysicalChannel* first = nullptr;
    for (const PhysicalChannel& c : *st.active)
      if (c.head_index == static_cast<std::int32_t>(h)) {
        first = &c;
        break;
      }
    // `first` is dereferenced just below, so a head without channels has to end here.
    // map_head_slots has already required a full channel set for each head, which makes this a
    // restated precondition.
    if (!first) return "The selected PrintExp head is absent from its physical graph.";
    // Reversal is decided once for a whole head from its first channel, so every other channel of
    // the head must carry the same flag.
    for (const PhysicalChannel& c : *st.active)
      if (c.head_index == static_cast<std::int32_t>(h) && c.odd_grid_row != first->odd_grid_row)
        return "The selected PrintExp head has inconsistent reversal flags.";
    const std::vector<std::int32_t>& list = st.head_slots[h];
    // A head with a single slot has nothing to mirror and keeps its flag false, so vertical_bases
    // skips it as well.
    if (first->odd_grid_row && list.size() >= 2) {
      reversed[h] = true;
      // All four arrays are mirrored together so that each base stays paired with its calibration
      // offset. The values move only among the head's own slots, which may be interleaved with
      // other heads: slots 0, 2 and 4 holding 10, 20 and 30 end up with 30, 20 and 10, and slots 1
      // and 3 are untouched.
      for (std::vector<double>* v : {&g.slot_base_x_left, &g.slot_base_x_right, &calib_left, &calib_right}) {
        std::vector<double> values;
        for (std::int32_t s : list) values.push_back((*v)[static_cast<std::size_t>(s)]);
        std::reverse(values.begin(), values.end());
        for (std::size_t k = 0; k < list.size(); ++k) (*v)[static_cast<std::size_t>(list[k])] = values[k];
      }
    }
  }
  return std::nullopt;
}

// Step 2: the head offsets of the selected layout and material.
void head_offsets(GeometryState& st) {
  LivePrintExpGraph& g = *st.graph;
  const std::size_t heads = static_cast<std::size_t>(g.head_count);
  const std::uint64_t cols = static_cast<std::uint64_t>(g.head_distance_columns);
  // The base table has one row per layout, and the left and right tables repeat that block for
  // each material. With 3 layouts and 4 columns, layout 2 of material 1 starts at 8 in the base
  // table and at (1 * 3 + 2) * 4 = 20 in the others. shape_calibration has checked that a row has
  // at least as many columns as there are heads.
  const std::uint64_t base_row = static_cast<std::uint64_t>(g.physical_layout_id) * cols;
  const std::uint64_t material_row = (static_cast<std::uint64_t>(g.material_index) * st.L + static_cast<std::uint64_t>(g.physical_layout_id)) * cols;
  g.head_x_left.assign(heads, 0.0);
  g.head_x_right.assign(heads, 0.0);
  for (std::size_t h = 0; h < heads; ++h) {
    // Converts millimetres to whole dots of the internal DPI: 10 mm at 720 DPI is 283.46 and gives
    // 283. This truncation does not depend on the color-split bits, unlike the one below.
    const double base = std::trunc(st.head_distance_base_mm[base_row + h] / 25.4 * g.internal_x_dpi);
    double left = st.head_distance_left[material_row + h];
    double right = st.head_distance_right[material_row + h];
    if ((st.color_split & 1) == 0) {
      left = std::trunc(left);
      right = std::trunc(right);
    }
    // Both directions receive the same base with the same sign. The mirroring happens later, where
    // place_channels adds the left offset and subtracts the right one.
    g.head_x_left[h] = left + base;
    g.head_x_right[h] = right + base;
  }
}

// Steps 3 and 4: the new head-distance adjustment table (checked only) and the DataFrom map.
std::optional<std::string> check_adjust_and_data_from(GeometryState& st) {
  LivePrintExpGraph& g = *st.graph;
  const CalibrationGroup& cal = *st.calibration;
  const std::size_t heads = static_cast<std::size_t>(g.head_count);
  // 3. New head-distance adjustment table (checked only).
  if (st.new_head_distance_adjust != 0 && st.head_between_eclosion_mode == 6) {
    // The table needs exactly one value per material, speed and channel. The product is checked
    // for wrapping first, because a wrapped product could match the size of a much smaller table.
    const auto ms = checked_multiply(st.M, st.S);
    const auto msc = ms ? checked_multiply(*ms, st.C) : std::nullopt;
    if (!msc) return "The live PrintExp new-head-distance table dimensions exceed the host size domain.";
    // Channels run fastest, then speeds, then materials. With 8 channels and 2 speeds, material 1
    // at speed 1 starts at 8 * (2 * 1 + 1) = 24.
    const std::uint64_t start = st.C * (st.S * static_cast<std::uint64_t>(g.material_index) +
                                        static_cast<std::uint64_t>(g.print_speed_index));
    const std::uint64_t size = cal.compact_field_16.size();
    // `start > size` has to be tested before the subtraction, which is unsigned and would wrap to
    // a huge remainder. Nothing is copied from the table, so passing this check leaves the graph
    // as it was.
    if (size != *msc || start > size || size - start < heads)
      return "The live PrintExp new-head-distance adjustment has no exact material/speed/head slice in compact calibration field 16.";
  }

  // 4. DataFrom map.
  if (st.data_from_present) {
    const std::size_t counts = g.data_from_channel_counts.size();
    // The map is one flat list cut into equal rows, one for each count. With 6 counts and 24
    // channels the stride is 4, and each count may use between 0 and 4 entries of its row. The
    // zero test also protects the remainder from a zero divisor.
    if (counts == 0 || g.data_from_channels.size() % counts != 0) return "The live PrintExp DataFrom channel map has an invalid shape.";
    const std::size_t stride = g.data_from_channels.size() / counts;
    // An empty channel list passes the divisibility test with a stride of 0, so the lower bound
    // here is what refuses it.
    bool ok = stride >= 1 && stride <= static_cast<std::size_t>(kInt32Max);
    // The sign is tested before the cast, since a negative count would turn into a very large
    // unsigned value.
    for (std::int32_t c : g.data_from_channel_counts) ok = ok && c >= 0 && static_cast<std::size_t>(c) <= stride;
    if (!ok) return "The live PrintExp DataFrom channel counts exceed their map stride.";
    g.data_from_stride = static_cast<std::int32_t>(stride);
  }
  return std::nullopt;
}

// Step 5: the vertical base of every slot, reversed with its head.
std::optional<std::string> vertical_bases(const GeometryState& st, const std::vector<bool>& reversed,
                                          std::vector<double>& vertical) {
  const std::uint64_t slots = st.slot_calibration_index.size();
  const std::size_t heads = static_cast<std::size_t>(st.graph->head_count);
  vertical.assign(slots, 0.0);
  if (st.vertical_present) {
    const std::uint64_t length = st.vertical_base_offsets.size();
    std::uint64_t row_start = 0, row_length = length;
    // An array of exactly C values is a single row shared by every layout. Any other length is
    // split into L equal rows: with 3 layouts and 18 values, layout 2 uses the 6 values from index
    // 12.
    if (length != st.C) {
      if (st.L == 0 || length % st.L != 0) return "The live PrintExp vertical-base array has an invalid layout shape.";
      row_length = length / st.L;
      row_start = row_length * static_cast<std::uint64_t>(st.graph->physical_layout_id);
    }
    std::int32_t largest = 0;
    // One comparison with the largest index covers every slot. It also refuses an empty array,
    // whose row length of 0 cannot cover even index 0.
    for (std::int32_t i : st.slot_calibration_index) largest = std::max(largest, i);
    if (static_cast<std::uint64_t>(largest) >= row_length || row_length > st.C)
      return "The live PrintExp vertical base or calibration does not cover the selected layout.";
    for (std::uint64_t s = 0; s < slots; ++s)
      vertical[s] = st.vertical_base_offsets[row_start + static_cast<std::uint64_t>(st.slot_calibration_index[s])];
    // Repeats the mirroring that slot_bases applied to the X values, so a slot's vertical base
    // comes from the same calibration channel as its horizontal base.
    for (std::size_t h = 0; h < heads; ++h) {
      if (!reversed[h]) continue;
      const std::vector<std::int32_t>& list = st.head_slots[h];
      std::vector<double> values;
      for (std::int32_t s : list) values.push_back(vertical[static_cast<std::size_t>(s)]);
      std::reverse(values.begin(), values.end());
      for (std::size_t k = 0; k < list.size(); ++k) vertical[static_cast<std::size_t>(list[k])] = values[k];
    }
  }
  return std::nullopt;
}

// Step 6: every active channel's logical binding and PassData rows.
std::optional<std::string> bind_channels(GeometryState& st) {
  const LivePrintExpGraph& g = *st.graph;
  const CalibrationGroup& cal = *st.calibration;
  const std::uint64_t slots = st.slot_calibration_index.size();
  for (PhysicalChannel& c : *st.active) {
    // The key is the head and channel pair that bind_lattice used to select the active channels,
    // so each of them is expected to have an entry. The branch keeps a failed lookup from being
    // dereferenced.
    const auto it = st.bindings->find({c.head_index, c.channel_number});
    if (it == st.bindings->end()) return "A selected physical channel has no logical PrintExp Ins binding.";
    if (c.slot < 0 || static_cast<std::uint64_t>(c.slot) >= slots || c.flat_channel < 0 ||
        static_cast<std::uint64_t>(c.flat_channel) >= st.C)
      return "A selected physical channel exceeds the live vertical-calibration arrays.";
    const LogicalBinding& b = it->second;
    // These members stay unset by the bindings until this step. assign_wetting_groups needs
    // group_index and the later phase check needs eclosion_ins, so both have to run after it.
    c.x_ins = b.x_ins;
    c.y_ins = b.y_ins;
    c.c_ins = b.c_ins;
    c.eclosion_ins = b.eclosion_ins;
    c.group_index = b.group_index;
    c.group_binding_count = b.group_binding_count;
    c.channel_binding_count = b.channel_binding_count;
    // The offset selects among the bindings of the channel's group, so it runs from 0 to
    // group_binding_count - 1; a count of 0 leaves no valid offset and is refused.
    if (c.adjust_data_row_offset < 0 || c.adjust_data_row_offset >= c.group_binding_count)
      return "A selected physical channel has an invalid live AdjustData row offset.";
    const std::uint64_t cal_index = static_cast<std::uint64_t>(st.slot_calibration_index[static_cast<std::size_t>(c.slot)]);
    // PassData runs by wave, speed, phase and then channel. With 2 speeds, 4 phases and 8
    // channels, wave 1 at speed 1 has the phase base (1 * 2 + 1) * 4 = 12; phase 2 of calibration
    // channel 5 is then at (12 + 2) * 8 + 5 = 117.
    const std::uint64_t phase_base =
        (static_cast<std::uint64_t>(g.print_wave) * st.S + static_cast<std::uint64_t>(g.print_speed_index)) * st.P;
    for (std::size_t family = 0; family < 4; ++family) {
      c.pass_data_rows[family].clear();
      for (std::uint64_t p = 0; p < st.P; ++p) {
        const std::uint64_t index = (phase_base + p) * st.C + cal_index;
        // shape_calibration has given every family exactly C * S * W * P entries, so the index
        // stays in range for each phase. The rows are cleared beforehand and therefore hold
        // exactly P values per family.
        c.pass_data_rows[family].push_back(cal.pass_data[family] ? (*cal.pass_data[family])[index] : 0);
      }
    }
  }
  return std::nullopt;
}

// Step 7: the wetting groups: channels sharing a source colour or a logical group wet together.
std::optional<std::string> assign_wetting_groups(GeometryState& st) {
  struct Wetting {
    std::set<std::int32_t> colors, groups;
  };
  std::vector<Wetting> wetting;
  for (const PhysicalChannel& c : *st.active) {
    if (c.source_color < 0 || c.group_index < 0) return "A selected physical channel has no PrintExp source color or logical group.";
    // A channel can touch several groups at once and so join groups that were separate. With
    // (color 0, group 0), then (color 1, group 1), then (color 0, group 1), the first two start
    // separate groups and the third merges them into one.
    std::vector<std::size_t> hits;
    for (std::size_t k = 0; k < wetting.size(); ++k)
      if (wetting[k].colors.count(c.source_color) || wetting[k].groups.count(c.group_index)) hits.push_back(k);
    if (hits.empty()) {
      wetting.push_back(Wetting{{c.source_color}, {c.group_index}});
      continue;
    }
    Wetting& into = wetting[hits.front()];
    into.colors.insert(c.source_color);
    into.groups.insert(c.group_index);
    // Merges the later hits into the first and erases them from the highest index down, so the
    // indices still to be handled stay valid. `into` lies before every erased element, and a
    // vector erase leaves references before the erased position intact. With a single hit the loop
    // does not run.
    for (std::size_t k = hits.size(); k-- > 1;) {
      into.colors.insert(wetting[hits[k]].colors.begin(), wetting[hits[k]].colors.end());
      into.groups.insert(wetting[hits[k]].groups.begin(), wetting[hits[k]].groups.end());
      wetting.erase(wetting.begin() + static_cast<std::ptrdiff_t>(hits[k]));
    }
  }
  // Numbers the groups by their smallest logical group, not by the order in which the channels
  // were listed. Each set holds at least the values of its first channel, so dereferencing begin()
  // is valid.
  std::stable_sort(wetting.begin(), wetting.end(), [](const Wetting& a, const Wetting& b) {
    return std::pair(*a.groups.begin(), *a.colors.begin()) < std::pair(*b.groups.begin(), *b.colors.begin());
  });
  // Numbers are given out in a second pass because merging and sorting move the groups. Color
  // alone identifies the group, since two groups that shared a color would have been merged.
  for (PhysicalChannel& c : *st.active) {
    c.wetting_group = -1;
    for (std::size_t k = 0; k < wetting.size(); ++k)
      if (wetting[k].colors.count(c.source_color)) {
        c.wetting_group = static_cast<std::int32_t>(k);
        break;
      }
    if (c.wetting_group < 0) return "A selected physical channel has no valid PrintExp wetting group.";
  }
  st.graph->wetting_group_count = static_cast<std::int32_t>(wetting.size());
  return std::nullopt;
}

// Step 8: Positions. The constant is the single-precision value one unit below the one nearest pi.
std::optional<std::string> place_channels(GeometryState& st, const std::vector<double>& calib_left,
                                          const std::vector<double>& calib_right,
                                          const std::vector<double>& vertical, bool& finite,
                                          double& extent) {
  LivePrintExpGraph& g = *st.graph;
  const CalibrationGroup& cal = *st.calibration;
  const std::uint64_t slots = st.slot_calibration_index.size();
  const float pi_below = 3.1415925f;
  // The tilt shortens the slot bases only: at 60 degrees the cosine is about 0.5 and a base of 100
  // counts as about 50. The calibration and head offsets are added without this factor.
  const float cosine = std::cos(static_cast<float>(g.head_tilt_angle_deg) * pi_below / 180.0f);
  std::vector<float> x_left(slots), x_right(slots);
  std::vector<double> y(slots);
  std::vector<bool> placed(slots, false);
  for (const PhysicalChannel& c : *st.active) {
    const std::size_t s = static_cast<std::size_t>(c.slot);
    const std::size_t h = static_cast<std::size_t>(c.head_index);
    // The base and the calibration offset are added in single precision, the head offset in double
    // precision, and the sum is rounded to single again. Widening an operand or regrouping the sum
    // can change the last bits of a position.
    const float left = static_cast<float>(g.slot_base_x_left[s]) * cosine + static_cast<float>(calib_left[s]);
    x_left[s] = static_cast<float>(static_cast<double>(left) + g.head_x_left[h]);
    // The right direction mirrors the left: base and head offset are subtracted while the
    // calibration offset keeps its sign. With cosine 1, base 20, calibration 3 and head offset
    // 100, the left position is 123 and the right one is 3 - 20 - 100 = -117.
    const float right = static_cast<float>(calib_right[s]) - static_cast<float>(g.slot_base_x_right[s]) * cosine;
    x_right[s] = static_cast<float>(static_cast<double>(right) - g.head_x_right[h]);
    y[s] = cal.y_positions[static_cast<std::size_t>(st.slot_calibration_index[s])] + vertical[s];
    placed[s] = true;
  }
  // Each slot must have been written by a channel, otherwise its initial zero would pass for a
  // position and could become the minimum. The test for no slots also keeps min_element below from
  // being dereferenced on an empty range.
  if (slots == 0 || std::find(placed.begin(), placed.end(), false) != placed.end())
    return "The selected PrintExp channel geometry is incomplete.";
  // Each direction gets its own origin, so the smallest position becomes 0 in both. For two slots
  // at left 0 and 20 and right 0 and -20, the right positions become 20 and 0.
  const float min_left = *std::min_element(x_left.begin(), x_left.end());
  const float min_right = *std::min_element(x_right.begin(), x_right.end());
  const double min_y = *std::min_element(y.begin(), y.end());
  g.channel_x_left.resize(slots);
  g.channel_x_right.resize(slots);
  g.channel_y_left.resize(slots);
  extent = 0.0;
  finite = true;
  for (std::size_t s = 0; s < slots; ++s) {
    const float l = x_left[s] - min_left;
    const float r = x_right[s] - min_right;
    g.channel_x_left[s] = l;
    g.channel_x_right[s] = r;
    g.channel_y_left[s] = y[s] - min_y;
    // Tracked apart from `extent` because a NaN compares false with everything and can pass
    // through std::max unnoticed. The caller turns the flag into a refusal once the phase check is
    // done.
    finite = finite && std::isfinite(l) && std::isfinite(r);
    extent = std::max({extent, static_cast<double>(l), static_cast<double>(r)});
  }
  // Y does not depend on the travel direction, so both lists hold the same values.
  g.channel_y_right = g.channel_y_left;
  return std::nullopt;
}

// Runs the geometry steps in the order their data needs: slot_bases decides which heads are
// reversed before vertical_bases uses that, bind_channels sets the logical groups that
// assign_wetting_groups joins, and place_channels needs the finished bases, head offsets and
// calibration columns. The first error returned ends the run, and the graph may then be partly
// filled, so the caller discards it.
std::optional<std::string> compute_live_channel_geometry(GeometryState& st) {
  LivePrintExpGraph& g = *st.graph;
  std::vector<PhysicalChannel>& active = *st.active;
  std::vector<double> calib_left, calib_right, vertical;
  std::vector<bool> reversed;
  bool finite = true;
  double extent = 0.0;
  if (auto error = slot_bases(st, calib_left, calib_right, reversed)) return error;
  head_offsets(st);
  if (auto error = check_adjust_and_data_from(st)) return error;
  if (auto error = vertical_bases(st, reversed, vertical)) return error;
  if (auto error = bind_channels(st)) return error;
  if (auto error = assign_wetting_groups(st)) return error;
  if (auto error = place_channels(st, calib_left, calib_right, vertical, finite, extent)) return error;

  // 9. ECL phase.
  for (const PhysicalChannel& c : active)
    if (c.eclosion_ins < 0 || static_cast<std::uint64_t>(c.eclosion_ins) >= st.P)
      return "A selected PrintExp logical channel has an out-of-range live ECL phase.";

  // 10. X extent in ready-file bytes.
  const std::uint32_t bits = st.profile->ready_file.required_bit_depth;
  // Zero is tested first because the remainder would divide by it. Depths of 1, 2, 4 and 8 bits
  // pass; 3 or 16 bits do not fit a whole number of pixels into a byte.
  if (bits == 0 || 8 % bits != 0) return "The selected ready-file bit depth has no PrintExp X-byte lattice.";
  // Positions that overflowed single precision have no byte extent (the Y lists are not used here).
  if (!finite || extent > 4294967296.0) return "The live PrintExp X extent exceeds the fire-lattice domain.";
  const std::int64_t per_byte = 8 / bits;
  // Drops the fraction of a pixel, then rounds up to whole bytes. At 2 bits there are 4 pixels in
  // a byte, so an extent of 100.9 counts as 100 and gives 25 bytes, while 101 gives 26.
  const std::int64_t bytes = (static_cast<std::int64_t>(std::trunc(extent)) + per_byte - 1) / per_byte;
  // The limit is half of the largest int32, rounded down, so the doubled value stored below still
  // fits.
  if (bytes > 1073741823) return "The live PrintExp X extent exceeds the fire-lattice domain.";
  if (bytes < 0) return "The live PrintExp X extent produced a negative output expansion.";
  // The stored extent is twice the byte count: 25 bytes are recorded as 50.
  g.x_fire_extent = static_cast<std::int32_t>(2 * bytes);
  return std::nullopt;
}

// The fields of the live record the graph reads (steps 3 to 6).
struct ZeroShaped {
  // Points into the profile's geometry, so the profile must stay alive until read_live_fields has
  // used the registered count.
  const DirectPrintXpvBinding* binding;
  const char* absent_text;
  OptionalLookup lookup;
};
struct LiveFields {
  // The members with the f_ prefix are required: once find_live_fields succeeds they are all set,
  // and read_live_fields dereferences them untested. Those with the o_ prefix may be absent and
  // have to be tested.
  std::optional<XpvOccurrence> f_physical, f_logical, f_rip, f_cal, f_wave, f_speed, f_deepness;
  std::optional<XpvOccurrence> f_motor_map, f_gear_enable, f_gear, f_accel, f_limit;
  std::optional<XpvOccurrence> f_raster_selector, f_raster_dpi, f_raster_logic, f_origin;
  std::optional<XpvOccurrence> f_add_left, f_add_right, f_origin_zero, f_margin;
  OptionalLookup o_split, o_new_head, o_base_dpi, o_process, o_vertical, o_from_counts, o_from;
  OptionalLookup o_tilt, o_adaptive;
  // The order is fixed, because later code picks the arrays by number: 0 and 1 are the left and
  // right channel bases, 2 and 3 the left and right head distances, and 4 the head-distance base
  // in millimetres.
  std::array<ZeroShaped, 5> shaped;
};

// Their typed values (steps 7 and 8); `reader_error` is the last reader failure.
struct LiveReads {
  // The optionals stay empty after a failed read. parse_live_printexp_graph checks `reader_error`
  // before apply_x_motion and the later steps dereference them.
  std::optional<std::int32_t> physical_selector, logical_selector, wave, speed;
  std::optional<std::vector<std::int32_t>> rip_modes, cal_groups;
  std::optional<std::int32_t> color_split, new_head;
  std::optional<std::int64_t> base_dpi;
  std::array<std::optional<std::vector<double>>, 5> shaped_values;
  // Tells bind_lattice whether the color-process array was read; if it was not, a zero array is
  // made there, once the number of data channels is known.
  bool process_present = false;
  std::optional<std::vector<std::int32_t>> deepness;
  std::vector<double> vertical;
  std::optional<std::vector<std::int32_t>> motor_map, gear_enable;
  std::optional<std::vector<double>> gear, accel, limit;
  std::optional<std::vector<std::int32_t>> raster_selector, raster_dpi, raster_logic;
  std::optional<std::int32_t> origin;
  std::optional<double> add_left, add_right, origin_zero, margin;
  std::int32_t adaptive_enabled = 0;
  std::string reader_error;
};

using LatticeBindings = std::map<std::pair<std::int32_t, std::int32_t>, LogicalBinding>;

// Steps 3 to 6: finds every field of the layout's record; the required ones' failures are
// collected (the last one is reported), an optional one's failure stops at once.
std::optional<std::string> find_live_fields(const DirectPrintLivePrintGeometry& G, ByteView blob,
                                            LiveFields& F) {
  // A missing required field is noted and the search goes on, so a later failure overwrites an
  // earlier one. An optional field that cannot be selected returns at once and takes precedence:
  // with the print speed missing and the tilt angle unselectable, the tilt error is the one
  // reported.
  std::string collected;
  auto required = [&](const DirectPrintXpvBinding& b) -> std::optional<XpvOccurrence> {
    XpvResult<XpvOccurrence> r = require_xpv_field(blob, b);
    if (!r.ok()) {
      collected = r.error;
      return std::nullopt;
    }
    return *r.value;
  };
  F.f_physical = required(G.physical_layout_selector);
  F.f_logical = required(G.logical_layout_selector);
  F.f_rip = required(G.rip_print_mode_by_resolution);
  F.f_cal = required(G.calibration_group_by_physical_layout);
  F.f_wave = required(G.default_print_wave);
  F.f_speed = required(G.print_speed);

  F.o_split = lookup_optional(blob, G.color_split_capabilities);
  if (!F.o_split.error.empty()) return std::string(F.o_split.error);
  // Absence is accepted only with a registered default, which is what lets read_live_fields
  // dereference omitted_default. The two lookups that follow keep the same rule.
  if (!F.o_split.found() && !G.color_split_capabilities.omitted_default)
    return std::string(
        "The live PrintExp color-split capability is absent and the profile has no proven registered default.");
  F.o_new_head = lookup_optional(blob, G.new_head_distance_adjust);
  if (!F.o_new_head.error.empty()) return std::string(F.o_new_head.error);
  if (!F.o_new_head.found() && !G.new_head_distance_adjust.omitted_default)
    return std::string(
        "The live PrintExp new head-distance capability is absent and the profile has no proven registered default.");
  F.o_base_dpi = lookup_optional(blob, G.base_color_bind_x_dpi);
  if (!F.o_base_dpi.error.empty()) return std::string(F.o_base_dpi.error);
  if (!F.o_base_dpi.found() && !G.base_color_bind_x_dpi.omitted_default)
    return std::string(
        "The live PrintExp base color-binding X DPI is absent and the profile has no proven registered default.");
  F.shaped = {{
      {&G.channel_base_left, "The live PrintExp left channel-base array is absent and the profile has no proven zero registration shape.", {}},
      {&G.channel_base_right, "The live PrintExp right channel-base array is absent and the profile has no proven zero registration shape.", {}},
      {&G.head_distance_left, "The live PrintExp left head-distance array is absent and the profile has no proven zero registration shape.", {}},
      {&G.head_distance_right, "The live PrintExp right head-distance array is absent and the profile has no proven zero registration shape.", {}},
      {&G.head_distance_base_mm, "The live PrintExp head-distance base array is absent and the profile has no proven zero registration shape.", {}},
  }};
  // Each array is either present or replaced by zeros of a registered length. The error is tested
  // before found(), because found() is also true for a field that cannot be selected.
  for (ZeroShaped& z : F.shaped) {
    z.lookup = lookup_optional(blob, *z.binding);
    if (!z.lookup.error.empty()) return std::string(z.lookup.error);
    if (!z.lookup.found() && !zero_shape(*z.binding)) return std::string(z.absent_text);
  }
  F.o_process = lookup_optional(blob, G.color_process_types);
  if (!F.o_process.error.empty()) return std::string(F.o_process.error);
  // A zero default is enough here without a count, since the length of the replacement array
  // follows from the logical bindings.
  if (!F.o_process.found() && !zero_default(G.color_process_types))
    return std::string(
        "The live PrintExp color-process array is absent and the profile has no proven zero registration default.");
  F.f_deepness = required(G.colorbar_deepness_rates);
  F.o_vertical = lookup_optional(blob, G.vertical_base_offsets);
  if (!F.o_vertical.error.empty()) return std::string(F.o_vertical.error);
  if (!F.o_vertical.found() && !zero_default(G.vertical_base_offsets))
    return std::string(
        "The live PrintExp vertical-base array is absent and the profile has no proven zero registration default.");
  F.o_from_counts = lookup_optional(blob, G.data_from_channel_counts);
  if (!F.o_from_counts.error.empty()) return std::string(F.o_from_counts.error);
  F.o_from = lookup_optional(blob, G.data_from_channels);
  if (!F.o_from.error.empty()) return std::string(F.o_from.error);
  // The counts and the channels have meaning only together. This check is why read_live_fields may
  // test one of the two and dereference both.
  if (F.o_from_counts.found() != F.o_from.found())
    return std::string("The live PrintExp DataFrom channel map is only partially present.");
  // An absent tilt angle is not refused and needs no registered default; the graph then keeps the
  // angle it was constructed with.
  F.o_tilt = lookup_optional(blob, G.head_tilt_angle);
  if (!F.o_tilt.error.empty()) return std::string(F.o_tilt.error);

  F.f_motor_map = required(G.motor_map);
  F.f_gear_enable = required(G.motor_gear_ratio_enable);
  F.f_gear = required(G.motor_gear_ratios);
  F.f_accel = required(G.motor_acceleration_mm);
  F.f_limit = required(G.motor_run_length_limit_positive_mm);
  F.f_raster_selector = required(G.raster_selector);
  F.f_raster_dpi = required(G.raster_dpi);
  F.f_raster_logic = required(G.raster_logic_dpi);
  F.f_origin = required(G.printer_origin_position);
  F.f_add_left = required(G.x_run_length_add_left_mm);
  F.f_add_right = required(G.x_run_length_add_right_mm);
  F.f_origin_zero = required(G.origin_to_zero_mm);
  F.f_margin = required(G.margin_set_offset_mm);
  F.o_adaptive = lookup_optional(blob, G.adaptive_x_acceleration_supported);
  if (!F.o_adaptive.error.empty()) return std::string(F.o_adaptive.error);
  // Tested last, after every required lookup has run. Returning success with a sentence still
  // collected would let read_live_fields dereference an empty optional.
  if (!collected.empty()) return std::string(collected);
  return std::nullopt;
}

// Step 7: the typed reads of the fields found. A reader failure is kept in `reader_error` (it
// surfaces after step 8); any other failure stops at once.
std::optional<std::string> read_live_fields(const DirectPrintLivePrintGeometry& G, ByteView blob,
                                            const LiveFields& F, LiveReads& R,
                                            LivePrintExpGraph& g) {
  // Records the failure and hands back the empty optional, so the remaining reads still run and
  // the last failure is the one kept. The results must not be dereferenced before `reader_error`
  // has been tested, except where a read checks its own input.
  auto keep = [&](auto result) {
    if (!result.ok()) R.reader_error = result.error;
    return result.value;
  };
  R.physical_selector = keep(read_xpv_int32(blob, *F.f_physical));
  R.logical_selector = keep(read_xpv_int32(blob, *F.f_logical));
  R.rip_modes = keep(read_xpv_uint8_array(blob, *F.f_rip));
  R.cal_groups = keep(read_xpv_uint8_array(blob, *F.f_cal));
  R.wave = keep(read_xpv_int32(blob, *F.f_wave));
  R.speed = keep(read_xpv_int32(blob, *F.f_speed));

  if (F.o_split.field) {
    R.color_split = keep(read_xpv_uint8(blob, *F.o_split.field));
  } else {
    const auto v = exact_int64_from_double(*G.color_split_capabilities.omitted_default);
    // The profile holds defaults as doubles, so each must convert exactly and fit the type of the
    // field it replaces: 2.5 and 256 are both refused here.
    if (!v || *v < 0 || *v > 255)
      return std::string("The profile's registered color-split capability default is not an exact uint8 value.");
    R.color_split = static_cast<std::int32_t>(*v);
  }
  if (F.o_new_head.field) {
    R.new_head = keep(read_xpv_uint8(blob, *F.o_new_head.field));
  } else {
    const auto v = exact_int64_from_double(*G.new_head_distance_adjust.omitted_default);
    if (!v || *v < 0 || *v > 255)
      return std::string(
          "The profile's registered new head-distance capability default is not an exact uint8 value.");
    R.new_head = static_cast<std::int32_t>(*v);
  }
  if (F.o_base_dpi.field) {
    R.base_dpi = keep(read_xpv_uint32(blob, *F.o_base_dpi.field));
  } else {
    const auto v = exact_int64_from_double(*G.base_color_bind_x_dpi.omitted_default);
    // Zero is let through on purpose of the later step 24, which handles any base DPI below 1 in
    // the same way whether it was read or registered.
    if (!v || *v < 0 || *v > kInt32Max)
      return std::string(
          "The profile's registered base color-binding X DPI default is not an exact supported uint32 value.");
    R.base_dpi = *v;
  }
  for (std::size_t k = 0; k < F.shaped.size(); ++k) {
    if (!F.shaped[k].lookup.field) {
      // find_live_fields accepted the absence only with a registered count, so the dereference is
      // valid. From here on the zeros go through the same shape checks as values that were read.
      R.shaped_values[k] = std::vector<double>(*F.shaped[k].binding->omitted_count, 0.0);
    } else if (k < 4) {
      R.shaped_values[k] = keep(read_xpv_float64_array(blob, *F.shaped[k].lookup.field));
    } else {
      // The fifth array uses a different reader from the four before it, and its failure returns
      // at once instead of waiting in `reader_error`.
      XpvResult<std::vector<double>> r = read_xpv_float_array(blob, *F.shaped[k].lookup.field);
      if (!r.ok()) return std::string(r.error);
      R.shaped_values[k] = std::move(r.value);
    }
  }
  if (F.o_process.field) {
    XpvResult<std::vector<std::int32_t>> r = read_xpv_int_array(blob, *F.o_process.field);
    if (!r.ok()) return std::string(r.error);
    g.color_process_types = std::move(*r.value);
    R.process_present = true;
  }
  R.deepness = keep(read_xpv_int_array(blob, *F.f_deepness));
  if (F.o_vertical.field) {
    XpvResult<std::vector<double>> r = read_xpv_float_array(blob, *F.o_vertical.field);
    if (!r.ok()) return std::string(r.error);
    R.vertical = std::move(*r.value);
  }
  // Both fields are known to be present when this one is. The graph is changed only after both
  // reads succeed, so it never holds counts without their channels.
  if (F.o_from.field) {
    XpvResult<std::vector<std::int32_t>> counts = read_xpv_int_array(blob, *F.o_from_counts.field);
    if (!counts.ok()) return std::string(counts.error);
    XpvResult<std::vector<std::int32_t>> channels = read_xpv_int_array(blob, *F.o_from.field);
    if (!channels.ok()) return std::string(channels.error);
    g.data_from_channel_counts = std::move(*counts.value);
    g.data_from_channels = std::move(*channels.value);
  }
  if (F.o_tilt.field) {
    XpvResult<double> r = read_xpv_float32(blob, *F.o_tilt.field);
    if (!r.ok()) return std::string(r.error);
    g.head_tilt_angle_deg = *r.value;
  }
  R.motor_map = keep(read_xpv_int_array(blob, *F.f_motor_map));
  R.gear_enable = keep(read_xpv_uint8_array(blob, *F.f_gear_enable));
  R.gear = keep(read_xpv_float64_array(blob, *F.f_gear));
  // The distances are read with the gear ratios as an input, so a failed ratio read skips them.
  // The limit in turn depends on the acceleration, which implies that the ratios are there to
  // dereference.
  if (R.gear) R.accel = keep(read_xpv_motor_distances_mm(blob, *F.f_accel, *R.gear));
  if (R.accel) R.limit = keep(read_xpv_motor_distances_mm(blob, *F.f_limit, *R.gear));
  R.raster_selector = keep(read_xpv_int_array(blob, *F.f_raster_selector));
  R.raster_dpi = keep(read_xpv_int_array(blob, *F.f_raster_dpi));
  R.raster_logic = keep(read_xpv_int_array(blob, *F.f_raster_logic));
  R.origin = keep(read_xpv_uint8(blob, *F.f_origin));
  R.add_left = keep(read_xpv_float64(blob, *F.f_add_left));
  R.add_right = keep(read_xpv_float64(blob, *F.f_add_right));
  R.origin_zero = keep(read_xpv_float64(blob, *F.f_origin_zero));
  R.margin = keep(read_xpv_float64(blob, *F.f_margin));
  return std::nullopt;
}

// Step 8: the adaptive X acceleration, read only where the printer says it has it.
std::optional<std::string> read_adaptive_x(const DirectPrintLivePrintGeometry& G, ByteView blob,
                                           const LiveFields& F, LiveReads& R,
                                           LivePrintExpGraph& g) {
  // When the marker is absent or 0 the other four fields are not even looked up, and the adaptive
  // tables stay empty. When it is 1 all four become required. Failures here return at once, so
  // they are reported ahead of a reader failure kept from step 7.
  if (F.o_adaptive.field) {
    XpvResult<std::int32_t> marker = read_xpv_uint8(blob, *F.o_adaptive.field);
    if (!marker.ok()) return std::string(marker.error);
    if (*marker.value > 1)
      return std::string("The live PrintExp adaptive-X capability marker is outside its boolean domain.");
    if (*marker.value == 1) {
      g.adaptive_x_supported = true;
      auto need = [&](const DirectPrintXpvBinding& b) -> XpvResult<XpvOccurrence> { return require_xpv_field(blob, b); };
      const auto enabled = need(G.adaptive_x_acceleration_enabled);
      if (!enabled.ok()) return std::string(enabled.error);
      const auto enabled_value = read_xpv_uint8(blob, *enabled.value);
      if (!enabled_value.ok()) return std::string(enabled_value.error);
      const auto count = need(G.adaptive_x_acceleration_count);
      if (!count.ok()) return std::string(count.error);
      const auto count_value = read_xpv_uint8(blob, *count.value);
      if (!count_value.ok()) return std::string(count_value.error);
      const auto widths = need(G.adaptive_x_acceleration_widths_mm);
      if (!widths.ok()) return std::string(widths.error);
      auto widths_value = read_xpv_float_array(blob, *widths.value);
      if (!widths_value.ok()) return std::string(widths_value.error);
      const auto extents = need(G.adaptive_x_acceleration_extents_mm);
      if (!extents.ok()) return std::string(extents.error);
      auto extents_value = read_xpv_float_array(blob, *extents.value);
      if (!extents_value.ok()) return std::string(extents_value.error);
      // The raw value is kept beside the graph's flag because apply_x_motion still has to refuse
      // values above 1, which the comparison below would turn into a plain false.
      R.adaptive_enabled = *enabled_value.value;
      g.adaptive_x_enabled = R.adaptive_enabled == 1;
      g.adaptive_x_count = *count_value.value;
      g.adaptive_x_widths_mm = std::move(*widths_value.value);
      g.adaptive_x_extents_mm = std::move(*extents_value.value);
    }
  }
  return std::nullopt;
}

// Steps 10 to 13: the X motion of the selected motor and raster, and the ColorBar rates.
std::optional<std::string> apply_x_motion(const LiveReads& R, LivePrintExpGraph& g) {
  // 10. X-motion shapes.
  const std::size_t motors = R.gear_enable->size();
  // The length of the gear-enable table sets the number of motors, and the other motor tables must
  // match it so that one index serves them all. A printer without adaptive X passes the last
  // comparison with two empty tables.
  if (R.motor_map->empty() || R.raster_selector->empty() || R.gear->size() != motors || R.accel->size() != motors ||
      R.limit->size() != motors || R.raster_dpi->size() != R.raster_logic->size() ||
      g.adaptive_x_widths_mm.size() != g.adaptive_x_extents_mm.size())
    return std::string("The live PrintExp X-motion tables have inconsistent shapes.");
  // 11. X-motion selectors.
  const std::int32_t x_motor = R.motor_map->front();
  const std::int32_t raster = R.raster_selector->front();
  if (x_motor < 0 || static_cast<std::size_t>(x_motor) >= motors || raster < 0 ||
      static_cast<std::size_t>(raster) >= R.raster_dpi->size() || (*R.gear_enable)[static_cast<std::size_t>(x_motor)] > 1 ||
      *R.origin > 1 || R.adaptive_enabled > 1 || g.adaptive_x_count < 0 || static_cast<std::size_t>(g.adaptive_x_count) > g.adaptive_x_widths_mm.size())
    return std::string("The live PrintExp X-motion selectors are outside their tables.");
  // 12. X-motion values.
  const std::size_t xm = static_cast<std::size_t>(x_motor);
  g.x_motor_index = x_motor;
  // The stored ratio counts only when its enable flag is 1; otherwise the motor runs at a ratio of
  // 1, whatever the table holds.
  g.x_motor_ratio = (*R.gear_enable)[xm] == 1 ? (*R.gear)[xm] : 1.0;
  g.x_acceleration_mm = (*R.accel)[xm];
  g.x_run_length_limit_mm = (*R.limit)[xm];
  g.raster_index = raster;
  g.raster_dpi_value = (*R.raster_dpi)[static_cast<std::size_t>(raster)];
  g.raster_logic_dpi_value = (*R.raster_logic)[static_cast<std::size_t>(raster)];
  g.printer_origin_position = *R.origin;
  g.x_run_length_add_left_mm = *R.add_left;
  g.x_run_length_add_right_mm = *R.add_right;
  g.origin_to_zero_mm = *R.origin_zero;
  g.margin_set_offset_mm = *R.margin;
  // The range comparisons refuse NaN as well, since every comparison with NaN is false. Zero is
  // allowed for the acceleration and the added run lengths, but not for the ratio, the run limit
  // or the raster DPIs.
  bool motion_ok = std::isfinite(g.x_motor_ratio) && g.x_motor_ratio > 0.0 && g.x_acceleration_mm >= 0.0 &&
                   std::isfinite(g.x_run_length_limit_mm) && g.x_run_length_limit_mm > 0.0 && g.raster_dpi_value >= 1 &&
                   g.raster_logic_dpi_value >= 1 && g.origin_to_zero_mm >= 0.0 && std::isfinite(g.margin_set_offset_mm) &&
                   g.x_run_length_add_left_mm >= 0.0 && g.x_run_length_add_right_mm >= 0.0;
  // Only the first adaptive_x_count entries are checked, and the tables are cut to that length
  // below. With 5 entries and a count of 3, the last two can hold anything without causing a
  // refusal, and they do not reach the graph.
  for (std::int32_t k = 0; k < g.adaptive_x_count; ++k) {
    const double w = g.adaptive_x_widths_mm[static_cast<std::size_t>(k)];
    const double e = g.adaptive_x_extents_mm[static_cast<std::size_t>(k)];
    motion_ok = motion_ok && std::isfinite(w) && w >= 0.0 && std::isfinite(e) && e >= 0.0;
  }
  if (!motion_ok) return std::string("The live PrintExp X-motion calibration contains invalid values.");
  g.adaptive_x_widths_mm.resize(static_cast<std::size_t>(g.adaptive_x_count));
  g.adaptive_x_extents_mm.resize(static_cast<std::size_t>(g.adaptive_x_count));
  // 13. ColorBar.
  if (R.deepness->empty() || std::any_of(R.deepness->begin(), R.deepness->end(), [](std::int32_t v) { return v < 0 || v > 100; }))
    return std::string("The live PrintExp ColorBar deepness-rate array is invalid.");
  g.colorbar_deepness_rates = *R.deepness;
  return std::nullopt;
}

// Steps 18 to 22: the lattice bindings of the logical process mode, checked against the physical
// channels; the channels they bind become the active ones.
std::optional<std::string> bind_lattice(const ProcessModeBindings& pm,
                                        const std::vector<PhysicalChannel>& all, bool process_present,
                                        LivePrintExpGraph& g, LatticeBindings& bindings,
                                        std::vector<PhysicalChannel>& active) {
  // 18. Lattice dimensions.
  if (g.x_ins_count < 1 || g.y_ins_count < 1 || g.c_ins_count < 1 || g.base_x_ins_count < 1)
    return std::string("The selected PrintExp logical process mode has incomplete live lattice dimensions.");
  // 19. Lattice bindings.
  for (const LogicalBinding& b : pm.bindings) {
    // The group index has only a lower bound, because the number of groups is itself derived from
    // the bindings afterwards.
    const bool valid = b.x_ins >= 0 && b.x_ins < g.x_ins_count && b.y_ins >= 0 && b.y_ins < g.y_ins_count && b.c_ins >= 0 &&
                       b.c_ins < g.c_ins_count && b.channel_binding_count >= 1 && b.group_index >= 0;
    const auto it = bindings.find({b.physical_head, b.channel});
    const bool stored = it != bindings.end();
    if (valid && !stored) {
      bindings.emplace(std::pair(b.physical_head, b.channel), b);
      continue;
    }
    // A head and channel may be bound again if the lattice position, phase and counts are the
    // same. The group index is not compared, and the first binding stays: a repeat of one channel
    // in group 2 after group 0 leaves it in group 0.
    if (valid && stored) {
      const LogicalBinding& p = it->second;
      if (p.x_ins == b.x_ins && p.y_ins == b.y_ins && p.c_ins == b.c_ins && p.eclosion_ins == b.eclosion_ins &&
          p.group_binding_count == b.group_binding_count && p.channel_binding_count == b.channel_binding_count)
        continue;
    }
    // The message prints -1 for each previous value when no binding was stored, which separates an
    // out-of-range binding from one that conflicts with an earlier one.
    auto n = [](std::int64_t v) { return std::to_string(v); };
    return std::string(
        "The selected BSFX logical graph has an invalid or repeated lattice binding (head=" + n(b.physical_head) +
        ", channel=" + n(b.channel) + ", XIns=" + n(b.x_ins) + "/" + n(g.x_ins_count) + ", YIns=" + n(b.y_ins) + "/" +
        n(g.y_ins_count) + ", CIns=" + n(b.c_ins) + "/" + n(g.c_ins_count) + ", group=" + n(b.group_index) +
        ", group_bindings=" + n(b.channel_binding_count) + ", previous_group=" + n(stored ? it->second.group_index : -1) +
        ", previous_XIns=" + n(stored ? it->second.x_ins : -1) + ", previous_YIns=" + n(stored ? it->second.y_ins : -1) +
        ", previous_CIns=" + n(stored ? it->second.c_ins : -1) + ", equivalent=0, repeated=" + (stored ? "1" : "0") + ").");
  }
  // 20. Logical against physical.
  auto has_channel = [&](std::int32_t head, std::int32_t channel) {
    return std::any_of(all.begin(), all.end(),
                       [&](const PhysicalChannel& c) { return c.head_index == head && c.channel_number == channel; });
  };
  std::optional<std::pair<std::int32_t, std::int32_t>> missing;
  // The map is ordered by head and then by channel, so the reported channel is the lowest missing
  // one, regardless of the order of the bindings.
  for (const auto& [key, binding] : bindings)
    if (!has_channel(key.first, key.second)) {
      missing = key;
      break;
    }
  // An empty set of bindings ends here too, but then there is no missing channel to name and the
  // sentence carries no details.
  if (bindings.empty() || missing) {
    std::string text = "The selected PrintExp logical layout references a channel absent from its physical layout";
    if (missing) {
      text += " (missing_head=" + std::to_string(missing->first) + ", missing_channel=" + std::to_string(missing->second) +
              ", physical=";
      for (const PhysicalChannel& c : all) text += std::to_string(c.head_index) + "/" + std::to_string(c.channel_number) + ",";
      text += ")";
    }
    return std::string(text + ".");
  }
  // 21. Active channels.
  for (const PhysicalChannel& c : all)
    if (bindings.count({c.head_index, c.channel_number})) active.push_back(c);
  // Every binding has a physical channel by now, so the sizes differ when the physical layout
  // lists a bound head and channel more than once.
  if (active.size() != bindings.size())
    return std::string("The selected PrintExp active logical and physical channel graphs have different cardinalities.");
  // 22. Data channels.
  std::int32_t highest_group = -1;
  for (const auto& [key, binding] : bindings) highest_group = std::max(highest_group, binding.group_index);
  if (highest_group < 0) return std::string("The selected PrintExp logical graph has no data-channel domain.");
  // Groups count from 0 and gaps are kept: bindings in groups 0, 1 and 4 give 5 data channels.
  g.data_channel_count = highest_group + 1;
  // Supplies the zeros that the profile registers for an absent color-process array, one for each
  // data channel.
  if (!process_present) g.color_process_types.assign(static_cast<std::size_t>(g.data_channel_count), 0);
  return std::nullopt;
}

// Steps 26 to 28: the dense head/channel grid of the active channels, their slots (by ascending
// calibration channel) and each head's slot list.
std::optional<std::string> map_head_slots(std::vector<PhysicalChannel>& active,
                                          LivePrintExpGraph& g, std::vector<std::int32_t>& flats,
                                          std::vector<std::vector<std::int32_t>>& head_slots,
                                          std::uint64_t& slot_count) {
  // 26. Head and channel grid.
  std::int32_t head_count = 0, channels_per_head = 0;
  for (const PhysicalChannel& c : active) {
    head_count = std::max(head_count, c.head_index + 1);
    channels_per_head = std::max(channels_per_head, c.channel_number + 1);
  }
  std::map<std::int32_t, std::set<std::int32_t>> per_head;
  for (const PhysicalChannel& c : active) per_head[c.head_index].insert(c.channel_number);
  // A head passes when it has as many distinct channels as the widest head, none negative and the
  // highest equal to that count less one, which together force the full range from 0. Two heads
  // with channels 0 to 3 pass; if one lacks channel 2 the layout is sparse.
  bool dense = head_count >= 1 && channels_per_head >= 1 && per_head.size() == static_cast<std::size_t>(head_count);
  for (const auto& [head, set] : per_head)
    dense = dense && set.size() == static_cast<std::size_t>(channels_per_head) && *set.rbegin() == channels_per_head - 1 &&
            *set.begin() >= 0 && head >= 0;
  if (!dense) return std::string("The selected physical layout has a sparse head/channel geometry.");
  g.head_count = head_count;
  g.channels_per_head = channels_per_head;
  const auto slot_total = checked_multiply(static_cast<std::uint64_t>(head_count), static_cast<std::uint64_t>(channels_per_head));
  // 27. Slots.
  for (const PhysicalChannel& c : active) {
    if (c.flat_channel < 0) return std::string("The selected physical layout has an invalid PrintExp calibration channel index.");
    flats.push_back(c.flat_channel);
  }
  std::sort(flats.begin(), flats.end());
  // The channel sets above collapse duplicates, so a repeated channel shows up only here, as more
  // flat channels than slots. Equal flat channels are refused because two channels would then
  // share one slot.
  if (!slot_total || flats.size() != *slot_total || std::adjacent_find(flats.begin(), flats.end()) != flats.end())
    return std::string("The selected physical layout has an invalid active PrintExp channel map.");
  // A slot is the rank of the flat channel in the sorted list: flat channels 12, 3 and 7 get slots
  // 2, 0 and 1. As the values are unique, each channel has a slot of its own and no slot stays
  // empty.
  for (PhysicalChannel& c : active)
    c.slot = static_cast<std::int32_t>(std::lower_bound(flats.begin(), flats.end(), c.flat_channel) - flats.begin());
  // 28. Head slot lists.
  head_slots.assign(static_cast<std::size_t>(head_count), {});
  for (const PhysicalChannel& c : active) {
    if (c.head_index < 0 || c.head_index >= head_count || c.channel_number < 0 || c.channel_number >= channels_per_head ||
        c.slot < 0 || static_cast<std::uint64_t>(c.slot) >= *slot_total)
      return std::string("The selected physical layout has an invalid active channel address.");
    head_slots[static_cast<std::size_t>(c.head_index)].push_back(c.slot);
  }
  for (std::vector<std::int32_t>& list : head_slots) {
    // Sorting fixes the order that slot_bases and vertical_bases mirror, and it brings duplicates
    // together for the test that follows.
    std::sort(list.begin(), list.end());
    if (list.size() != static_cast<std::size_t>(channels_per_head) || std::adjacent_find(list.begin(), list.end()) != list.end())
      return std::string("The selected physical layout has an incomplete active head/channel map.");
  }
  slot_count = *slot_total;
  return std::nullopt;
}

// Steps 29 to 33: the speed modes, the head-distance and calibration table shapes, the slice of
// the selected material, wave and speed, the PassData phases and the coverage of the layout.
std::optional<std::string> shape_calibration(const DirectPrintProfile& profile, ByteView blob,
                                             const LiveReads& R, const CalibrationGroup& cal,
                                             std::uint64_t slot_total, std::int32_t largest_flat,
                                             LivePrintExpGraph& g, GeometryState& st,
                                             CalibrationGroup& shaped_cal) {
  // 29. Speed modes.
  LayoutResult<std::int32_t> speeds = count_live_speed_modes(blob);
  if (!speeds.ok()) return std::string(speeds.error);
  g.speed_mode_count = *speeds.value;
  if (g.speed_mode_count < 1 || g.print_speed_index < 0 || g.print_speed_index >= g.speed_mode_count)
    return std::string("The live PrintExp print-speed selector is outside its serialized manager domain.");
  // 30. Head-distance tables.
  const std::vector<double>& hd_left = *R.shaped_values[2];
  const std::vector<double>& hd_right = *R.shaped_values[3];
  const std::vector<double>& hd_base = *R.shaped_values[4];
  // The calibration-group array has one entry per physical layout, so its length gives the number
  // of layouts for the tables that do not state it.
  const std::uint64_t L = R.cal_groups->size();
  if (L < 1 || L > static_cast<std::uint64_t>(kInt32Max) || hd_base.empty() || hd_base.size() % L != 0)
    return std::string("The live PrintExp head-distance base table has no exact physical-layout shape.");
  // The dimensions are found by division. With 3 layouts, 12 base values give 4 columns, and 24
  // left values then mean 24 / 12 = 2 materials.
  const std::uint64_t columns = hd_base.size() / L;
  if (columns < 1 || columns > static_cast<std::uint64_t>(kInt32Max) || hd_left.empty() || hd_left.size() != hd_right.size() ||
      hd_left.size() % hd_base.size() != 0)
    return std::string("The live PrintExp material head-distance tables have no exact base-table multiple.");
  const std::uint64_t M = hd_left.size() / hd_base.size();
  if (M < 1 || M > static_cast<std::uint64_t>(kInt32Max))
    return std::string("The live PrintExp material table has an invalid cardinality.");
  g.physical_layout_count = static_cast<std::int32_t>(L);
  g.head_distance_columns = static_cast<std::int32_t>(columns);
  g.material_count = static_cast<std::int32_t>(M);
  // 31. Calibration shape.
  const std::uint64_t S = static_cast<std::uint64_t>(g.speed_mode_count);
  // The number of Y positions defines the calibration channels. It may exceed the number of slots,
  // since a layout need not use every channel.
  const std::uint64_t C = cal.y_positions.size();
  const auto ms = checked_multiply(M, S);
  const auto msc = ms ? checked_multiply(*ms, C) : std::nullopt;
  if (!msc) return std::string("The selected PrintExp calibration dimensions exceed the host size domain.");
  const std::uint64_t offsets = cal.x_offsets_left.size();
  // The zero product is tested before the remainder, which would otherwise divide by it. Both
  // directions must have the same number of offsets, because one slice start serves both.
  if (C < 1 || C < slot_total || offsets == 0 || cal.x_offsets_right.size() != offsets || *msc == 0 || offsets % *msc != 0)
    return std::string("The selected PrintExp calibration group has an invalid material/wave/speed shape.");
  // The number of waves is what remains of the offsets: 96 offsets with 2 materials, 2 speeds and
  // 8 channels give 96 / 32 = 3 waves.
  const std::uint64_t W = offsets / *msc;
  if (W < 1 || W > static_cast<std::uint64_t>(kInt32Max))
    return std::string("The selected PrintExp calibration group has an invalid wave cardinality.");
  g.wave_count = static_cast<std::int32_t>(W);
  if (g.print_wave < 0 || static_cast<std::uint64_t>(g.print_wave) >= W)
    return std::string("The live PrintExp wave selector is outside the calibration-derived manager domain.");
  if (g.material_index < 0 || static_cast<std::uint64_t>(g.material_index) >= M)
    return std::string("The live PrintExp material or default wave is outside the selected calibration group.");
  // Channels run fastest, then speeds, waves and materials. With 3 waves, 2 speeds and 8 channels,
  // material 1, wave 2 and speed 1 start at 8 * (2 * (1 * 3 + 2) + 1) = 88, which leaves exactly
  // the last 8 of 96 offsets.
  const std::uint64_t slice_start =
      C * (S * (static_cast<std::uint64_t>(g.material_index) * W + static_cast<std::uint64_t>(g.print_wave)) +
           static_cast<std::uint64_t>(g.print_speed_index));
  if (slice_start > offsets || offsets - slice_start < C)
    return std::string("The selected PrintExp calibration slice exceeds its live table.");
  // 32. PassData phases.
  const auto cs = checked_multiply(C, S);
  const auto csw = cs ? checked_multiply(*cs, W) : std::nullopt;
  if (!csw) return std::string("The selected PrintExp calibration dimensions exceed the host size domain.");
  std::uint64_t P = 0;
  if (cal.has_pass_data) {
    // The phase count comes from the first family alone; the comparison further down holds the
    // other families to the same size. With 8 channels, 2 speeds and 3 waves, 192 entries give 4
    // phases. PassData has no material dimension.
    const std::uint64_t first = cal.pass_data[0]->size();
    if (first == 0 || first % *csw != 0)
      return std::string("The selected PrintExp PassData calibration has no exact wave/speed/channel phase shape.");
    P = first / *csw;
  } else {
    // Without PassData tables nothing in the calibration tells the phase count, so the profile's Y
    // integration supplies it and has to be positive.
    const std::int32_t y = profile.eclosion_engine.integration.y;
    if (y <= 0) return std::string("The legacy PrintExp PassData defaults have no proven ECL phase domain.");
    P = static_cast<std::uint64_t>(y);
  }
  if (P < 1 || P > static_cast<std::uint64_t>(kInt32Max))
    return std::string("The selected PrintExp PassData calibration has an invalid phase count.");
  const auto cswp = checked_multiply(*csw, P);
  if (!cswp) return std::string("The selected PrintExp PassData calibration exceeds the host size domain.");
  // A copy is taken because the group passed in is const and missing families are filled with
  // zeros. The geometry works from this copy, so bind_channels indexes real and default tables
  // alike.
  shaped_cal = cal;
  if (!cal.has_pass_data)
    for (auto& family : shaped_cal.pass_data) family = std::vector<std::int32_t>(static_cast<std::size_t>(*cswp), 0);
  for (const auto& family : shaped_cal.pass_data)
    if (!family || family->size() != *cswp)
      return std::string(
          "The selected PrintExp XTFX PassData families do not match the live wave/speed/Y-integration/channel shape.");
  g.phase_count = static_cast<std::int32_t>(P);
  // 33. Coverage.
  const std::vector<double>& base_left = *R.shaped_values[0];
  const std::vector<double>& base_right = *R.shaped_values[1];
  // The largest flat channel stands for all slots. Both limits are needed, since the channel bases
  // and the calibration tables have independent lengths.
  if (base_left.size() != base_right.size() || static_cast<std::uint64_t>(largest_flat) >= base_left.size() ||
      static_cast<std::uint64_t>(largest_flat) >= C)
    return std::string("The live PrintExp horizontal channel-base arrays do not cover the selected layout.");
  if (g.physical_layout_id < 0 || static_cast<std::uint64_t>(g.physical_layout_id) >= L ||
      columns < static_cast<std::uint64_t>(g.head_count))
    return std::string("The live PrintExp material/head-distance table does not cover the selected layout.");
  // The dimensions are handed over only after every shape check has passed, so the geometry steps
  // can index with them without repeating the checks.
  st.C = C;
  st.L = L;
  st.S = S;
  st.W = W;
  st.M = M;
  st.P = P;
  st.slice_start = slice_start;
  return std::nullopt;
}

}  // namespace

// Multiplies two sizes and returns nothing when the product does not fit 64 bits, so a wrapped
// size never reaches a comparison. A zero factor is not an error and gives 0, so a caller that
// divides by the product has to rule out zero itself.
std::optional<std::uint64_t> checked_multiply(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// Parses the graph for the resolution rx by ry, which takes part in selecting the print mode. The
// steps run in the numbered order, and each refusal returns its sentence with no graph, so a
// partly filled `g` never leaves the function.
ConfigResult<LivePrintExpGraph> parse_live_printexp_graph(const DirectPrintProfile& profile,
                                                          std::span<const std::uint8_t> payload, std::int32_t rx,
                                                          std::int32_t ry) {
  const DirectPrintLivePrintGeometry& G = profile.live_print_geometry;
  // 1. Decoder.
  if (G.algorithm != "printexp-datamgr-layout-ins-v1")
    return config_refusal<LivePrintExpGraph>("The selected Direct Print profile has no supported live PrintExp layout decoder.");
  // 2. Reply.
  ConfigResult<ConfigReadReply> reply = parse_config_read_reply(profile, payload);
  if (!reply.ok()) return config_refusal<LivePrintExpGraph>(reply.error);
  // `reply` owns the bytes and stays in scope to the end of the function, so the blob can be
  // passed to each reader below.
  const ByteView blob(reply.value->read_blob);

  // 3. to 9. Lookups and typed reads.
  LiveFields F;
  if (std::optional<std::string> error = find_live_fields(G, blob, F))
    return config_refusal<LivePrintExpGraph>(std::move(*error));
  LivePrintExpGraph g;
  LiveReads R;
  if (std::optional<std::string> error = read_live_fields(G, blob, F, R, g))
    return config_refusal<LivePrintExpGraph>(std::move(*error));
  if (std::optional<std::string> error = read_adaptive_x(G, blob, F, R, g))
    return config_refusal<LivePrintExpGraph>(std::move(*error));
  // The gate for every dereference of `R` below: with no reader error kept, each required read has
  // produced a value. It comes after read_adaptive_x, whose own failures are therefore reported
  // first.
  if (!R.reader_error.empty()) return config_refusal<LivePrintExpGraph>(R.reader_error);

  // 10. to 13.
  if (std::optional<std::string> error = apply_x_motion(R, g))
    return config_refusal<LivePrintExpGraph>(std::move(*error));

  // 14. Physical layout.
  g.physical_layout_id = *R.physical_selector;
  g.logical_layout_id = *R.logical_selector;
  g.print_wave = *R.wave;
  g.print_speed_index = *R.speed;
  PhysicalLayoutResult physical = read_physical_head_layout(blob, g.physical_layout_id);
  if (!physical.ok()) return config_refusal<LivePrintExpGraph>(physical.error);
  g.harddata_fill_algorithm = physical.value->harddata_fill_algorithm;
  g.grid_columns = physical.value->grid_columns;
  g.grid_rows = physical.value->grid_rows;
  g.grid_cell_count = physical.value->grid_cell_count;
  // 15. Print mode.
  const std::vector<int> rip_array(R.rip_modes->begin(), R.rip_modes->end());
  // The resolution, the logical layout and the RIP modes together give the print mode, and its
  // data-processing selector then picks the logical bindings. A different resolution can therefore
  // change the lattice as well as the pass count.
  LayoutResult<PrintModeSelection> mode = select_live_print_mode(blob, g.logical_layout_id, rx, ry, rip_array);
  if (!mode.ok()) return config_refusal<LivePrintExpGraph>(mode.error);
  g.resolution_family_x_dpi = mode.value->x_dpi;
  g.resolution_family_y_dpi = mode.value->y_dpi;
  g.print_mode_index = mode.value->print_mode_index;
  g.pass_count = mode.value->pass_count;
  // 16. Logical process mode.
  LayoutResult<ProcessModeBindings> process =
      read_process_mode_bindings(blob, g.logical_layout_id, mode.value->data_proc_mode_selector);
  if (!process.ok()) return config_refusal<LivePrintExpGraph>(process.error);
  const ProcessModeBindings& pm = *process.value;
  g.requested_x_dpi = pm.requested_x_dpi;
  g.field_1_value = pm.field_1_value;
  g.x_ins_count = pm.x_ins_count;
  g.y_ins_count = pm.y_ins_count;
  g.c_ins_count = pm.c_ins_count;
  g.base_x_ins_count = pm.base_x_ins_count;
  // 17. Head-between eclosion mode.
  std::int32_t between_mode = 0;
  // The field is required only when the new head-distance capability is on. Otherwise the mode
  // stays 0, and the adjustment check in the geometry is skipped anyway.
  if (*R.new_head != 0) {
    XpvResult<XpvOccurrence> f = require_xpv_field(blob, G.head_between_eclosion_mode);
    if (!f.ok()) return config_refusal<LivePrintExpGraph>(f.error);
    XpvResult<std::int32_t> v = read_xpv_uint8(blob, *f.value);
    if (!v.ok()) return config_refusal<LivePrintExpGraph>(v.error);
    between_mode = *v.value;
  }
  // 18. to 22.
  LatticeBindings bindings;
  std::vector<PhysicalChannel> active;
  if (std::optional<std::string> error =
          bind_lattice(pm, physical.value->channels, R.process_present, g, bindings, active))
    return config_refusal<LivePrintExpGraph>(std::move(*error));
  // 23. Calibration group.
  if (g.physical_layout_id < 0 || static_cast<std::size_t>(g.physical_layout_id) >= R.cal_groups->size())
    return config_refusal<LivePrintExpGraph>("The selected physical layout has no live PrintExp calibration-group binding.");
  g.calibration_group_id = (*R.cal_groups)[static_cast<std::size_t>(g.physical_layout_id)];
  // The calibration group number serves as the material index too. A layout bound to group 2
  // therefore needs head-distance tables for at least 3 materials, which shape_calibration checks.
  g.material_index = g.calibration_group_id;
  LayoutResult<CalibrationGroup> calibration = read_calibration_group(blob, g.calibration_group_id);
  if (!calibration.ok()) return config_refusal<LivePrintExpGraph>(calibration.error);
  const CalibrationGroup& cal = *calibration.value;
  // 24. Base X DPI.
  if (*R.base_dpi < 1) {
    // The fallback is bounded before use because base_x_dpi is an int32 and the value is narrowed
    // right after this step.
    const auto& fallback = G.base_color_bind_x_dpi.nonpositive_integer_fallback;
    if (!fallback || *fallback > kInt32Max)
      return config_refusal<LivePrintExpGraph>(
          "The live PrintExp base color-binding X DPI is nonpositive and the profile has no proven PrintExp fallback.");
    R.base_dpi = *fallback;
  }
  g.base_x_dpi = static_cast<std::int32_t>(*R.base_dpi);
  // 25. X-DPI mode.
  LayoutResult<std::vector<NamedResolutionDpi>> named = read_named_resolution_dpi_list(blob);
  if (!named.ok()) return config_refusal<LivePrintExpGraph>(named.error);
  std::size_t matching = 0;
  // Adds 1 for each named resolution with the requested X DPI. Exactly one is accepted: none means
  // the mode does not exist, and two would leave the choice open.
  for (const NamedResolutionDpi& n : *named.value) matching += n.dpi == g.requested_x_dpi;
  if (matching != 1) {
    std::string text = "The live PrintExp graph has no unique internal X-DPI mode for the selected X integration (base=" +
                       std::to_string(g.base_x_dpi) + ", XIns=" + std::to_string(g.x_ins_count) +
                       ", requested=" + std::to_string(g.requested_x_dpi) + ", available=";
    for (std::size_t k = 0; k < named.value->size(); ++k) text += (k ? "," : "") + std::to_string((*named.value)[k].dpi);
    return config_refusal<LivePrintExpGraph>(text + ").");
  }
  g.internal_x_dpi = g.requested_x_dpi;
  // 26. to 28.
  std::vector<std::int32_t> flats;
  std::vector<std::vector<std::int32_t>> head_slots;
  std::uint64_t slot_total = 0;
  if (std::optional<std::string> error = map_head_slots(active, g, flats, head_slots, slot_total))
    return config_refusal<LivePrintExpGraph>(std::move(*error));
  // 29. to 33.
  GeometryState st;
  CalibrationGroup shaped_cal;
  // map_head_slots has sorted `flats` and refused an empty layout, so back() exists and is the
  // largest calibration channel in use.
  if (std::optional<std::string> error = shape_calibration(profile, blob, R, cal, slot_total,
                                                           flats.back(), g, st, shaped_cal))
    return config_refusal<LivePrintExpGraph>(std::move(*error));

  // 34. Channel geometry.
  st.profile = &profile;
  // The geometry writes through these pointers into `g` and `active`, so neither may be moved from
  // until compute_live_channel_geometry has returned.
  st.graph = &g;
  st.active = &active;
  st.calibration = &shaped_cal;
  st.bindings = &bindings;
  st.slot_calibration_index = flats;  // slot k holds the k-th smallest flat channel
  st.head_slots = head_slots;
  st.color_split = *R.color_split;
  st.new_head_distance_adjust = *R.new_head;
  st.head_between_eclosion_mode = between_mode;
  st.channel_base_left = *R.shaped_values[0];
  st.channel_base_right = *R.shaped_values[1];
  st.head_distance_left = *R.shaped_values[2];
  st.head_distance_right = *R.shaped_values[3];
  st.head_distance_base_mm = *R.shaped_values[4];
  // Presence is taken from the lookup, not from the values, so an array that was read but is empty
  // still reaches the coverage check.
  st.vertical_present = F.o_vertical.field.has_value();
  st.vertical_base_offsets = R.vertical;
  st.data_from_present = F.o_from.field.has_value();
  if (std::optional<std::string> error = compute_live_channel_geometry(st)) return config_refusal<LivePrintExpGraph>(std::move(*error));

  // 35. The record.
  g.physical_channels = std::move(active);
  g.layout_algorithm = G.algorithm;
  return ConfigResult<LivePrintExpGraph>{std::move(g), {}};
}

ConfigResult<LivePrintExpGraph> parse_live_printexp_graph_for_ready_file(const DirectPrintProfile& profile,
                                                                         std::span<const std::uint8_t> payload) {
  // Caps the DPI before narrowing it to int32: 3000000000 becomes 2147483647, a resolution to
  // search for, where a plain cast would turn it negative.
  const auto dpi = [](std::uint32_t v) { return static_cast<std::int32_t>(std::min<std::uint32_t>(v, kInt32Max)); };
  return parse_live_printexp_graph(profile, payload, dpi(profile.ready_file.required_x_dpi),
                                   dpi(profile.ready_file.required_y_dpi));
}

namespace {

std::optional<double> channel_position(const LivePrintExpGraph& g, const std::vector<double>& list, std::int32_t head,
                                       std::int32_t channel) {
  // Positions are stored by slot, so the head and channel are first translated through the
  // physical channels. An unknown pair, or a slot outside the list as in a graph whose geometry
  // was not filled, gives no value.
  for (const PhysicalChannel& c : g.physical_channels) {
    if (c.head_index != head || c.channel_number != channel) continue;
    if (c.slot < 0 || static_cast<std::size_t>(c.slot) >= list.size()) return std::nullopt;
    return list[static_cast<std::size_t>(c.slot)];
  }
  return std::nullopt;
}

}  // namespace

// The result is measured from the smallest position of the same direction, so left and right
// values have different origins and cannot be compared directly.
std::optional<double> channel_x_position(const LivePrintExpGraph& g, bool right, std::int32_t head, std::int32_t channel) {
  return channel_position(g, right ? g.channel_x_right : g.channel_x_left, head, channel);
}

std::optional<double> channel_y_position(const LivePrintExpGraph& g, bool right, std::int32_t head, std::int32_t channel) {
  return channel_position(g, right ? g.channel_y_right : g.channel_y_left, head, channel);
}

// Returns the head's offset as head_offsets stored it, in internal dots and without the shift to a
// zero origin that the channel positions receive. The list length is tested besides head_count, so
// a graph with unfilled offsets gives no value.
std::optional<double> head_x_offset(const LivePrintExpGraph& g, bool right, std::int32_t head) {
  const std::vector<double>& list = right ? g.head_x_right : g.head_x_left;
  if (head < 0 || head >= g.head_count || static_cast<std::size_t>(head) >= list.size()) return std::nullopt;
  return list[static_cast<std::size_t>(head)];
}

// Reads the gear ratio, top speed and acceleration of the media-feed motor directly from the
// reply, without building a graph. It works in two rounds, all lookups and then all typed reads,
// and each round must finish without error before its results are dereferenced.
ConfigResult<MediaFeedCalibration> read_media_feed_calibration(const DirectPrintProfile& profile,
                                                               std::span<const std::uint8_t> payload) {
  if (!profile.media_feed || profile.media_feed->algorithm != "printexp-device-motor-run-v1")
    return config_refusal<MediaFeedCalibration>("The selected Direct Print profile has no supported exact media-feed contract.");
  const DirectPrintMediaFeed& F = *profile.media_feed;
  ConfigResult<ConfigReadReply> reply = parse_config_read_reply(profile, payload);
  if (!reply.ok()) return config_refusal<MediaFeedCalibration>(reply.error);
  const ByteView blob(reply.value->read_blob);
  // Shared by both rounds and holding the last failure. It is still empty when the typed reads
  // start, because the first test returns otherwise.
  std::string last;
  auto find = [&](const DirectPrintXpvBinding& b) -> std::optional<XpvOccurrence> {
    XpvResult<XpvOccurrence> r = require_xpv_field(blob, b);
    if (!r.ok()) {
      last = r.error;
      return std::nullopt;
    }
    return *r.value;
  };
  const auto f_map = find(F.motor_map);
  const auto f_enable = find(F.motor_gear_ratio_enable);
  const auto f_ratio = find(F.motor_gear_ratios);
  const auto f_speed = find(F.motor_max_speed_mm_s);
  const auto f_accel = find(F.motor_acceleration_mm_s2);
  if (!last.empty()) return config_refusal<MediaFeedCalibration>(last);
  auto keep = [&](auto result) {
    if (!result.ok()) last = result.error;
    return result.value;
  };
  const auto map = keep(read_xpv_int_array(blob, *f_map));
  const auto enable = keep(read_xpv_uint8_array(blob, *f_enable));
  const auto ratio = keep(read_xpv_float64_array(blob, *f_ratio));
  const auto speed = keep(read_xpv_float_array(blob, *f_speed));
  const auto accel = keep(read_xpv_float_array(blob, *f_accel));
  if (!last.empty()) return config_refusal<MediaFeedCalibration>(last);
  const std::size_t motors = enable->size();
  // The profile names the axis entry of the motor map to use, while the X motion takes the first
  // entry. The map may have its own length, but the four motor tables must agree so that one index
  // fits them all.
  if (F.motor_map_axis_index < 0 || static_cast<std::size_t>(F.motor_map_axis_index) >= map->size() ||
      ratio->size() != motors || speed->size() != motors || accel->size() != motors)
    return config_refusal<MediaFeedCalibration>("The live PrintExp media-feed motor tables have inconsistent shapes.");
  const std::int32_t m = (*map)[static_cast<std::size_t>(F.motor_map_axis_index)];
  // The sign is tested before the cast to an unsigned index, and the enable flag is read only once
  // the index is known to lie inside the table.
  if (m < 0 || static_cast<std::size_t>(m) >= motors || (*enable)[static_cast<std::size_t>(m)] > 1)
    return config_refusal<MediaFeedCalibration>("The live PrintExp media-feed motor selector is outside its tables.");
  const std::size_t k = static_cast<std::size_t>(m);
  MediaFeedCalibration out;
  out.motor_index = m;
  out.gear_ratio = (*enable)[k] == 1 ? (*ratio)[k] : 1.0;
  out.max_speed_mm_s = (*speed)[k];
  out.acceleration_mm_s2 = (*accel)[k];
  // All three values must be finite and above zero. The finite test is needed besides the
  // comparison, because `v <= 0.0` is false for a NaN and would let it through.
  for (double v : {out.gear_ratio, out.max_speed_mm_s, out.acceleration_mm_s2})
    if (!std::isfinite(v) || v <= 0.0)
      return config_refusal<MediaFeedCalibration>("The live PrintExp media-feed calibration contains invalid values.");
  return ConfigResult<MediaFeedCalibration>{out, {}};
}

}  // namespace ryn::direct_print
