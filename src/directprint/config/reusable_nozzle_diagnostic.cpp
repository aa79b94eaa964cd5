/*
 * Builds a nozzle test pattern, as a pass raster with its carriage motion, from a profile, the
 * selected settings and the live channel graph. The public builder calls build_once in a loop; one
 * attempt resolves the choices, matches live channels to descriptors, assigns lanes, draws one
 * shared template, places it per lane, maps it to the raster and plans the motion. The helper
 * steps hand results on through reference parameters and return an error text, where an empty
 * optional means success. A step relies on the checks of those before it, so their order matters.
 * Only a miss of the printable X zone leads to another attempt, at a smaller X scale; any other
 * refusal is final.
 */
#include "directprint/config/reusable_nozzle_diagnostic.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "core/sha256.h"
#include "directprint/config/job_motion.h"
#include "directprint/config/job_nozzle_raster.h"

namespace ryn::direct_print {

namespace {

// Failure result: only the error text is set, and the diagnostic stays as default-constructed.
ReusableNozzleDiagnosticResult refuse(std::string text) {
  ReusableNozzleDiagnosticResult r;
  r.error = std::move(text);
  return r;
}

// The live channel as the diagnostic reads it.
struct LiveChannel {
  // The field order matters, because map_live_channels fills this struct by position from a
  // PhysicalChannel.
  std::int32_t head = 0;
  std::int32_t channel = 0;
  // Taken from the channel's slot; place_lanes later sorts the selected channels by it.
  std::int32_t logical_index = 0;
  // Index into the ink names of ink_channel_name, where 4 is W and gets its own mapper handling.
  std::int32_t colour = 0;
  std::int32_t nozzle_count = 0;
  // Packed drop codes, decoded by split_drop_map_selector; only 0 to 63 is valid.
  std::int64_t selector = 0;
  // Negative means no group; such a channel cannot count towards the white groups.
  std::int32_t group = -1;
};

// Common form for a channel's nozzle facts, so that later steps need not care whether they came
// from the profile or from the live graph.
struct Descriptor {
  std::string id;
  std::string ink_role;
  // Nozzle numbers start at 1 for descriptors made from the live graph, which have no profile
  // value to use.
  std::int32_t first_nozzle = 1;
  std::int32_t nozzle_count = 0;
  bool reverse = false;
  std::vector<std::int32_t> compensated;
  std::vector<std::int32_t> disabled;
  // Indexed by semantic level 0 to 3, so entry 0 is the code for no dot and is set to 0 in both
  // places that fill it.
  std::array<std::uint8_t, 4> drop_codes{};
};

using Key = std::pair<std::int32_t, std::int32_t>;

// A missing choice counts as a failed read, so callers can pass the result of get_choice directly.
// The value must be whole and fit a signed 32-bit integer.
bool wire_integer(const DirectPrintSettingChoice* choice, const std::string& key, std::int64_t& out) {
  return choice != nullptr && choice_metadata_integer(*choice, key, std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max(), out);
}

std::string decimal(std::int64_t v) { return std::to_string(v); }

// An attempt whose planned motion left the printable X zone.
struct ZoneMiss {
  // Farther end of the planned carriage travel, already converted from motor units to millimetres,
  // so it can be compared with the run length limit.
  double carriage_end_mm = 0.0;
  // Source width after rounding to dots, which includes the safe-media start that does not scale.
  double source_width_mm = 0.0;
  std::string text;
};

// The profile's choices for the diagnostic and the metadata they carry.
struct DiagnosticChoices {
  // Holds the request's count if it gives one, else the count of the selected choice.
  std::int64_t repeat_count = 0;
  // Dot level 1 to 3 used for the comb dashes; the control bars use their own fixed levels.
  std::int64_t semantic_level = 0;
  std::string layout_id;
  std::int64_t speed_wire = 0, direction_wire = 0, eclosion_wire = 0, first_direction = 0;
};

// Fills c step by step and returns at the first problem, so c may be partly filled when an error
// text comes back.
std::optional<std::string> resolve_diagnostic_choices(const DirectPrintProfile& profile,
                                                      const DirectPrintSettingValues& settings,
                                                      const ReusableNozzleDiagnosticRequest& request,
                                                      DiagnosticChoices& c) {
  const DirectPrintReusableNozzleDiagnostic& R = profile.nozzle_check.reusable_diagnostic;
  const DirectPrintSettingChoice* repeat_choice = settings.get_choice(R.repeat_setting_id);
  const DirectPrintSettingChoice* drop_choice = settings.get_choice(R.comb_drop_setting_id);
  const DirectPrintSettingChoice* layout_choice = settings.get_choice(R.layout_setting_id);
  if (repeat_choice == nullptr || drop_choice == nullptr || layout_choice == nullptr)
    return std::string("Reusable nozzle diagnostic settings have no selected profile choices.");
  // Both choices must carry valid metadata even if the request overrides the repeat count. The
  // level range 1 to 3 leaves 0 for blank dots and fits the template's two bits per dot.
  std::int64_t choice_repeats = 0;
  if (!choice_metadata_integer(*repeat_choice, "repeat_count", 1, 10, choice_repeats) ||
      !choice_metadata_integer(*drop_choice, "semantic_level", 1, 3, c.semantic_level))
    return std::string("Reusable nozzle diagnostic choices lack exact semantic metadata.");
  // An override does not pass through the 1 to 10 range check above; it has to appear in the
  // profile's qualified list, as does the choice's own count.
  c.repeat_count = request.repeat_count ? *request.repeat_count : choice_repeats;
  if (std::find(R.qualified_repeat_counts.begin(), R.qualified_repeat_counts.end(), c.repeat_count) ==
      R.qualified_repeat_counts.end())
    return std::string("The selected reusable nozzle repeat count is not qualified by this profile.");
  const auto layout_text = layout_choice->metadata.texts.find("layout_id");
  if (layout_text == layout_choice->metadata.texts.end() || layout_text->second.empty())
    return std::string("Reusable nozzle diagnostic layout choice lacks profile metadata.");
  c.layout_id = layout_text->second;

  // Direction and eclosion mode come from choices fixed by the profile, not from the caller's
  // settings. Print speed is still read from the caller's settings below.
  DirectPrintSettingResolution fixed =
      resolve_setting_value(profile, {{"print_direction", R.print_direction_choice}, {"eclosion_mode", R.eclosion_mode_choice}});
  if (!fixed.values) return std::string(fixed.error);
  const DirectPrintSettingChoice* direction_choice = fixed.values->get_choice("print_direction");
  if (!wire_integer(settings.get_choice("print_speed"), "wire_value", c.speed_wire) ||
      !wire_integer(direction_choice, "wire_value", c.direction_wire) ||
      direction_choice == nullptr || !choice_metadata_integer(*direction_choice, "first_pass_direction", 0, 1, c.first_direction) ||
      !wire_integer(fixed.values->get_choice("eclosion_mode"), "wire_value", c.eclosion_wire))
    return std::string("Reusable nozzle diagnostic choices lack exact wire metadata.");
  // A missing flag is refused just like a true one: the choice must state explicitly that it does
  // not alternate.
  const auto alternating = direction_choice->metadata.flags.find("alternating");
  if (alternating == direction_choice->metadata.flags.end() || alternating->second)
    return std::string("Reusable nozzle diagnostic requires a profile-proven unidirectional choice.");
  return std::nullopt;
}

// The live channels with their descriptors: the profile's when they qualify every live channel,
// else descriptors made from the live graph.
struct LiveChannelMap {
  // Graph order is kept here; by_key holds indexes into this vector, so it must not be reordered
  // or shortened afterwards.
  std::vector<LiveChannel> live;
  std::map<Key, std::size_t> by_key;
  // Channel numbers per head, sorted ascending once map_live_channels has succeeded. The lane
  // assignment depends on that order.
  std::map<std::int32_t, std::vector<std::int32_t>> head_channels;
  std::map<Key, Descriptor> used;
  // True only when the profile's descriptors match the live graph one to one. It also decides
  // which mapper names plan_channels uses.
  bool qualified = false;
};

// Validates the live graph first, then tries the profile's descriptors as a whole. They are used
// for the entire graph or not at all; a single mismatch switches all channels to live descriptors.
std::optional<std::string> map_live_channels(const DirectPrintReusableNozzleDiagnostic& R,
                                             const LivePrintExpGraph& graph, std::int32_t cph,
                                             LiveChannelMap& m) {
  std::map<Key, const DirectPrintReusableNozzleChannel*> descriptors;
  for (const DirectPrintReusableNozzleChannel& c : R.channels)
    if (!descriptors.emplace(Key{c.physical_head, c.physical_channel}, &c).second)
      return std::string("Reusable nozzle safety descriptors duplicate a physical channel.");

  for (const PhysicalChannel& p : graph.physical_channels) {
    LiveChannel c{p.head_index, p.channel_number, p.slot, p.source_color, p.field_3_value, p.field_12_value, p.group_index};
    // The key is stored with the current size of m.live, which becomes the channel's index when it
    // is pushed below. Inserting also detects a repeated head and channel pair. Moving the push
    // ahead of this line would shift the indexes by one.
    if (c.head < 0 || c.channel < 0 || c.channel >= cph || c.nozzle_count <= 0 || !m.by_key.emplace(Key{c.head, c.channel}, m.live.size()).second)
      return std::string("The live PrintExp physical channel graph is invalid.");
    m.head_channels[c.head].push_back(c.channel);
    m.live.push_back(c);
  }
  // Each head must expose exactly the channels 0 to cph - 1. With cph 8, a head with seven
  // channels is refused, since the pairing of channels from both ends needs the full set.
  for (auto& [head, numbers] : m.head_channels) {
    std::sort(numbers.begin(), numbers.end());
    if (static_cast<std::int32_t>(numbers.size()) != cph) return std::string("A live PrintExp head does not expose every physical channel.");
    for (std::size_t i = 0; i < numbers.size(); ++i)
      if (numbers[i] != static_cast<std::int32_t>(i)) return std::string("A live PrintExp head channel sequence is not contiguous.");
  }

  // Profile qualification, else descriptors made from the m.live graph.
  m.qualified = descriptors.size() == m.live.size();
  // Equal counts plus a match for each live key mean that both key sets are the same. Nozzle
  // count, ink role and the three drop codes must agree too, so a profile that describes another
  // head setup is not applied.
  for (const auto& [key, index] : m.by_key) {
    if (!m.qualified) break;
    const LiveChannel& c = m.live[index];
    const auto d = descriptors.find(key);
    // An invalid selector clears the qualification here and is then refused by the fallback
    // branch, so it never yields a usable descriptor.
    const DropMapSplit split = split_drop_map_selector(c.selector);
    m.qualified = d != descriptors.end() && d->second->nozzle_count == c.nozzle_count &&
                d->second->ink_role == ink_channel_name(c.colour) && split.valid && d->second->drop_codes.small == split.small &&
                d->second->drop_codes.middle == split.middle && d->second->drop_codes.large == split.large;
  }
  if (m.qualified) {
    // Iterates over the profile's entries, which is enough because qualification has shown that
    // their keys equal the live keys.
    for (const auto& [key, d] : descriptors)
      m.used[key] = Descriptor{d->physical_channel_id, d->ink_role, d->first_nozzle, d->nozzle_count, d->reverse_nozzle_order,
                             d->normally_compensated_nozzles, d->hard_disabled_nozzles,
                             {0, d->drop_codes.small, d->drop_codes.middle, d->drop_codes.large}};
  } else {
    for (const LiveChannel& c : m.live) {
      const DropMapSplit split = split_drop_map_selector(c.selector);
      if (!split.valid) return std::string("A live PrintExp channel has an invalid physical drop-map selector.");
      // The generated id has the form head0-channel3, with both numbers starting at 0. A request
      // that selects a single channel must use this text when the profile does not qualify. No
      // nozzles are marked as compensated or disabled, since the graph supplies no such list.
      m.used[Key{c.head, c.channel}] = Descriptor{"head" + decimal(c.head) + "-channel" + decimal(c.channel),
                                                ink_channel_name(c.colour), 1, c.nozzle_count, false, {}, {},
                                                {0, split.small, split.middle, split.large}};
    }
  }
  if (m.used.size() < m.live.size()) return std::string("Reusable nozzle safety templates do not cover the live printer channel graph.");
  return std::nullopt;
}

// Material lanes of every live channel in the chosen layout, and the white groups in order.
std::optional<std::string> assign_material_lanes(const std::string& layout_id,
                                                 const LiveChannelMap& m, std::int32_t cph,
                                                 std::map<Key, std::int32_t>& lane_of,
                                                 std::vector<std::int32_t>& white_groups) {
  // Lanes are the side-by-side positions of the channels' patterns along X, numbered from 0
  // separately for each head. Other layout ids are refused before anything is assigned.
  if (layout_id != "head_order" && layout_id != "color_group")
    return std::string("Reusable nozzle layout is not implemented by the live PrintExp channel graph.");
  for (const auto& entry : m.head_channels) {
    const std::int32_t head = entry.first;
    const std::vector<std::int32_t>& numbers = entry.second;
    if (layout_id == "head_order") {
      // In head order, the lane is simply the channel number.
      for (std::int32_t n : numbers) lane_of[Key{head, n}] = n;
      continue;
    }
    // The live group index is used for colour grouping only if each group on this head has exactly
    // two channels. For example, 8 channels in 4 groups of 2 are paired; groups of 3 and 1 are
    // not, and the ink colour is used instead.
    std::map<std::int32_t, std::int32_t> group_count;
    for (std::int32_t n : numbers) ++group_count[m.live[m.by_key.at(Key{head, n})].group];
    bool paired = numbers.size() == 2 * group_count.size();
    for (const auto& [g, count] : group_count) paired = paired && count == 2;
    auto group_of = [&](std::int32_t n) {
      const LiveChannel& c = m.live[m.by_key.at(Key{head, n})];
      return paired ? c.group : c.colour;
    };
    std::map<std::int32_t, std::int32_t> first_at;  // group -> first channel number
    // emplace keeps the first entry and the numbers are ascending, so each group is stored with
    // its lowest channel number.
    for (std::int32_t n : numbers) first_at.emplace(group_of(n), n);
    std::vector<std::int32_t> order = numbers;
    // Places groups by their lowest channel and keeps channels ascending inside a group. With
    // channels 0 to 3 in groups 0, 1, 1, 0 the order becomes 0, 3, 1, 2, so channel 3 gets lane 1
    // and channel 1 gets lane 2.
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
      return std::pair(first_at.at(group_of(a)), a) < std::pair(first_at.at(group_of(b)), b);
    });
    for (std::size_t i = 0; i < order.size(); ++i) lane_of[Key{head, order[i]}] = static_cast<std::int32_t>(i);
  }
  // White groups are needed only for the profile's mapper. They are collected over all heads, and
  // there must be cph / 2 distinct ones, so 4 for 8 channels per head. The set yields them
  // ascending, and a group's position becomes its mapper index.
  if (m.qualified) {
    std::set<std::int32_t> groups;
    for (const LiveChannel& c : m.live)
      if (c.colour == 4 && c.group >= 0) groups.insert(c.group);
    if (static_cast<std::int32_t>(groups.size()) != cph / 2)
      return std::string("The profile-qualified reusable nozzle mapper has no complete white logical graph.");
    white_groups.assign(groups.begin(), groups.end());
  }
  return std::nullopt;
}

