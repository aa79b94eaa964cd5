/*
 * Builds the nozzle-check description from a profile's JSON: commands, start context, passes, wire
 * records and three nested diagnostic sections. parse_nozzle_check drives the work and hands each
 * nested section to a helper that fills its part of the result in place. Objects with a fixed set
 * of members have their keys checked before the members are read, because the reads go through
 * json::at. Single values are checked against their range as they are read, and the rules that tie
 * values together follow once those values are known. The first broken rule ends the parse.
 */
#include "directprint/profile/nozzle_check.h"

#include <algorithm>
#include <set>
#include <tuple>

#include <nlohmann/json.hpp>

#include "directprint/profile/diagnostics.h"
#include "directprint/profile/profile_readers.h"

namespace ryn::direct_print {

using nlohmann::json;

namespace {

// Limits the value to the signed 32-bit range but returns 64 bits, so no narrowing cast is needed.
// 2147483648 is refused even though the return type could hold it.
std::int64_t read_i64_in_i32(const json& object, const std::string& base, std::string_view key) {
  return read_bounded_integer(object.at(key), member_path(base, key), INT32_MIN, INT32_MAX);
}

// Empty text is refused unless the caller passes allow_empty, which is done for the file_name of
// custom_diagnostic and that of job_start_context.
std::string text(const json& object, const std::string& base, std::string_view key, bool allow_empty = false) {
  return read_string(object.at(key), member_path(base, key), allow_empty);
}

// The caller's message covers a wrong type or length; an entry outside 0 to 65535 is reported at
// its own element path instead. The key must already be known to exist, since at() is used without
// a test.
std::array<std::int32_t, 2> read_selector_pair(const json& object, const std::string& base, std::string_view key,
                                               const char* message) {
  const std::string path = member_path(base, key);
  const json& value = object.at(key);
  if (!value.is_array() || value.size() != 2) raise_profile_error(path, message);
  return {static_cast<std::int32_t>(read_bounded_integer(value[0], element_path(path, 0), 0, 65535)),
          static_cast<std::int32_t>(read_bounded_integer(value[1], element_path(path, 1), 0, 65535))};
}

// Appends to the interval and channel lists without clearing them, so out has to be a fresh
// struct.
void read_native_raster(const json& section, const std::string& n, DirectPrintNativeNozzleRaster& out) {
  const std::string r = n + ".native_raster";
  const json& v = read_required_object(section, "native_raster", n);
  require_known_keys(v,
                     {"algorithm", "evidence_capture", "graph_title", "top_selectors", "graph_source_dpi",
                      "raster_plane_bytes", "semantic_level", "comb_group_modulus", "comb_group_stride_dots",
                      "comb_dash_length_dots", "label_graph_selectors", "control_intervals", "header", "channels"},
                     {}, r);
  out.algorithm = text(v, r, "algorithm");
  out.evidence_capture = text(v, r, "evidence_capture");
  out.graph_title = text(v, r, "graph_title");
  out.top_selectors = read_selector_pair(v, r, "top_selectors", "expected exactly two selector values");
  out.graph_source_dpi = read_i32_member(v, r, "graph_source_dpi", 1, 100000);
  out.raster_plane_bytes = read_i32_member(v, r, "raster_plane_bytes", 1, 1000000);
  // The range is enforced before the cast to eight bits, so 257 is refused and does not wrap to 1.
  out.semantic_level = static_cast<std::uint8_t>(read_i32_member(v, r, "semantic_level", 1, 3));
  out.comb_group_modulus = read_i32_member(v, r, "comb_group_modulus", 1, 1000000);
  out.comb_group_stride_dots = read_i32_member(v, r, "comb_group_stride_dots", 1, 1000000);
  out.comb_dash_length_dots = read_i32_member(v, r, "comb_dash_length_dots", 1, 1000000);
  out.label_graph_selectors =
      read_selector_pair(v, r, "label_graph_selectors", "expected exactly two graphic selector values");

  const std::string intervals_path = r + ".control_intervals";
  const json& intervals = v.at("control_intervals");
  if (!intervals.is_array() || intervals.empty()) raise_profile_error(intervals_path, "expected a non-empty interval array");
  for (std::size_t i = 0; i < intervals.size(); ++i) {
    const std::string e = element_path(intervals_path, i);
    require_known_keys(intervals[i], {"begin_dots", "end_dots"}, {}, e);
    DirectPrintNozzleInterval interval;
    interval.begin_dots = read_i32_member(intervals[i], e, "begin_dots", 0, 1000000);
    interval.end_dots = read_i32_member(intervals[i], e, "end_dots", 1, 1000000);
    // Each bound has its own range, and this test ties the two together. Begin 100 with end 101
    // passes, while 100 with 100 fails. As end stops at 1000000, the largest begin that can pass
    // is 999999. Intervals are judged one at a time and kept in file order.
    if (interval.begin_dots >= interval.end_dots) raise_profile_error(e, "interval must be non-empty");
    out.control_intervals.push_back(interval);
  }

  const std::string h = r + ".header";
  const json& header = read_required_object(v, "header", r);
  require_known_keys(header,
                     {"physical_channel_id", "font_family", "font_px", "max_width_dots", "max_height_dots", "y_dots",
                      "right_margin_dots", "mirror_x"},
                     {}, h);
  out.header.physical_channel_id = text(header, h, "physical_channel_id");
  out.header.font_family = text(header, h, "font_family");
  out.header.font_px = read_i32_member(header, h, "font_px", 5, 10000);
  out.header.max_width_dots = read_i32_member(header, h, "max_width_dots", 1, 1000000);
  out.header.max_height_dots = read_i32_member(header, h, "max_height_dots", 1, 1000000);
  out.header.y_dots = read_i32_member(header, h, "y_dots", 0, 1000000);
  out.header.right_margin_dots = read_i32_member(header, h, "right_margin_dots", 0, 1000000);
  out.header.mirror_x = read_bool(header.at("mirror_x"), h + ".mirror_x");

  const std::string channels_path = r + ".channels";
  const json& channels = v.at("channels");
  if (!channels.is_array() || channels.empty()) raise_profile_error(channels_path, "expected a non-empty channel array");
  // Channels keep their file order.
  for (std::size_t i = 0; i < channels.size(); ++i) {
    const std::string c = element_path(channels_path, i);
    const json& ch = channels[i];
    require_known_keys(ch,
                       {"physical_channel_id", "physical_head", "physical_channel", "graph_x_units",
                        "source_origin_dots", "reverse_comb_order"},
                       {"label", "label_x_dots", "label_y_dots"}, c);
    DirectPrintNativeNozzleChannel channel;
    channel.physical_channel_id = text(ch, c, "physical_channel_id");
    channel.physical_head = read_i32_member(ch, c, "physical_head", 0, 1024);
    channel.physical_channel = read_i32_member(ch, c, "physical_channel", 0, 1024);
    channel.graph_x_units = read_finite_number(ch.at("graph_x_units"), c + ".graph_x_units");
    // May be negative, unlike the label coordinates below.
    channel.source_origin_dots = read_i32_member(ch, c, "source_origin_dots", -1000000, 1000000);
    channel.reverse_comb_order = read_bool(ch.at("reverse_comb_order"), c + ".reverse_comb_order");
    // Text and both coordinates go together: either all three are present or none is. Presence is
    // taken from contains and not from the values, because 0 is a valid coordinate.
    const bool has_x = ch.contains("label_x_dots");
    const bool has_y = ch.contains("label_y_dots");
    if (ch.contains("label")) {
      channel.label = text(ch, c, "label");
      if (!has_x || !has_y) raise_profile_error(c, "label coordinates must be declared with label text");
      channel.label_x_dots = read_i32_member(ch, c, "label_x_dots", 0, 1000000);
      channel.label_y_dots = read_i32_member(ch, c, "label_y_dots", 0, 1000000);
    } else if (has_x || has_y) {
      // Reached when there is no text but at least one coordinate. A channel that declares none of
      // the three passes and keeps the struct's own label defaults.
      raise_profile_error(c, "label coordinates require label text");
    }
    out.channels.push_back(std::move(channel));
  }
}

// The two nozzle lists are read after the other members because their allowed range comes from
// first_nozzle and nozzle_count.
void read_custom(const json& section, const std::string& n, DirectPrintCustomNozzleDiagnostic& out) {
  const std::string c = n + ".custom_diagnostic";
  const json& v = read_required_object(section, "custom_diagnostic", n);
  require_known_keys(v,
                     {"evidence_contract", "evidence_commit", "qualification_stage", "mode_value", "repeat_count",
                      "process_color_index", "logical_channel", "physical_channel_id", "ink_role", "first_nozzle",
                      "nozzle_count", "normally_compensated_nozzles", "hard_disabled_nozzles", "source_width_dots",
                      "lane_origin_x_dots", "normal_dash_length_dots", "group_dash_length_dots",
                      "edge_dash_length_dots", "group_size", "lane_gap_dots", "small_drop_code", "print_speed_choice",
                      "print_direction_choice", "eclosion_mode_choice", "file_name"},
                     {}, c);
  out.evidence_contract = text(v, c, "evidence_contract");
  out.evidence_commit = text(v, c, "evidence_commit");
  out.qualification_stage = text(v, c, "qualification_stage");
  out.mode_value = text(v, c, "mode_value");
  // Lowest and highest are both 2, so the member has to be present and no other count is accepted.
  out.repeat_count = read_i32_member(v, c, "repeat_count", 2, 2);
  out.process_color_index = read_i32_member(v, c, "process_color_index", 0, 3);
  out.logical_channel = text(v, c, "logical_channel");
  out.physical_channel_id = text(v, c, "physical_channel_id");
  out.ink_role = text(v, c, "ink_role");
  out.first_nozzle = read_i32_member(v, c, "first_nozzle", 0, 1000000);
  out.nozzle_count = read_i32_member(v, c, "nozzle_count", 1, 1000000);
  out.source_width_dots = read_i32_member(v, c, "source_width_dots", 1, 1000000);
  out.lane_origin_x_dots = read_i32_member(v, c, "lane_origin_x_dots", 0, 1000000);
  out.normal_dash_length_dots = read_i32_member(v, c, "normal_dash_length_dots", 1, 1000000);
  out.group_dash_length_dots = read_i32_member(v, c, "group_dash_length_dots", 1, 1000000);
  out.edge_dash_length_dots = read_i32_member(v, c, "edge_dash_length_dots", 1, 1000000);
  out.group_size = read_i32_member(v, c, "group_size", 1, 1000000);
  out.lane_gap_dots = read_i32_member(v, c, "lane_gap_dots", 0, 1000000);
  out.small_drop_code = static_cast<std::uint8_t>(read_i32_member(v, c, "small_drop_code", 1, 3));
  out.print_speed_choice = text(v, c, "print_speed_choice");
  out.print_direction_choice = text(v, c, "print_direction_choice");
  out.eclosion_mode_choice = text(v, c, "eclosion_mode_choice");
  // May be empty here, whereas the file name of the reusable diagnostic may not.
  out.file_name = text(v, c, "file_name", true);
  // The last nozzle counts as part of the range: first 10 with count 5 gives 14. Both inputs are
  // capped at 1000000, so the result is at most 1999999 and fits 32 bits. The count is at least 1,
  // so last cannot fall below first.
  const std::int32_t last = out.first_nozzle + out.nozzle_count - 1;
  out.normally_compensated_nozzles = read_nozzle_set(v, c, "normally_compensated_nozzles", out.first_nozzle, last);
  out.hard_disabled_nozzles = read_nozzle_set(v, c, "hard_disabled_nozzles", out.first_nozzle, last);
  // Space left of the edge marker. With width 1000 and edge dash 100, usable is 900; a lane origin
  // of 50 leaves 850, so any gap up to 850 passes. An edge dash wider than the source makes usable
  // negative, and the first comparison then fails because the origin is at least 0.
  const std::int64_t usable = static_cast<std::int64_t>(out.source_width_dots) - out.edge_dash_length_dots;
  if (usable < out.lane_origin_x_dots || usable - out.lane_origin_x_dots < out.lane_gap_dots) {
    raise_profile_error(c, "edge marker and lane gap exceed the declared safe source width");
  }
}

using LaneKey = std::tuple<std::string, std::int32_t, std::int32_t>;  // layout, head, material lane

// Reads one channel and checks it against those accepted before it. As earlier holds the preceding
// channels in file order, each pair is compared once, when the later of the two is read. Rules
// that need the complete list, such as numbering without gaps, are left to read_reusable.
DirectPrintReusableNozzleChannel read_reusable_channel(const json& ch, const std::string& w,
                                                       const std::vector<DirectPrintReusableNozzleChannel>& earlier) {
  require_known_keys(ch,
                     {"lane_order", "material_lanes", "physical_head", "physical_channel", "logical_channel",
                      "physical_channel_id", "ink_role", "mapper", "mapper_index", "routed_parity_by_direction",
                      "first_nozzle", "nozzle_count", "reverse_nozzle_order", "normally_compensated_nozzles",
                      "hard_disabled_nozzles", "drop_codes", "head_y_origin_mm", "head_angle_degrees"},
                     {}, w);
  DirectPrintReusableNozzleChannel channel;
  channel.lane_order = read_i32_member(ch, w, "lane_order", 0, 63);
  const std::string lanes_path = w + ".material_lanes";
  const json& lanes = read_required_object(ch, "material_lanes", w);
  if (lanes.empty()) raise_profile_error(lanes_path, "expected at least one named layout");
  // The keys are layout names chosen by the profile, so there is no fixed key list to check them
  // against. Each must be non-empty and maps to a lane from 0 to 63.
  for (const auto& member : lanes.items()) {
    if (member.key().empty()) raise_profile_error(lanes_path, "layout IDs must not be empty");
    channel.material_lanes.emplace(member.key(), static_cast<std::int32_t>(read_bounded_integer(
                                                     member.value(), member_path(lanes_path, member.key()), 0, 63)));
  }
  // Comparing with the first channel is enough, since every channel accepted after it has already
  // matched its names. Lane numbers may differ; the names may not. The lookups by layout in
  // read_reusable rely on this.
  if (!earlier.empty()) {
    const auto& first = earlier.front().material_lanes;
    // Sizes are compared first because std::equal with three iterators would run past the end of a
    // shorter second range. The pairwise walk also needs both containers to iterate in the same
    // key order.
    const bool same = first.size() == channel.material_lanes.size() &&
                      std::equal(first.begin(), first.end(), channel.material_lanes.begin(),
                                 [](const auto& a, const auto& b) { return a.first == b.first; });
    if (!same) raise_profile_error(lanes_path, "all physical channels must declare the same layout IDs");
  }
  channel.physical_head = read_i32_member(ch, w, "physical_head", 0, 63);
  channel.physical_channel = read_i32_member(ch, w, "physical_channel", 0, 63);
  channel.logical_channel = text(ch, w, "logical_channel");
  channel.physical_channel_id = text(ch, w, "physical_channel_id");
  channel.ink_role = text(ch, w, "ink_role");
  channel.mapper = text(ch, w, "mapper");
  if (channel.mapper != "process" && channel.mapper != "white") raise_profile_error(w + ".mapper", "expected process or white");
  channel.mapper_index = read_i32_member(ch, w, "mapper_index", 0, 3);
  // One entry per direction, each 0 or 1.
  channel.routed_parity_by_direction = read_i32_pair(ch.at("routed_parity_by_direction"), w + ".routed_parity_by_direction", 0, 1);
  channel.first_nozzle = read_i32_member(ch, w, "first_nozzle", 0, 1000000);
  channel.nozzle_count = read_i32_member(ch, w, "nozzle_count", 1, 1000000);
  channel.reverse_nozzle_order = read_bool(ch.at("reverse_nozzle_order"), w + ".reverse_nozzle_order");
  // Inclusive end of the channel's nozzles. The caps of 1000000 on both inputs keep the sum inside
  // 32 bits, and a count of at least 1 keeps last at or above first.
  const std::int32_t last = channel.first_nozzle + channel.nozzle_count - 1;
  channel.normally_compensated_nozzles = read_nozzle_set(ch, w, "normally_compensated_nozzles", channel.first_nozzle, last);
  channel.hard_disabled_nozzles = read_nozzle_set(ch, w, "hard_disabled_nozzles", channel.first_nozzle, last);
  // Both lists are already limited to this channel's nozzles and free of duplicates, so what
  // remains is to keep them from overlapping. Either list may be empty.
  for (const std::int32_t nozzle : channel.hard_disabled_nozzles) {
    if (std::ranges::find(channel.normally_compensated_nozzles, nozzle) != channel.normally_compensated_nozzles.end()) {
      raise_profile_error(w, "a nozzle cannot be both normally compensated and hard disabled");
    }
  }
  const std::string d = w + ".drop_codes";
  const json& codes = read_required_object(ch, "drop_codes", w);
  require_known_keys(codes, {"small", "middle", "large"}, {}, d);
  channel.drop_codes.small = static_cast<std::uint8_t>(read_i32_member(codes, d, "small", 1, 3));
  channel.drop_codes.middle = static_cast<std::uint8_t>(read_i32_member(codes, d, "middle", 1, 3));
  channel.drop_codes.large = static_cast<std::uint8_t>(read_i32_member(codes, d, "large", 1, 3));
  const DirectPrintNozzleDropCodes& dc = channel.drop_codes;
  // Three distinct codes drawn from 1 to 3 must use each value once, so the codes are always some
  // ordering of 1, 2 and 3. Small 1, middle 2, large 2 is refused.
  if (dc.small == dc.middle || dc.small == dc.large || dc.middle == dc.large) {
    raise_profile_error(d, "Small, Middle, and Large codes must be distinct");
  }
  channel.head_y_origin_mm = read_finite_number(ch.at("head_y_origin_mm"), w + ".head_y_origin_mm");
  channel.head_angle_degrees = read_finite_number(ch.at("head_angle_degrees"), w + ".head_angle_degrees");

  // Lane order and channel ID must be unique over all channels. A physical channel number may
  // repeat on another head, because it is compared together with the head.
  for (const DirectPrintReusableNozzleChannel& other : earlier) {
    bool clash = other.lane_order == channel.lane_order || other.physical_channel_id == channel.physical_channel_id ||
                 (other.physical_head == channel.physical_head && other.physical_channel == channel.physical_channel);
    // Material lanes compete within one head. Two channels of head 0 that both take lane 2 in the
    // same layout clash, while head 0 and head 1 may both use lane 2 there. A clash in one layout
    // is enough to refuse the channel.
    if (other.physical_head == channel.physical_head) {
      for (const auto& [layout, lane] : channel.material_lanes) {
        const auto it = other.material_lanes.find(layout);
        clash = clash || (it != other.material_lanes.end() && it->second == lane);
      }
    }
    // One message covers all the rules above, and the path is that of the later channel of the
    // pair.
    if (clash) {
      raise_profile_error(w, "lane order, material lane within a head, physical channel, and channel ID must be unique");
    }
  }
  return channel;
}

// Works in two stages: every channel is read and compared with its predecessors, then the
// numbering is checked over the full list, and finally the list is sorted. Like the other helpers
// it appends to lists in out, so out has to start empty; leftover channels would be taken for
// earlier ones.
void read_reusable(const json& section, const std::string& n, DirectPrintReusableNozzleDiagnostic& out) {
  const std::string u = n + ".reusable_diagnostic";
  const json& v = read_required_object(section, "reusable_diagnostic", n);
  require_known_keys(v,
                     {"evidence_contract", "evidence_commit", "qualification_stage", "mode_value", "repeat_setting_id",
                      "comb_drop_setting_id", "layout_setting_id", "qualified_repeat_counts", "channel_template",
                      "source_guard_before_mm", "source_guard_after_mm", "safe_media_start_mm", "safe_media_end_mm",
                      "parallel_y_tolerance_mm", "parallel_angle_tolerance_degrees", "print_direction_choice",
                      "eclosion_mode_choice", "file_name", "channels"},
                     {}, u);
  out.evidence_contract = text(v, u, "evidence_contract");
  out.evidence_commit = text(v, u, "evidence_commit");
  out.qualification_stage = text(v, u, "qualification_stage");
  out.mode_value = text(v, u, "mode_value");
  out.repeat_setting_id = text(v, u, "repeat_setting_id");
  out.comb_drop_setting_id = text(v, u, "comb_drop_setting_id");
  out.layout_setting_id = text(v, u, "layout_setting_id");

  const std::string counts_path = u + ".qualified_repeat_counts";
  const json& counts = v.at("qualified_repeat_counts");
  if (!counts.is_array() || counts.empty()) raise_profile_error(counts_path, "expected a non-empty array");
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const auto count = static_cast<std::int32_t>(read_bounded_integer(counts[i], element_path(counts_path, i), 1, 10));
    // The range check lets through any integer from 1 to 10, and this narrows it to four values.
    // An 11 is reported at its element path, while a 3 or a second 5 is reported at the path of
    // the whole array. The order in the file is kept.
    const bool qualified = count == 1 || count == 2 || count == 5 || count == 10;
    if (!qualified || std::ranges::find(out.qualified_repeat_counts, count) != out.qualified_repeat_counts.end()) {
      raise_profile_error(counts_path, "must contain unique values from 1, 2, 5, and 10");
    }
    out.qualified_repeat_counts.push_back(count);
  }

