// The checks that tie the nozzle check to the protocol, the settings, the encoder and the ready file.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>

#include "directprint/profile/nozzle_check.h"
#include "directprint/profile/profile_readers.h"
#include "directprint/profile/protocol.h"

namespace ryn::direct_print {

namespace {

// The other three prefixes are built from this one when the program starts, so it has to stay
// above them: strings at namespace scope are initialised in the order they are defined within a
// source file.
const std::string kN = "profile.nozzle_check";
const std::string kR = kN + ".native_raster";
const std::string kC = kN + ".custom_diagnostic";
const std::string kU = kN + ".reusable_diagnostic";

const DirectPrintSetting& require_choice_setting(const DirectPrintSettingMap& settings, const std::string& id,
                                                 const std::string& path) {
  const DirectPrintSetting* setting = find_setting_of_kind(settings, id, DirectPrintSettingKind::choice);
  // The dereference below depends on raise_profile_error not returning. The null result covers an
  // id for which the lookup finds no choice setting.
  if (setting == nullptr) raise_profile_error(path, "references a missing choice setting");
  return *setting;
}

// Both bounds are inclusive. Callers convert the double to an integer only after this test, so the
// conversion loses nothing: 5.0 within 1 to 10 passes, while 2.5, 11.0 and NaN fail.
bool whole_in(double value, double lowest, double highest) {
  return std::isfinite(value) && std::floor(value) == value && value >= lowest && value <= highest;
}

void check_custom(const DirectPrintNozzleCheck& n, const DirectPrintSettingMap& settings, const DirectPrintEncoder& encoder,
                  const DirectPrintReadyFileSpec& ready_file) {
  const DirectPrintCustomNozzleDiagnostic& c = n.custom_diagnostic;
  // The returned choices are dropped in this function. The lookups are made to establish that each
  // value exists in its setting, and the last argument gives the profile path to blame.
  find_setting_choice(settings, n.mode_setting_id, n.native_mode_value, kN + ".native_mode_value");
  if (c.mode_value == n.native_mode_value) raise_profile_error(kC + ".mode_value", "must differ from the native mode value");
  find_setting_choice(settings, n.mode_setting_id, c.mode_value, kC + ".mode_value");
  find_setting_choice(settings, "print_speed", c.print_speed_choice, kC + ".print_speed_choice");
  find_setting_choice(settings, "print_direction", c.print_direction_choice, kC + ".print_direction_choice");
  find_setting_choice(settings, "eclosion_mode", c.eclosion_mode_choice, kC + ".eclosion_mode_choice");

  const std::size_t pci = static_cast<std::size_t>(c.process_color_index);  // 0..3 once read
  const std::int32_t slot = encoder.process.source_slots[pci];
  // The sign is tested before the cast, since a negative slot would turn into a huge unsigned
  // index. The bound is tested before slot_order is read, and only then is the channel name in
  // that slot compared.
  if (slot < 0 || static_cast<std::size_t>(slot) >= ready_file.slot_order.size() ||
      ready_file.slot_order[static_cast<std::size_t>(slot)] != c.logical_channel) {
    raise_profile_error(kC + ".logical_channel", "does not match the selected encoder source slot");
  }
  // One past the last row used, summed in 64 bits so that two large 32-bit values cannot overflow.
  // First nozzle 0 with 100 nozzles gives 100, which still fits a band of exactly 100 rows.
  const std::int64_t end = static_cast<std::int64_t>(c.first_nozzle) + c.nozzle_count;
  if (end > encoder.band_rows || end > encoder.swath_rows) {
    raise_profile_error(kC, "service-testable nozzle range exceeds the encoder swath");
  }
  // The room left is compared with the band start, which is the same as requiring start plus end
  // to stay within nozzle_rows. With 400 rows and an end of 100, a start of 300 passes and 301
  // fails.
  if (encoder.process.band_starts[pci] > static_cast<std::int64_t>(encoder.nozzle_rows) - end) {
    raise_profile_error(kC + ".process_color_index", "selected payload band exceeds nozzle_rows");
  }
  // The depth is tested first to keep the shift small. A depth of 2 gives a limit of 4, so drop
  // codes 0 to 3 fit and 4 does not.
  if (ready_file.required_bit_depth >= 8 || c.small_drop_code >= (1u << ready_file.required_bit_depth)) {
    raise_profile_error(kC + ".small_drop_code", "does not fit the ready-file bit depth");
  }
  // The two lists must be disjoint, because a nozzle in both would have two contradictory states.
  // Either list may be empty.
  for (const std::int32_t nozzle : c.hard_disabled_nozzles) {
    if (std::ranges::find(c.normally_compensated_nozzles, nozzle) != c.normally_compensated_nozzles.end()) {
      raise_profile_error(kC, "a nozzle cannot be both normally compensated and hard disabled");
    }
  }
}

void check_reusable_settings(const DirectPrintNozzleCheck& n, const DirectPrintSettingMap& settings) {
  const DirectPrintReusableNozzleDiagnostic& u = n.reusable_diagnostic;
  // check_custom has already required the native and custom values to differ, so these two
  // comparisons are enough to make the three modes pairwise distinct.
  if (u.mode_value == n.native_mode_value || u.mode_value == n.custom_diagnostic.mode_value) {
    raise_profile_error(kU + ".mode_value", "must identify a distinct nozzle-check mode");
  }
  find_setting_choice(settings, n.mode_setting_id, u.mode_value, kU + ".mode_value");
  const DirectPrintSettingChoice& direction =
      find_setting_choice(settings, "print_direction", u.print_direction_choice, kU + ".print_direction_choice");
  const DirectPrintSettingChoice& eclosion =
      find_setting_choice(settings, "eclosion_mode", u.eclosion_mode_choice, kU + ".eclosion_mode_choice");
  // A missing flag is refused just like a true one: the choice has to state alternating as false
  // explicitly before it counts as unidirectional.
  const auto alternating = direction.metadata.flags.find("alternating");
  if (alternating == direction.metadata.flags.end() || alternating->second) {
    raise_profile_error(kU + ".print_direction_choice", "must reference a unidirectional setting choice");
  }
  // Tests only that the number is present. Its value is not examined here.
  if (!eclosion.metadata.numbers.contains("wire_value")) {
    raise_profile_error(kU + ".eclosion_mode_choice", "must provide exact wire metadata");
  }

  const DirectPrintSetting& repeat = require_choice_setting(settings, u.repeat_setting_id, kU + ".repeat_setting_id");
  for (const DirectPrintSettingChoice& choice : repeat.choices) {
    const auto count = choice.metadata.numbers.find("repeat_count");
    // The conditions run from left to right: the entry must exist before it is dereferenced, and
    // must be a whole number before it is cast and searched for. A choice without repeat_count
    // therefore fails instead of being skipped.
    const bool qualified = count != choice.metadata.numbers.end() && whole_in(count->second, 1, 10) &&
                           std::ranges::find(u.qualified_repeat_counts, static_cast<std::int32_t>(count->second)) !=
                               u.qualified_repeat_counts.end();
    if (!qualified) {
      raise_profile_error("profile.settings." + u.repeat_setting_id, "exposes a repeat count that is not profile-qualified");
    }
  }

  const DirectPrintSetting& layout = require_choice_setting(settings, u.layout_setting_id, kU + ".layout_setting_id");
  const std::string layout_path = "profile.settings." + u.layout_setting_id;
  std::set<std::string> layout_ids;
  for (const DirectPrintSettingChoice& choice : layout.choices) {
    const auto id = choice.metadata.texts.find("layout_id");
    // The insertion comes last, so only ids that are present and non-empty enter the set. It
    // reports false for an id already there, which is how two choices sharing one layout are
    // caught.
    if (id == choice.metadata.texts.end() || id->second.empty() || !layout_ids.insert(id->second).second) {
      raise_profile_error(layout_path, "must map every choice to one distinct layout_id");
    }
  }
  std::set<std::string> channel_layouts;
  for (const auto& entry : u.channels.front().material_lanes) channel_layouts.insert(entry.first);
  // Set equality works both ways: a layout offered to the user without a material lane fails, and
  // so does a lane whose layout no choice offers.
  if (layout_ids != channel_layouts) raise_profile_error(layout_path, "layout choices must exactly match channel material_lanes");

  const DirectPrintSetting& comb = require_choice_setting(settings, u.comb_drop_setting_id, kU + ".comb_drop_setting_id");
  const std::string comb_path = "profile.settings." + u.comb_drop_setting_id;
  std::set<std::int32_t> levels;
  for (const DirectPrintSettingChoice& choice : comb.choices) {
    const auto level = choice.metadata.numbers.find("semantic_level");
    // A repeated level fails on insertion, so at most three choices can pass. With levels limited
    // to 1, 2 and 3, the size test after the loop then proves that none is missing: choices 1 and
    // 3 alone leave a size of 2.
    if (level == choice.metadata.numbers.end() || !whole_in(level->second, 1, 3) ||
        !levels.insert(static_cast<std::int32_t>(level->second)).second) {
      raise_profile_error(comb_path, "must map distinct choices to semantic Small, Middle, or Large");
    }
  }
  if (levels.size() < 3) raise_profile_error(comb_path, "must expose all three semantic drop levels");
}

void check_reusable_channels(const DirectPrintReusableNozzleDiagnostic& u, const DirectPrintEncoder& encoder) {
  const std::string path = kU + ".channels";
  const DirectPrintReusableNozzleChannel& first = u.channels.front();
  // One set for each carriage direction. A single shared set would wrongly reject two channels
  // that merely swap parity when the carriage turns round.
  std::set<std::tuple<std::string, std::int32_t, std::int32_t>> routed[2];
  std::map<std::int32_t, const DirectPrintReusableNozzleChannel*> first_on_head;
  for (const DirectPrintReusableNozzleChannel& channel : u.channels) {
    if (channel.nozzle_count != first.nozzle_count || channel.first_nozzle != u.channel_template.nozzle_number_base) {
      raise_profile_error(path, "all cloned channels must share one physical nozzle geometry");
    }
    // The highest row at which a channel can start. If the channel has more nozzles than the
    // encoder has rows, this is negative and no start can pass the tests below.
    const std::int64_t room = static_cast<std::int64_t>(encoder.nozzle_rows) - channel.nozzle_count;
    if (channel.mapper == "process") {
      const std::int32_t start = encoder.process.band_starts[static_cast<std::size_t>(channel.mapper_index)];
      if (start < 0 || start > room) raise_profile_error(path, "a process mapper exceeds the encoder payload rows");
    } else {
      // White bands are placed by multiplication instead of a start table: with band_rows at 100,
      // mapper index 2 starts at row 200. The product is taken in 64 bits to avoid overflow.
      const std::int64_t start = static_cast<std::int64_t>(encoder.band_rows) * channel.mapper_index;
      if (start < 0 || start > room) raise_profile_error(path, "a white mapper exceeds the encoder payload rows");
    }
    for (std::size_t d = 0; d < 2; ++d) {
      if (!routed[d].emplace(channel.mapper, channel.mapper_index, channel.routed_parity_by_direction[d]).second) {
        raise_profile_error(path, "two physical channels share one routed mapper in a carriage direction");
      }
    }
    // The Y origin is compared with the first channel seen on the same head; the angle with the
    // first channel of all, so that every head is parallel to it.
    const auto head = first_on_head.find(channel.physical_head);
    const bool y_apart = head != first_on_head.end() &&
                         std::abs(channel.head_y_origin_mm - head->second->head_y_origin_mm) > u.parallel_y_tolerance_mm;
    const bool angled = std::abs(channel.head_angle_degrees - first.head_angle_degrees) > u.parallel_angle_tolerance_degrees;
    if (y_apart || angled) {
      raise_profile_error(path, "channels within each head must share one Y origin and all heads must be parallel");
    }
    // emplace leaves an existing entry alone, so the reference stays the head's first channel and
    // small offsets cannot add up. With a tolerance of 0.1, origins 0, 0.08 and 0.16 fail at the
    // third, although neighbours are only 0.08 apart.
    first_on_head.emplace(channel.physical_head, &channel);
  }
}

void check_native(const DirectPrintNozzleCheck& n, const DirectPrintEncoder& encoder,
                  const DirectPrintReadyFileSpec& ready_file) {
  const DirectPrintNativeNozzleRaster& r = n.native_raster;
  if (r.algorithm != "printexp-adjustmgr-wf5113-two-head-nozzle-v1") {
    raise_profile_error(kR + ".algorithm", "unsupported native nozzle raster algorithm");
  }
  // The divisor must be nonzero by this point, as the remainder is taken without testing it.
  if (ready_file.required_x_dpi % static_cast<std::uint32_t>(r.graph_source_dpi) != 0) {
    raise_profile_error(kR + ".graph_source_dpi", "must divide the current output X DPI exactly");
  }
  const std::int64_t plane = r.raster_plane_bytes;
  // Two planes for each nozzle row, computed in 64 bits so that the comparison below sees the true
  // size. The limit there is the largest unsigned 32-bit value.
  const std::int64_t payload = 2 * plane * encoder.nozzle_rows;
  if (payload > 4294967295LL) raise_profile_error(kR + ".raster_plane_bytes", "native nozzle payload exceeds the wire domain");
  for (const DirectPrintNozzlePass& pass : n.passes) {
    if (pass.fire_len != 2 * plane || pass.payload_len != payload) {
      raise_profile_error(kR, "native raster geometry does not match every captured PassInfo");
    }
  }
  const std::string channels_path = kR + ".channels";
  std::set<std::string> ids;
  std::set<std::pair<std::int32_t, std::int32_t>> places;
  for (const DirectPrintNativeNozzleChannel& channel : r.channels) {
    const bool mapped = std::ranges::any_of(n.reusable_diagnostic.channels, [&](const auto& reusable) {
      return reusable.physical_channel_id == channel.physical_channel_id &&
             reusable.physical_head == channel.physical_head && reusable.physical_channel == channel.physical_channel;
    });
    if (!mapped) raise_profile_error(channels_path, "native channel does not match the normal physical mapper");
    // Ids and head/channel pairs are tracked separately, so neither one id at two places nor two
    // ids at one place gets through.
    if (!ids.insert(channel.physical_channel_id).second ||
        !places.emplace(channel.physical_head, channel.physical_channel).second) {
      raise_profile_error(channels_path, "native physical channels must be unique");
    }
    // A label needs both coordinates at zero or above, and an empty label needs at least one
    // negative. An empty label at (-1, -1) passes, an empty label at (0, 0) fails, and so does a
    // named one at (5, -1).
    const bool complete = channel.label.empty() ? (channel.label_x_dots < 0 || channel.label_y_dots < 0)
                                                : (channel.label_x_dots >= 0 && channel.label_y_dots >= 0);
    if (!complete) raise_profile_error(channels_path, "native channel label geometry is incomplete");
  }
  // The loop has shown that each native channel is distinct and has a reusable counterpart. Equal
  // counts then leave no reusable channel uncovered.
  if (r.channels.size() != n.reusable_diagnostic.channels.size()) {
    raise_profile_error(channels_path, "native graph must cover every normal physical channel exactly once");
  }
  // Has to follow the loop, which fills ids with the channels of the graph.
  if (!ids.contains(r.header.physical_channel_id)) {
    raise_profile_error(kR + ".header.physical_channel_id", "header channel is outside the native graph");
  }
}

}  // namespace

// Looks at the command names alone, so it needs the protocol but none of the settings, encoder or
// ready file.
void check_nozzle_check_commands(const DirectPrintNozzleCheck& nozzle_check, const DirectPrintProtocol& protocol) {
  if (!protocol.commands.contains(nozzle_check.commands.job_start)) {
    raise_profile_error(kN + ".commands.job_start", "references an unknown command");
  }
  if (!protocol.commands.contains(nozzle_check.commands.pass_info)) {
    raise_profile_error(kN + ".commands.pass_info", "references an unknown command");
  }
}

// The stages change nothing in their inputs, so their order decides which problem is reported
// first when a profile has several. The exception is the mode comparison, where the reusable stage
// builds on the custom one.
void check_nozzle_check_references(const DirectPrintNozzleCheck& nozzle_check, const DirectPrintSettingMap& settings,
                                   const DirectPrintEncoder& encoder, const DirectPrintReadyFileSpec& ready_file) {
  check_custom(nozzle_check, settings, encoder, ready_file);
  check_reusable_settings(nozzle_check, settings);
  check_reusable_channels(nozzle_check.reusable_diagnostic, encoder);
  check_native(nozzle_check, encoder, ready_file);
}

}  // namespace ryn::direct_print