// The plan of every live channel, in graph order.
std::optional<std::string> plan_channels(const LivePrintExpGraph& graph, const LiveChannelMap& m,
                                         std::int64_t first_direction, std::int32_t cph,
                                         const std::map<Key, std::int32_t>& lane_of,
                                         const std::vector<std::int32_t>& white_groups,
                                         std::vector<ReusableNozzleChannelPlan>& plans) {
  // Direction 0 selects the right-hand values in the position lookups, so positions and motion
  // must be built from the same first direction.
  const bool right = first_direction == 0;
  for (const LiveChannel& c : m.live) {
    const auto d = m.used.find(Key{c.head, c.channel});
    const std::optional<double> x = channel_x_position(graph, right, c.head, c.channel);
    const std::optional<double> y = channel_y_position(graph, right, c.head, c.channel);
    const std::optional<double> reg = head_x_offset(graph, right, c.head);
    // Missing or non-finite positions stop the whole plan, even if the request later selects a
    // different channel.
    if (d == m.used.end() || d->second.nozzle_count != c.nozzle_count || !x || !y || !reg || !std::isfinite(*x) ||
        !std::isfinite(*y) || !std::isfinite(*reg))
      return std::string("A reusable nozzle channel has no complete live PrintExp registration.");
    // Counts channels inwards from both ends, so two mirrored channels share an index. With cph 8,
    // channels 0 and 7 give 0, and channels 3 and 4 give 3.
    const std::int32_t pair = std::min(c.channel, cph - 1 - c.channel);
    if (pair >= cph / 2) return std::string("A live printer channel is outside its physical channel-pair domain.");
    ReusableNozzleChannelPlan plan;
    if (m.qualified && c.colour > 4) return std::string("A profile-qualified channel has an unsupported ink role.");
    if (m.qualified && c.colour == 4) {
      // The mapper index is the rank among the sorted white groups, not the group number: groups
      // 2, 5, 6, 9 give indexes 0 to 3.
      const auto rank = std::find(white_groups.begin(), white_groups.end(), c.group);
      if (c.group < 0 || rank == white_groups.end())
        return std::string("A profile-qualified live white channel has no logical mapper rank.");
      plan.mapper = "white";
      plan.mapper_index = static_cast<std::int32_t>(rank - white_groups.begin());
    } else if (m.qualified) {
      plan.mapper = "process";
      // Reorders K, C, M, Y to C, M, Y, K: colour 0 becomes 3, while 1, 2 and 3 become 0, 1 and 2.
      plan.mapper_index = c.colour == 0 ? 3 : c.colour - 1;
    } else {
      plan.mapper = "live";
      plan.mapper_index = pair;
    }
    // The lower and upper halves of a head get opposite parities. With cph 8, the mirrored
    // channels 1 and 6 share a pair index but get {1, 0} and {0, 1}, which keeps them distinct.
    plan.routed_parity = c.channel < cph / 2 ? std::array<std::int32_t, 2>{1, 0} : std::array<std::int32_t, 2>{0, 1};
    plan.logical_index = c.logical_index;
    // at cannot miss here, because the lanes were assigned from the same live channels.
    plan.lane = lane_of.at(Key{c.head, c.channel});
    plan.physical_head = c.head;
    plan.physical_channel = c.channel;
    plan.ink_name = ink_channel_name(c.colour);
    // The label counts channels from 1, so a K channel with number 0 reads K1.
    plan.lane_label = plan.ink_name + decimal(c.channel + 1);
    plan.physical_channel_id = d->second.id;
    plan.first_nozzle = d->second.first_nozzle;
    plan.nozzle_count = c.nozzle_count;
    plan.reverse = d->second.reverse;
    plan.x_position = *x;
    plan.y_position = *y;
    plan.head_registration = *reg;
    plan.live_value = graph.head_tilt_angle_deg;
    plan.normally_compensated_nozzles = d->second.compensated;
    plan.hard_disabled_nozzles = d->second.disabled;
    plan.drop_codes = d->second.drop_codes;
    plans.push_back(std::move(plan));
  }
  return std::nullopt;
}