  const std::string t = u + ".channel_template";
  const json& tpl = read_required_object(v, "channel_template", u);
  require_known_keys(tpl,
                     {"version", "nozzle_number_base", "nozzle_group_modulus", "comb_dash_length_dots",
                      "comb_group_gap_mm", "comb_to_level_gap_mm", "level_bar_length_mm", "level_bar_gap_mm",
                      "next_channel_gap_mm"},
                     {}, t);
  DirectPrintNozzleChannelTemplate& ct = out.channel_template;
  ct.version = text(tpl, t, "version");
  ct.nozzle_number_base = read_i32_member(tpl, t, "nozzle_number_base", 0, 1000000);
  ct.nozzle_group_modulus = read_i32_member(tpl, t, "nozzle_group_modulus", 1, 1000000);
  ct.comb_dash_length_dots = read_i32_member(tpl, t, "comb_dash_length_dots", 1, 1000000);
  // This gap may be 0; the four measures after it must be greater than 0.
  ct.comb_group_gap_mm = read_non_negative_number_member(tpl, t, "comb_group_gap_mm");
  ct.comb_to_level_gap_mm = read_positive_number_member(tpl, t, "comb_to_level_gap_mm");
  ct.level_bar_length_mm = read_positive_number_member(tpl, t, "level_bar_length_mm");
  ct.level_bar_gap_mm = read_positive_number_member(tpl, t, "level_bar_gap_mm");
  ct.next_channel_gap_mm = read_positive_number_member(tpl, t, "next_channel_gap_mm");

