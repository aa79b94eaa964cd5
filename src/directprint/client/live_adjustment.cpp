#include "directprint/client/live_adjustment.h"

#include <cmath>
#include <limits>

#include "directprint/profile/direct_print_profile.h"
#include "directprint/protocol/hoson_codec.h"

namespace ryn::direct_print {

namespace {

constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kUint32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kLiveInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kLiveInt64Min = std::numeric_limits<std::int64_t>::min();

const std::string* find_text(const DirectPrintSettingMetadata& metadata, const std::string& key) {
  const auto it = metadata.texts.find(key);
  return it == metadata.texts.end() ? nullptr : &it->second;
}

HosonRecord integer_record(std::uint16_t vid, std::int64_t value) {
  HosonRecord record;
  record.vid = vid;
  record.value_type = static_cast<std::uint16_t>(HosonValueType::int64);
  record.count = 1;
  const auto bits = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) record.data.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  return record;
}

bool within_wire_domain(double w) { return std::isfinite(w) && w >= -2147483648.0 && w <= 2147483647.0; }

}  // namespace

bool read_metadata_integer(const std::map<std::string, double>& numbers, const std::string& key, std::int64_t minimum,
                           std::int64_t maximum, std::int64_t& value, std::string& error) {
  const auto it = numbers.find(key);
  if (it != numbers.end()) {
    const double x = it->second;
    if (std::isfinite(x) && x == std::trunc(x) && x >= static_cast<double>(minimum) &&
        x <= static_cast<double>(maximum)) {
      value = static_cast<std::int64_t>(x);
      return true;
    }
  }
  error = "Direct Print live setting metadata '" + key + "' is missing or outside its integer domain.";
  return false;
}

bool setting_value_in_range(double value, const DirectPrintSetting& setting) {
  return std::isfinite(value) && setting.minimum && setting.maximum && *setting.minimum <= value &&
         value <= *setting.maximum;
}

bool resolve_live_adjustment_contract(const DirectPrintProfile& profile, const DirectPrintSettingValues& settings,
                                      bool is_bidir, DirectPrintLiveAdjustmentContract& contract, std::string& error) {
  const std::string id = is_bidir ? "bidir_adjustment" : "step_adjustment";
  const std::string operation_name = is_bidir ? "bidir_adjust" : "step_adjust";
  const auto found = profile.settings.find(id);
  if (found == profile.settings.end()) {
    error = "Direct Print profile is missing live setting '" + id + "'.";
    return false;
  }
  const DirectPrintSetting& setting = found->second;
  const DirectPrintSettingKind kind = is_bidir ? DirectPrintSettingKind::number : DirectPrintSettingKind::integer;
  if (setting.kind != kind || !setting.minimum || !setting.maximum || !setting.step) {
    error = "Direct Print live setting '" + id + "' has an incomplete numeric contract.";
    return false;
  }
  const std::string* command_name = find_text(setting.metadata, "command");
  if (command_name == nullptr || command_name->empty()) {
    error = "Direct Print live setting '" + id + "' has no profile command.";
    return false;
  }
  const auto command = profile.protocol.commands.find(*command_name);
  if (command == profile.protocol.commands.end() || !command->second.declares_exact_reply()) {
    error = "Direct Print live command '" + *command_name + "' has no exact request/reply contract.";
    return false;
  }
  const auto operation = profile.operations.find(operation_name);
  if (operation == profile.operations.end() || !operation->second.available || !operation->second.command ||
      *operation->second.command != *command_name) {
    error = "Direct Print live operation '" + operation_name + "' is unavailable or does not match its profile command.";
    return false;
  }
  DirectPrintLiveAdjustmentContract out;
  out.setting = &setting;
  out.command_name = *command_name;
  out.command_tuple = command->second.tuple;
  out.reply_tuple = *command->second.reply_tuple;
  const auto& numbers = setting.metadata.numbers;
  std::int64_t throttle = 0;
  std::int64_t reply_timeout = 0;
  if (!read_metadata_integer(numbers, "record_kind", kInt32Min, kInt32Max, out.record_kind, error) ||
      !read_metadata_integer(numbers, "config_selector", kInt32Min, kInt32Max, out.config_selector, error) ||
      !read_metadata_integer(numbers, "throttle_ms", 1, kUint32Max, throttle, error) ||
      !read_metadata_integer(numbers, "reply_timeout_ms", 1, kUint32Max, reply_timeout, error))
    return false;
  out.throttle_ms = static_cast<std::uint32_t>(throttle);
  out.reply_timeout_ms = static_cast<std::uint32_t>(reply_timeout);
  if (is_bidir) {
    if (!read_metadata_integer(numbers, "print_mode_selector", kInt32Min, kInt32Max, out.print_mode_selector, error) ||
        !read_metadata_integer(numbers, "wave_selector", kInt32Min, kInt32Max, out.wave_selector, error) ||
        !read_metadata_integer(numbers, "wire_scale", 1, kInt32Max, out.wire_scale, error))
      return false;
    const std::string* from_choice = find_text(setting.metadata, "speed_selector_from_choice");
    const std::string* choice_key = find_text(setting.metadata, "speed_selector_choice_metadata");
    if (from_choice != nullptr && choice_key != nullptr) {
      const DirectPrintSettingChoice* choice = settings.get_choice(*from_choice);
      if (choice == nullptr) {
        error = "Direct Print BiDir speed selector references an invalid choice setting.";
        return false;
      }
      if (!read_metadata_integer(choice->metadata.numbers, *choice_key, kInt32Min, kInt32Max, out.speed_selector, error))
        return false;
    } else if (!read_metadata_integer(numbers, "speed_selector", kInt32Min, kInt32Max, out.speed_selector, error)) {
      return false;
    }
  } else {
    const double step = *setting.step;
    if (!(std::isfinite(step) && step == std::trunc(step) && step >= 1.0)) {
      error = "Direct Print Step increment is not a positive integer.";
      return false;
    }
    if (!read_metadata_integer(numbers, "step_selector", kInt32Min, kInt32Max, out.step_selector, error)) return false;
    // A step past the 64-bit range has no integer increment.
    if (!(step < 9223372036854775808.0) || static_cast<std::int64_t>(step) <= 0) {
      error = "Direct Print Step increment is invalid.";
      return false;
    }
  }
  contract = std::move(out);
  return true;
}