// The comb and the control bars, in millimetres along X and then in dots, and the template
// plane: nozzle row r fires dash (r mod modulus), then the three bars across every row.
std::optional<std::string> draw_template(const DirectPrintNozzleChannelTemplate& T,
                                         std::int32_t x_dpi, double t,
                                         std::int64_t semantic_level, std::int32_t nozzles,
                                         ReusableNozzleDiagnostic& out, double& template_end_mm,
                                         std::uint32_t& width) {
  // Converts the dash from dots to millimetres, then applies the fit scale. A 20-dot dash at scale
  // 0.5 covers about 10 dots. The position is kept in millimetres and each edge is rounded on its
  // own, so rounding errors do not add up along the comb.
  const double dash_mm = static_cast<double>(T.comb_dash_length_dots) * 25.4 / x_dpi * t;
  double at = 0.0, dash_end = 0.0;
  for (std::int32_t g = 0; g < T.nozzle_group_modulus; ++g) {
    std::uint32_t b = 0, e = 0;
    if (!mm_to_dots(x_dpi, at, b)) return std::string("Reusable nozzle comb start cannot be quantized.");
    dash_end = at + dash_mm;
    // A small scale can round both edges to the same dot; such a dash would print nothing, so the
    // template is refused.
    if (!mm_to_dots(x_dpi, dash_end, e) || b >= e) return std::string("Reusable nozzle comb dash quantizes to an empty interval.");
    out.comb_intervals.push_back({b, e});
    at = dash_end + t * T.comb_group_gap_mm;
  }
  // Starts again from the end of the last dash, because at already includes a group gap that must
  // not be added to this one.
  at = dash_end + t * T.comb_to_level_gap_mm;
  template_end_mm = at;
  for (std::size_t i = 0; i < 3; ++i) {
    std::uint32_t b = 0, e = 0;
    if (!mm_to_dots(x_dpi, at, b)) return std::string("Reusable nozzle control-bar start cannot be quantized.");
    // The template ends at the last bar's end; the gap added after that bar only moves at and does
    // not widen the template.
    template_end_mm = at + t * T.level_bar_length_mm;
    if (!mm_to_dots(x_dpi, template_end_mm, e) || b >= e) return std::string("Reusable nozzle control bar quantizes to an empty interval.");
    out.control_bars[i] = {b, e};
    at = template_end_mm + t * T.level_bar_gap_mm;
  }
  // Rounds the same millimetre value as the last bar's end, so the width equals that bar's end dot
  // and the bar fits the row exactly.
  if (!mm_to_dots(x_dpi, template_end_mm, width) || width == 0) return std::string("Reusable nozzle template width cannot be quantized.");

  const std::size_t rows = static_cast<std::size_t>(nozzles);
  // One byte per dot, stored row by row and cleared to 0, so whatever is not drawn stays blank.
  out.template_plane.assign(rows * width, 0);
  for (std::size_t r = 0; r < rows; ++r) {
    std::uint8_t* row = out.template_plane.data() + r * width;
    std::size_t covered = 0;
    for (std::size_t g = 0; g < out.comb_intervals.size(); ++g) {
      // With a modulus of 8, row 10 fires dash 2. Neighbouring nozzles thus print in different
      // columns and a missing one can be told apart.
      if (g != r % static_cast<std::size_t>(T.nozzle_group_modulus)) continue;
      const DotInterval& iv = out.comb_intervals[g];
      // A dash beyond the row is skipped instead of written out of range. The row then has no dash
      // and is refused by the count check below.
      if (iv.end > static_cast<std::int64_t>(width)) continue;
      std::fill(row + iv.begin, row + iv.end, static_cast<std::uint8_t>(semantic_level));
      ++covered;
    }
    if (covered != 1) return std::string("Reusable nozzle comb does not contain every physical nozzle exactly once.");
    for (std::size_t i = 0; i < 3; ++i)
      std::fill(row + out.control_bars[i].begin, row + out.control_bars[i].end, static_cast<std::uint8_t>(i + 1));
  }
  for (std::uint8_t v : out.template_plane) {
    if (v > 3) return std::string("Reusable nozzle template escaped the semantic 2-bpp domain.");
    if (v > 0) ++out.level_dot_counts[v - 1];
  }
  return std::nullopt;
}