  out.source_guard_before_mm = read_non_negative_number_member(v, u, "source_guard_before_mm");
  out.source_guard_after_mm = read_non_negative_number_member(v, u, "source_guard_after_mm");
  out.safe_media_start_mm = read_non_negative_number_member(v, u, "safe_media_start_mm");
  out.safe_media_end_mm = read_non_negative_number_member(v, u, "safe_media_end_mm");
  out.parallel_y_tolerance_mm = read_non_negative_number_member(v, u, "parallel_y_tolerance_mm");
  out.parallel_angle_tolerance_degrees = read_non_negative_number_member(v, u, "parallel_angle_tolerance_degrees");
  // Equal start and end fail too, so the media range has a length above zero.
  if (!(out.safe_media_start_mm < out.safe_media_end_mm)) {
    raise_profile_error(u, "safe media end must be greater than safe media start");
  }
  out.print_direction_choice = text(v, u, "print_direction_choice");
  out.eclosion_mode_choice = text(v, u, "eclosion_mode_choice");
  out.file_name = text(v, u, "file_name");

  const std::string channels_path = u + ".channels";
  const json& channels = v.at("channels");
  // The limit of 64 matches lane_order, whose range is 0 to 63: with more channels the orders
  // could not all differ. Ruling out an empty list also lets the checks below use front() and
  // rbegin().
  if (!channels.is_array() || channels.empty() || channels.size() > 64) {
    raise_profile_error(channels_path, "expected between 1 and 64 physical channels");
  }
  for (std::size_t i = 0; i < channels.size(); ++i) {
    // The argument is evaluated before push_back runs, so the function sees the channels read so
    // far without the new one. It returns by value, so no reference into the vector is still in
    // use when it grows.
    out.channels.push_back(read_reusable_channel(channels[i], element_path(channels_path, i), out.channels));
  }
  // Orders are at least 0, so N distinct values with a maximum of N - 1 must be exactly 0 to N -
  // 1. Three channels with orders 2, 0, 1 pass, while 0, 1, 3 fail because the maximum is 3 and
  // not 2.
  std::set<std::int32_t> orders;
  for (const auto& channel : out.channels) orders.insert(channel.lane_order);
  if (orders.size() != out.channels.size() || *orders.rbegin() != static_cast<std::int32_t>(out.channels.size()) - 1) {
    raise_profile_error(channels_path, "lane_order values must be contiguous and zero-based");
  }
  // The first channel's names stand for all, since every channel declares the same layouts; for
  // that reason at() finds the layout in each of them.
  for (const auto& entry : out.channels.front().material_lanes) {
    const std::string& layout = entry.first;
    std::set<std::int32_t> used;
    for (const auto& channel : out.channels) used.insert(channel.material_lanes.at(layout));
    // The set merges lanes shared by different heads, so the comparison uses the number of
    // distinct lanes and not the number of channels. Lanes 0, 1, 0 give two distinct values with
    // maximum 1 and pass; lanes 0, 2 have maximum 2 and leave a gap at 1.
    if (*used.rbegin() != static_cast<std::int32_t>(used.size()) - 1) {
      raise_profile_error(channels_path, "material lanes for layout '" + layout + "' must be contiguous and zero-based");
    }
  }
  // After the contiguity check, sorting puts the channel with lane_order i at index i, whatever
  // order the file used.
  std::ranges::sort(out.channels, {}, &DirectPrintReusableNozzleChannel::lane_order);
}

}  // namespace