DirectPrintLiveAdjustmentPacket apply_live_adjustment(const DirectPrintProfile& profile,
                                                      const DirectPrintSettingValues& resolved_settings,
                                                      DirectPrintLiveAdjustmentCurrent current, bool is_bidir,
                                                      int direction, std::uint32_t command_id) {
  DirectPrintLiveAdjustmentPacket result;
  if (direction != -1 && direction != 1) {
    result.error = "Direct Print live adjustment direction must be -1 or +1.";
    return result;
  }
  DirectPrintLiveAdjustmentContract contract;
  if (!resolve_live_adjustment_contract(profile, resolved_settings, is_bidir, contract, result.error)) return result;
  if (resolved_settings.find_setting(contract.setting->id) == nullptr) {
    result.error = "Resolved Direct Print settings do not belong to the selected profile.";
    return result;
  }
  const DirectPrintSetting& setting = *contract.setting;
  DirectPrintLiveAdjustmentMessage packet;
  packet.is_bidir = is_bidir;
  packet.new_step = current.step;
  packet.new_bidir = current.bidir;
  if (!is_bidir) {
    const auto s = static_cast<std::int64_t>(*setting.step);
    if ((direction > 0 && current.step > kLiveInt64Max - s) || (direction < 0 && current.step < kLiveInt64Min + s)) {
      result.limit_reached = true;
      return result;
    }
    packet.new_step = current.step + direction * s;
    if (!setting_value_in_range(static_cast<double>(packet.new_step), setting)) {
      result.limit_reached = true;
      return result;
    }
    packet.values = {contract.record_kind, contract.config_selector, contract.step_selector, packet.new_step};
  } else {
    packet.new_bidir = direction * *setting.step + current.bidir;
    if (!setting_value_in_range(packet.new_bidir, setting)) {
      result.limit_reached = true;
      return result;
    }
    const double w = static_cast<double>(contract.wire_scale) * packet.new_bidir;
    if (!within_wire_domain(w)) {
      result.error = "Direct Print BiDir value exceeds its profile wire domain.";
      return result;
    }
    packet.values = {contract.record_kind,   contract.config_selector, contract.print_mode_selector,
                     contract.wave_selector, contract.speed_selector,  static_cast<std::int64_t>(std::round(w))};
  }
  std::vector<HosonRecord> records;
  for (std::size_t i = 0; i < packet.values.size(); ++i) {
    const std::int64_t value = packet.values[i];
    if (value < kInt32Min || value > kInt32Max) {
      result.error = "Direct Print live record exceeds the recovered int32 domain.";
      return result;
    }
    records.push_back(integer_record(static_cast<std::uint16_t>(i), value));
  }
  const DirectPrintCommand& command = profile.protocol.commands.at(contract.command_name);
  packet.message = encode_hoson_inner_message(profile.protocol, command, command_id, records, &result.error);
  if (packet.message.empty()) return result;
  packet.command_name = contract.command_name;
  packet.reply_tuple = contract.reply_tuple;
  packet.throttle_ms = contract.throttle_ms;
  packet.reply_timeout_ms = contract.reply_timeout_ms;
  result.packet = std::move(packet);
  return result;
}

DirectPrintLiveAdjustmentValues validate_live_adjustment_values(const DirectPrintProfile& profile,
                                                                const DirectPrintSettingValues& settings) {
  DirectPrintLiveAdjustmentValues result;
  DirectPrintLiveAdjustmentContract step_contract;
  DirectPrintLiveAdjustmentContract bidir_contract;
  if (!resolve_live_adjustment_contract(profile, settings, false, step_contract, result.error) ||
      !resolve_live_adjustment_contract(profile, settings, true, bidir_contract, result.error))
    return result;
  const std::optional<std::int64_t> step = settings.get_integer("step_adjustment");
  const std::optional<double> bidir = settings.get_number("bidir_adjustment");
  if (!step || !bidir || *step < kInt32Min || *step > kInt32Max ||
      !setting_value_in_range(static_cast<double>(*step), *step_contract.setting) ||
      !setting_value_in_range(*bidir, *bidir_contract.setting)) {
    result.error = "Resolved Direct Print live-adjustment values violate the selected profile.";
    return result;
  }
  if (!within_wire_domain(static_cast<double>(bidir_contract.wire_scale) * *bidir)) {
    result.error = "Resolved Direct Print BiDir value exceeds its profile wire domain.";
    return result;
  }
  result.values = DirectPrintLiveAdjustmentCurrent{*step, *bidir};
  return result;
}

}  // namespace ryn::direct_print