// Material-lane origins of the selected channels (in logical order) and the source width.
std::optional<std::string> place_lanes(const DirectPrintReusableNozzleDiagnostic& R, std::int32_t x_dpi,
                                       double t, double template_end_mm, std::uint32_t width,
                                       std::vector<ReusableNozzleChannelPlan>& selected,
                                       std::uint32_t& source_dots) {
  const DirectPrintNozzleChannelTemplate& T = R.channel_template;
  // Must run before the raster request is built, because the mapper's results are matched to the
  // channels by position.
  std::stable_sort(selected.begin(), selected.end(),
                   [](const ReusableNozzleChannelPlan& a, const ReusableNozzleChannelPlan& b) { return a.logical_index < b.logical_index; });
  std::set<Key> lanes;
  double right_edge = R.safe_media_start_mm;
  for (ReusableNozzleChannelPlan& p : selected) {
    // A lane may repeat on different heads but not within one head, where two patterns would share
    // the same place.
    if (p.lane < 0 || !lanes.insert(Key{p.physical_head, p.lane}).second)
      return std::string("Reusable nozzle material lanes are incomplete or duplicated within one physical head.");
    // Lane pitch is the template width plus the scaled channel gap. With width 10, gap 2, lane 3,
    // guard 5, safe start 4 and scale 1, the origin is 12 * 3 + 5 + 4 = 45 mm. The safe start is
    // not scaled. The lane number is kept when only one channel is selected, so that channel
    // prints where it would in the full pattern.
    const double origin = (template_end_mm + t * T.next_channel_gap_mm) * p.lane + t * R.source_guard_before_mm + R.safe_media_start_mm;
    if (!std::isfinite(origin) || origin < R.safe_media_start_mm)
      return std::string("Reusable nozzle material-lane placement lies outside the safe-media start.");
    std::uint32_t dots = 0;
    if (!mm_to_dots(x_dpi, origin, dots)) return std::string("Reusable nozzle lane origin cannot be quantized.");
    p.lane_origin_dots = dots;
    p.lane_end_dots = static_cast<std::int64_t>(dots) + width;
    right_edge = std::max(right_edge, origin + template_end_mm);
  }
  const double source_mm = right_edge + t * R.source_guard_after_mm;
  // Written as a negated comparison so that a width that is not a number is refused as well.
  if (!(source_mm <= R.safe_media_end_mm)) return std::string("Reusable nozzle diagnostic is wider than its qualified source-layout domain.");
  if (!mm_to_dots(x_dpi, source_mm, source_dots) || source_dots == 0)
    return std::string("Reusable nozzle source width cannot be quantized.");
  return std::nullopt;
}