// Returns the nozzles in file order, not sorted. An empty array is valid and means that no nozzle
// is listed. Both bounds belong to the allowed range, so callers pass the last nozzle and not one
// past it.
std::vector<std::int32_t> read_nozzle_set(const json& object, const std::string& path, std::string_view name,
                                          std::int32_t lowest, std::int32_t highest) {
  const std::string set_path = member_path(path, name);
  const json& value = object.at(name);
  if (!value.is_array()) raise_profile_error(set_path, "expected array");
  std::vector<std::int32_t> nozzles;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // The upper bound is unsigned, so a negative highest would turn into a huge limit; -1 would
    // become the largest 64-bit value. Raising it to 0 first prevents that.
    const auto nozzle = static_cast<std::int32_t>(read_bounded_integer(value[i], element_path(set_path, i), lowest,
                                                                       static_cast<std::uint64_t>(std::max(highest, 0))));
    // Searches the list built so far, so the cost grows with the square of its length.
    if (std::ranges::find(nozzles, nozzle) != nozzles.end()) raise_profile_error(set_path, "contains a duplicate nozzle");
    nozzles.push_back(nozzle);
  }
  return nozzles;
}

// The three diagnostic sections are parsed before the start context, the passes and the records,
// so when several parts are wrong the diagnostics are reported first. All of the sections are
// required.
DirectPrintNozzleCheck parse_nozzle_check(const json& value, const std::string& path) {
  require_known_keys(value,
                     {"evidence_fixture", "evidence_sha256", "commands", "mode_setting_id", "native_mode_value",
                      "job_start_context", "job_start_records", "pass_info_records", "pass_end_records", "passes",
                      "native_raster", "custom_diagnostic", "reusable_diagnostic"},
                     {}, path);
  DirectPrintNozzleCheck out;
  out.evidence_fixture = text(value, path, "evidence_fixture");
  out.evidence_sha256 = text(value, path, "evidence_sha256");
  // Checks the form of the text; a digest with uppercase letters is refused.
  if (!is_lower_sha256_hex(out.evidence_sha256)) raise_profile_error(path + ".evidence_sha256", "expected lowercase SHA-256");
  const std::string cp = path + ".commands";
  const json& commands = read_required_object(value, "commands", path);
  require_known_keys(commands, {"job_start", "pass_info"}, {}, cp);
  out.commands.job_start = text(commands, cp, "job_start");
  out.commands.pass_info = text(commands, cp, "pass_info");
  out.mode_setting_id = text(value, path, "mode_setting_id");
  out.native_mode_value = text(value, path, "native_mode_value");
  read_native_raster(value, path, out.native_raster);
  read_custom(value, path, out.custom_diagnostic);
  read_reusable(value, path, out.reusable_diagnostic);

  const std::string jp = path + ".job_start_context";
  const json& context = read_required_object(value, "job_start_context", path);
  require_known_keys(context, {"start_direction", "eclosion_mode", "total_feed_mm", "width_mm", "height_mm", "file_name"},
                     {}, jp);
  out.job_start_context.start_direction = read_i64_in_i32(context, jp, "start_direction");
  out.job_start_context.eclosion_mode = read_i64_in_i32(context, jp, "eclosion_mode");
  out.job_start_context.total_feed_mm = read_finite_number(context.at("total_feed_mm"), jp + ".total_feed_mm");
  out.job_start_context.width_mm = read_finite_number(context.at("width_mm"), jp + ".width_mm");
  out.job_start_context.height_mm = read_finite_number(context.at("height_mm"), jp + ".height_mm");
  // May be empty, unlike the other text read in this function.
  out.job_start_context.file_name = text(context, jp, "file_name", true);

  const std::string passes_path = path + ".passes";
  const json& passes = value.at("passes");
  if (!passes.is_array() || passes.empty()) raise_profile_error(passes_path, "expected a non-empty pass array");
  if (passes.size() > 4294967295u) raise_profile_error(passes_path, "pass count is out of range");
  for (std::size_t i = 0; i < passes.size(); ++i) {
    const std::string e = element_path(passes_path, i);
    const json& p = passes[i];
    require_known_keys(p, {"pass_index", "payload_len", "fire_len", "direction", "y_step_mm", "direction_pattern"}, {}, e);
    DirectPrintNozzlePass pass;
    pass.pass_index = read_i64_in_i32(p, e, "pass_index");
    // The index in the file must equal the position in the array, so a pass can be looked up by
    // its index. Indexes 0, 1, 2 pass; 0, 2, 1 fail at the second element, and the passes are not
    // reordered to fit.
    if (pass.pass_index != static_cast<std::int64_t>(i)) {
      raise_profile_error(e + ".pass_index", "passes must be contiguous and zero-based");
    }
    pass.payload_len = read_i64_in_i32(p, e, "payload_len");
    pass.fire_len = read_i64_in_i32(p, e, "fire_len");
    pass.direction = read_i64_in_i32(p, e, "direction");
    pass.y_step_mm = read_finite_number(p.at("y_step_mm"), e + ".y_step_mm");
    pass.direction_pattern = read_float32_matrix16(p.at("direction_pattern"), e + ".direction_pattern");
    out.passes.push_back(pass);
  }
  // The record lists are handed to parse_record_array, each with its own path. They are read last,
  // so an error in the passes is reported before one in the records.
  out.job_start_records = parse_record_array(value.at("job_start_records"), path + ".job_start_records");
  out.pass_info_records = parse_record_array(value.at("pass_info_records"), path + ".pass_info_records");
  out.pass_end_records = parse_record_array(value.at("pass_end_records"), path + ".pass_end_records");
  return out;
}

}  // namespace ryn::direct_print