// The request that maps the template onto the pass raster.
ReusableNozzleRequest pass_raster_request(std::int64_t first_direction, std::uint32_t source_dots,
                                          std::uint32_t width, std::int32_t nozzles,
                                          bool qualified, const ReusableNozzleDiagnostic& out,
                                          const std::vector<ReusableNozzleChannelPlan>& selected) {
  // Lanes are added in the order of the selected channels, and build_once relies on this when it
  // copies the row offsets back.
  ReusableNozzleRequest q;
  q.direction = static_cast<std::uint32_t>(first_direction);
  q.output_width_px = source_dots;
  q.template_width_px = width;
  q.template_rows = nozzles;
  // Profile-qualified channels use the normal mapper; the live mapper names come with false here.
  q.use_normal_mapper = qualified;
  q.verify_service_nozzles = true;
  q.template_values = out.template_plane;
  for (const ReusableNozzleChannelPlan& p : selected) {
    ReusableNozzleLane lane;
    lane.head = p.physical_head;
    lane.channel = p.physical_channel;
    lane.name = p.mapper;
    lane.lane_index = static_cast<std::uint32_t>(p.mapper_index);
    lane.member = p.routed_parity;
    lane.x_offset = p.lane_origin_dots;
    lane.band_start = p.first_nozzle;
    lane.rows = p.nozzle_count;
    lane.reversed = p.reverse;
    // Only the hard-disabled nozzles are passed on as safety rows; the normally compensated ones
    // are just reported in the channel plan.
    for (std::int32_t n : p.hard_disabled_nozzles) lane.hard_safety_rows.push_back(static_cast<std::uint32_t>(n));
    lane.drop_codes = p.drop_codes;
    q.lanes.push_back(std::move(lane));
  }
  return q;
}

// Identity of the validated template.
std::string template_identity(const DirectPrintNozzleChannelTemplate& T, std::int32_t nozzles,
                              std::uint32_t width, std::int64_t semantic_level,
                              const ReusableNozzleDiagnostic& out) {
  // The zero bytes keep neighbouring fields apart, so 12 followed by 3 does not give the same text
  // as 1 followed by 23. Fields, order and separators all feed the hash, so changing one changes
  // the identity of existing templates. Repeat count, layout and lane positions are not part of
  // it.
  std::string text = T.version;
  text += '\0';
  text += decimal(nozzles);
  text += '\0';
  text += decimal(width);
  text += '\0';
  text += decimal(semantic_level);
  text += '\0';
  for (const DotInterval& iv : out.comb_intervals) text += decimal(iv.begin) + ":" + decimal(iv.end) + ";";
  for (const DotInterval& iv : out.control_bars) text += decimal(iv.begin) + ":" + decimal(iv.end) + ";";
  text.append(out.template_plane.begin(), out.template_plane.end());
  return ryn::sha256_hex(text);
}

// One attempt at the request's scale (absent: 1); `miss` is set when only the X zone failed.
ReusableNozzleDiagnosticResult build_once(const DirectPrintProfile& profile, const DirectPrintSettingValues& settings,
                                          const LivePrintExpGraph& graph, const ReusableNozzleDiagnosticRequest& request,
                                          std::optional<ZoneMiss>& miss) {
  const DirectPrintReusableNozzleDiagnostic& R = profile.nozzle_check.reusable_diagnostic;
  const DirectPrintNozzleChannelTemplate& T = R.channel_template;
  DiagnosticChoices c;
  if (std::optional<std::string> error = resolve_diagnostic_choices(profile, settings, request, c))
    return refuse(std::move(*error));
  const std::int64_t repeat_count = c.repeat_count, semantic_level = c.semantic_level;
  const std::int64_t first_direction = c.first_direction;
  const std::string& layout_id = c.layout_id;

  // The live graph.
  const std::int32_t x_dpi = graph.resolution_family_x_dpi, y_dpi = graph.resolution_family_y_dpi;
  const std::int32_t fire_dpi = graph.internal_x_dpi, cph = graph.channels_per_head;
  // These checks protect later divisions by the dpi values, including those in the retry loop. An
  // even channel count is needed because channels are split into halves and mirrored pairs.
  if (x_dpi <= 0 || fire_dpi <= 0 || y_dpi <= 0 || graph.layout_algorithm != profile.live_print_geometry.algorithm || cph <= 0 ||
      cph % 2 != 0 || graph.physical_channels.empty())
    return refuse("Reusable nozzle diagnostic has no complete live PrintExp channel geometry.");
  LiveChannelMap m;
  if (std::optional<std::string> error = map_live_channels(R, graph, cph, m))
    return refuse(std::move(*error));
  std::map<Key, std::int32_t> lane_of;
  std::vector<std::int32_t> white_groups;
  if (std::optional<std::string> error = assign_material_lanes(layout_id, m, cph, lane_of, white_groups))
    return refuse(std::move(*error));
  std::vector<ReusableNozzleChannelPlan> plans;
  if (std::optional<std::string> error =
          plan_channels(graph, m, first_direction, cph, lane_of, white_groups, plans))
    return refuse(std::move(*error));

  // Selection.
  std::vector<ReusableNozzleChannelPlan> selected;
  // Selection comes after planning, so a request for one channel is still refused if another
  // channel of the graph is invalid. Without a requested id, the whole map is selected.
  for (const ReusableNozzleChannelPlan& p : plans)
    if (!request.physical_channel_id || p.physical_channel_id == *request.physical_channel_id) selected.push_back(p);
  if (selected.empty()) return refuse("The selected reusable nozzle physical channel is outside the live printer map.");
  const std::int32_t nozzles = selected.front().nozzle_count;
  // The selected channels share one template plane, whose row count is the nozzle count, so the
  // counts have to agree.
  for (const ReusableNozzleChannelPlan& p : selected)
    if (p.nozzle_count != nozzles) return refuse("The live reusable nozzle channels do not share one physical nozzle geometry.");
  if (nozzles <= 0) return refuse("Reusable nozzle diagnostic has no service-testable nozzles.");

  // The scale can only shrink the pattern. It affects the dashes, bars, gaps and guards along X,
  // while nozzle rows and the safe-media start keep their size.
  const double t = request.x_fit_scale.value_or(1.0);
  if (!std::isfinite(t) || t <= 0.0 || t > 1.0) return refuse("Reusable nozzle diagnostic has an invalid live X-fit scale.");

  ReusableNozzleDiagnostic out;
  double template_end_mm = 0.0;
  std::uint32_t width = 0;
  if (std::optional<std::string> error =
          draw_template(T, x_dpi, t, semantic_level, nozzles, out, template_end_mm, width))
    return refuse(std::move(*error));
  std::uint32_t source_dots = 0;
  if (std::optional<std::string> error =
          place_lanes(R, x_dpi, t, template_end_mm, width, selected, source_dots))
    return refuse(std::move(*error));
  const ReusableNozzleRequest q = pass_raster_request(first_direction, source_dots, width, nozzles,
                                                      m.qualified, out, selected);
  ReusableNozzleRaster mapped = map_reusable_nozzle_raster(profile, q, graph);
  if (!mapped.error.empty() || mapped.payload.empty())
    return refuse(mapped.error.empty() ? "Reusable nozzle raster mapping produced no pass." : mapped.error);
  // Offset i belongs to lane i of the request, which was built from selected channel i.
  for (std::size_t i = 0; i < selected.size() && i < mapped.lane_row_offsets.size(); ++i)
    selected[i].mapper_lane_value = mapped.lane_row_offsets[i];

  // Motion.
  out.source_width_mm = static_cast<double>(source_dots) * 25.4 / x_dpi;
  // A profile without a required Y resolution reports height 0 instead of dividing by zero.
  out.height_mm = profile.ready_file.required_y_dpi == 0 ? 0.0 : nozzles * 25.4 / profile.ready_file.required_y_dpi;
  // Margin and motion are planned from the width rounded to dots, so they fit the raster that is
  // really printed.
  ConfigResult<std::int64_t> margin = plan_job_start_x_margin(profile, settings, graph, out.source_width_mm);
  if (!margin.ok()) return refuse(margin.error);
  ConfigResult<PassMotion> motion = plan_pass_info_motion(profile, settings, graph, out.source_width_mm,
                                                          static_cast<std::uint32_t>(mapped.columns),
                                                          static_cast<std::int32_t>(first_direction));
  if (!motion.ok()) return refuse(motion.error);
  if (std::optional<std::string> outside = check_printable_x_zone(graph, *motion.value)) {
    // Takes the larger of both ends, since either may be the farther one, and divides by the motor
    // ratio to get millimetres.
    const double end = std::max(static_cast<double>(motion.value->left_pos), static_cast<double>(motion.value->right_pos)) /
                       graph.x_motor_ratio;
    // Setting miss is what tells the caller that a smaller scale may help; the other refusals
    // leave it empty.
    miss = ZoneMiss{end, out.source_width_mm, *outside};
    return refuse(*outside);
  }

  out.repeat_count = static_cast<std::int32_t>(repeat_count);
  out.layout_id = layout_id;
  out.row_bytes = static_cast<std::uint32_t>(mapped.columns);
  out.payload_bytes = static_cast<std::uint32_t>(mapped.payload.size());
  out.pass_raster = std::move(mapped.payload);
  out.direction = static_cast<std::int32_t>(first_direction);
  out.print_speed_wire = c.speed_wire;
  out.print_direction_wire = c.direction_wire;
  out.eclosion_mode_wire = c.eclosion_wire;
  out.fire_dpi = static_cast<std::uint32_t>(fire_dpi);
  out.fire_start = motion.value->fire_start;
  out.left_pos = motion.value->left_pos;
  out.right_pos = motion.value->right_pos;
  out.job_start_x_margin = *margin.value;
  out.total_feed_mm = 0.0;
  // Repeats print over the same place: three repeats need two steps, both 0 mm, which agrees with
  // the total feed of 0.
  out.y_steps_mm.assign(static_cast<std::size_t>(repeat_count - 1), 0.0);
  out.reserved_motion_mm = {0.0, 0.0};
  out.semantic_level = static_cast<std::int32_t>(semantic_level);
  out.template_width_dots = width;
  out.template_version = T.version;
  out.qualification_stage = R.qualification_stage;
  out.file_name = R.file_name;
  // Has to run while out still holds the intervals and the template plane, so before out is moved
  // into the result.
  out.template_sha256 = template_identity(T, nozzles, width, semantic_level, out);
  if (out.template_sha256.empty()) return refuse("Reusable nozzle template identity could not be computed.");
  out.channels = std::move(selected);

  ReusableNozzleDiagnosticResult result;
  result.diagnostic = std::move(out);
  return result;
}

}  // namespace

// Metadata numbers are stored as floating point, so 2.0 is accepted for 2 while 2.5, infinities
// and values outside min to max are not. On failure out keeps its old value.
bool choice_metadata_integer(const DirectPrintSettingChoice& choice, const std::string& key, std::int64_t min, std::int64_t max,
                             std::int64_t& out) {
  const auto it = choice.metadata.numbers.find(key);
  if (it == choice.metadata.numbers.end()) return false;
  const double v = it->second;
  if (!std::isfinite(v) || v != std::trunc(v) || v < static_cast<double>(min) || v > static_cast<double>(max)) return false;
  out = static_cast<std::int64_t>(v);
  return true;
}

// Rounds to the nearest dot: 1 mm at 600 dpi is 23.6 and gives 24. Negative, non-finite or too
// large values for 32 bits return false and leave out alone. A tiny length succeeds with 0, so
// callers that need a real width check for that themselves.
bool mm_to_dots(double dpi, double mm, std::uint32_t& out) {
  if (!std::isfinite(mm) || mm < 0.0) return false;
  const double dots = std::round(mm * dpi / 25.4);
  if (!std::isfinite(dots) || dots < 0.0 || dots > 4294967295.0) return false;
  out = static_cast<std::uint32_t>(dots);
  return true;
}

// These names are also compared with the ink roles of the profile, so changing one would make
// matching profiles fail to qualify. Indexes outside 0 to 4 get a generated name, such as INK5.
std::string ink_channel_name(std::int32_t colour_index) {
  static const char* const names[] = {"K", "C", "M", "Y", "W"};
  if (colour_index >= 0 && colour_index <= 4) return names[colour_index];
  return "INK" + std::to_string(colour_index);
}

// The selector packs three 2-bit codes, lowest bits first. For example, 57 splits into small 1,
// middle 2 and large 3, since 1 + 2 * 4 + 3 * 16 = 57. Callers must check valid before using the
// codes.
DropMapSplit split_drop_map_selector(std::int64_t selector) {
  DropMapSplit s;
  if (selector < 0 || selector > 63) return s;
  s.small = static_cast<std::uint8_t>(selector & 3);
  s.middle = static_cast<std::uint8_t>((selector >> 2) & 3);
  s.large = static_cast<std::uint8_t>((selector >> 4) & 3);
  s.valid = true;
  return s;
}

ReusableNozzleDiagnosticResult build_reusable_nozzle_diagnostic(const DirectPrintProfile& profile,
                                                                const DirectPrintSettingValues& settings,
                                                                const LivePrintExpGraph& graph,
                                                                const ReusableNozzleDiagnosticRequest& first_request) {
  // Each attempt that leaves the printable X zone is rebuilt at a strictly smaller scale: by the
  // secant of the last two attempts when there are two, else by the whole scalable width.
  ReusableNozzleDiagnosticRequest request = first_request;
  // Ends because the scale falls on each round, until the pattern fits, another check refuses it
  // or no positive scale is left.
  for (;;) {
    std::optional<ZoneMiss> miss;
    ReusableNozzleDiagnosticResult result = build_once(profile, settings, graph, request, miss);
    // Returns both a finished diagnostic and any refusal that a smaller scale is not expected to
    // cure.
    if (!miss) return result;
    const DirectPrintReusableNozzleDiagnostic& R = profile.nozzle_check.reusable_diagnostic;
    const double t = request.x_fit_scale.value_or(1.0);
    const double E = miss->carriage_end_mm;
    const double limit = graph.x_run_length_limit_mm;
    // One firing dot in millimetres, kept as a margin below the run length limit.
    const double D = 25.4 / graph.internal_x_dpi;
    // The scalable width: the source width of this attempt less the fixed safe-media start.
    const double W = miss->source_width_mm - R.safe_media_start_mm;
    double c = std::numeric_limits<double>::quiet_NaN();
    // Two attempts at practically the same scale would make the slope's divisor vanish, so they
    // are not used for the secant.
    if (request.previous_x_fit_scale && request.previous_carriage_end_mm &&
        std::fabs(t - *request.previous_x_fit_scale) > std::ldexp(1.0, -52)) {
      // Treats the carriage end as a straight line in the scale. If scale 1.0 ended at 540 mm and
      // 0.9 at 510 mm, the slope is 300; for a limit of 480 and a margin of 0.05 the next scale is
      // (479.95 - 240) / 300, about 0.80. A slope that is not positive is ignored.
      const double k = (E - *request.previous_carriage_end_mm) / (t - *request.previous_x_fit_scale);
      if (std::isfinite(k) && k > 0.0) c = (limit - D - (E - t * k)) / k;
    }
    // Without a usable secant, the part E - W is taken as fixed and the rest as proportional to
    // the scale. With E 540, W 300, scale 1, limit 480 and margin 0.05, this gives 239.95 / 300,
    // again about 0.80.
    if (!std::isfinite(c) || c <= 0.0 || c >= t) c = (limit - (E - W) - D) * t / W;
    // Forces the scalable width down by at least one dot. With 0.1 mm dots, W 200 and scale 0.8,
    // the next scale is at most 0.7996. Smaller steps could round to the same layout and repeat
    // the miss.
    const double next = std::min(c, t - 25.4 / (graph.resolution_family_x_dpi * W) * t);
    // When no smaller positive scale remains, the caller gets the zone message of the last
    // attempt.
    if (!std::isfinite(next) || next <= 0.0 || !(next < t)) return refuse(miss->text);
    // Uses the scale and carriage end of the attempt just made, so the next round can form a
    // secant with them.
    request.previous_x_fit_scale = t;
    request.previous_carriage_end_mm = E;
    request.x_fit_scale = next;
  }
}

}  // namespace ryn::direct_print
