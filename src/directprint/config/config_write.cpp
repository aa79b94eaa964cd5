/*
 * Edits setting fields in an XTFX object and proves the result at each stage.
 * apply_direct_print_config_rmw parses the current reply, finds each field by name in its working
 * copy, overwrites the value in place and encodes five records into a packet, which it decodes
 * again before returning. After sending, the caller passes the same inner_id to
 * verify_config_write_ack, and the plan's target_xtfx to verify_config_readback along with a new
 * read. The edits never change the object's length, so only the bytes of the chosen scalars can
 * differ from the read.
 */
#include "directprint/config/config_write.h"

#include <bit>
#include <cmath>
#include <limits>
#include <set>

#include "directprint/config/config_read.h"
#include "directprint/config/fingerprint.h"
#include "directprint/protocol/hoson_codec.h"

namespace ryn::direct_print {

namespace {

// Must equal the algorithm named in the contract; a profile that asks for any other serializer is
// refused before the reply is even parsed.
constexpr const char* kWriteAlgorithm = "printexp-current-read-derived-xtfx-v1";
constexpr const char* kNoContract = "The selected Direct Print profile has no configuration write contract.";

// Stores the low n bytes of v, lowest first, without a bounds check. Callers first establish that
// the field lies inside the buffer and is n bytes long.
void put_le(std::vector<std::uint8_t>& bytes, std::uint64_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) bytes[at + static_cast<std::uint64_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Written as a subtraction so that offset plus length cannot overflow. For a 100-byte object,
// offset 98 with length 4 fails because 4 is more than the 2 bytes left.
bool data_inside(const std::vector<std::uint8_t>& xtfx, const XpvOccurrence& o) {
  return o.data_offset <= xtfx.size() && o.data_length <= xtfx.size() - o.data_offset;
}

// Returns a pointer into the profile, valid as long as the profile's command map is unchanged.
// Null stands for both an unknown name and a command without an exact reply, so callers may use
// reply_tuple after a non-null result.
const DirectPrintCommand* exact_command(const DirectPrintProfile& profile, const std::string& name) {
  const auto it = profile.protocol.commands.find(name);
  if (it == profile.protocol.commands.end() || !it->second.declares_exact_reply()) return nullptr;
  return &it->second;
}

HosonRecord scalar_record(std::uint16_t vid, std::uint16_t value_type, std::vector<std::uint8_t> data) {
  return HosonRecord{vid, value_type, 1, std::move(data)};
}

// Clears just the packet. target_xtfx and applied_values may still hold edits made before the
// failure, so callers must go by error or the empty packet and not by those fields.
ConfigWritePlan failed(ConfigWritePlan plan, std::string error) {
  plan.packet.clear();
  plan.error = std::move(error);
  return plan;
}

}  // namespace

// Leaving the switch with break means that the boolean or integer has no value, and ends in the
// shared error at the bottom. The error text is written on failure only and is not cleared on
// success.
std::optional<std::int64_t> resolve_setting_wire_integer(const DirectPrintSetting& setting,
                                                         const DirectPrintSettingValues& values, std::string& error) {
  const std::string& key = setting.id;
  switch (setting.kind) {
    case DirectPrintSettingKind::boolean: {
      const std::optional<bool> v = values.get_bool(key);
      if (!v) break;
      return *v ? 1 : 0;
    }
    case DirectPrintSettingKind::integer: {
      const std::optional<std::int64_t> v = values.get_integer(key);
      if (!v) break;
      return *v;
    }
    case DirectPrintSettingKind::choice: {
      const DirectPrintSettingChoice* choice = values.get_choice(key);
      if (choice == nullptr) {
        error = "Direct Print setting '" + key + "' has no selected profile choice.";
        return std::nullopt;
      }
      // Profile numbers are doubles, so the choice's wire value must convert exactly. A missing
      // key and a value that does not convert give the same error.
      const auto wire = choice->metadata.numbers.find("wire_value");
      const std::optional<std::int64_t> exact =
          wire == choice->metadata.numbers.end() ? std::nullopt : exact_int64_from_double(wire->second);
      if (!exact) error = "Direct Print setting '" + key + "' choice has no exact integer wire value.";
      return exact;
    }
    // Settings of this kind go through write_xpv_number in the caller, which takes the double
    // directly.
    case DirectPrintSettingKind::number:
      error = "Direct Print setting '" + key + "' is not integer-backed.";
      return std::nullopt;
  }
  error = "Direct Print setting '" + key + "' has no resolved " +
          (setting.kind == DirectPrintSettingKind::boolean ? "boolean" : "integer") + " value.";
  return std::nullopt;
}

// Checks the envelope, then the range, then the stored length, and writes last, so a false result
// leaves xtfx untouched.
bool write_xpv_integer(std::vector<std::uint8_t>& xtfx, const XpvOccurrence& o, std::int64_t v, std::string& error) {
  if (o.count || !data_inside(xtfx, o)) {
    error = "Direct Print configuration XPV is not a scalar field.";
    return false;
  }
  int bytes = 0;
  bool in_range = false;
  const char* range_text = nullptr;
  // The low seven bits select the width, and the codes differ from those of DataMgr fields: code 3
  // is four bytes here and two bytes there. The byte codes all take 0 to 255, so -1 is refused for
  // each of them.
  switch (o.wire_type & 0x7F) {
    case 0: case 1: case 5: case 6:
      bytes = 1;
      in_range = v >= 0 && v <= 255;
      range_text = "Direct Print configuration byte XPV value is out of range.";
      break;
    case 2:
      bytes = 2;
      in_range = v >= -32768 && v <= 32767;
      range_text = "Direct Print configuration int16 XPV value is out of range.";
      break;
    case 3:
      bytes = 4;
      in_range = v >= 0 && v <= 4294967295LL;
      range_text = "Direct Print configuration uint32 XPV value is out of range.";
      break;
    case 4:
      bytes = 4;
      in_range = v >= -2147483648LL && v <= 2147483647LL;
      range_text = "Direct Print configuration int32 XPV value is out of range.";
      break;
    default:
      error = "Direct Print configuration XPV has an unsupported integer wire type.";
      return false;
  }
  if (!in_range) {
    error = range_text;
    return false;
  }
  // The occurrence's own length must agree with the width of its type; otherwise the write would
  // leave old bytes behind or run into the next field.
  if (o.data_length != static_cast<std::uint64_t>(bytes)) {
    error = "Direct Print configuration XPV scalar size does not match its wire type.";
    return false;
  }
  // The cast to unsigned keeps the two's complement bits, so -2 in an int16 field is stored as FE
  // FF.
  put_le(xtfx, o.data_offset, static_cast<std::uint64_t>(v), bytes);
  return true;
}

// On success, stored receives the value the field now really holds, which may differ from x after
// float32 rounding. On failure stored is left alone and nothing is written.
bool write_xpv_number(std::vector<std::uint8_t>& xtfx, const XpvOccurrence& o, double x, double& stored,
                      std::string& error) {
  if (o.count || !std::isfinite(x) || !data_inside(xtfx, o)) {
    error = "Direct Print configuration XPV is not a finite scalar number.";
    return false;
  }
  const std::uint8_t k = o.wire_type & 0x7F;
  // Integer fields accept a double only if it converts exactly, then share the range and size
  // checks of write_xpv_integer. Nothing is rounded to make it fit.
  if (k <= 6) {
    const std::optional<std::int64_t> exact = exact_int64_from_double(x);
    if (!exact) {
      error = "Direct Print configuration integer XPV cannot represent the requested number.";
      return false;
    }
    if (!write_xpv_integer(xtfx, o, *exact, error)) return false;
    stored = static_cast<double>(*exact);
    return true;
  }
  if (k == 7 && o.data_length == 4) {
    // The limit is the largest finite float32. Testing before the cast matters because converting
    // a double outside the float range is undefined behaviour in C++.
    if (std::fabs(x) > 3.4028234663852886e38) {
      error = "Direct Print configuration float32 XPV value is out of range.";
      return false;
    }
    const float f = static_cast<float>(x);
    if (!std::isfinite(f)) {
      error = "Direct Print configuration float32 XPV value is not finite.";
      return false;
    }
    put_le(xtfx, o.data_offset, std::bit_cast<std::uint32_t>(f), 4);
    stored = f;
    return true;
  }
  if (k == 8 && o.data_length == 8) {
    put_le(xtfx, o.data_offset, std::bit_cast<std::uint64_t>(x), 8);
    stored = x;
    return true;
  }
  error = "Direct Print configuration XPV has an unsupported numeric wire type.";
  return false;
}

// All requested settings succeed or no packet is produced: the first bad key ends the call. The
// values are edited in the plan's own copy, while the object from the read stays unedited for the
// comparison that sets changed.
ConfigWritePlan apply_direct_print_config_rmw(const DirectPrintProfile& profile, const DirectPrintSettingValues& values,
                                              const std::vector<std::string>& requested_keys,
                                              std::span<const std::uint8_t> current_reply_payload,
                                              std::uint32_t inner_id) {
  ConfigWritePlan plan;
  if (!profile.protocol.config_write) return failed(std::move(plan), kNoContract);
  const DirectPrintConfigWrite& contract = *profile.protocol.config_write;
  if (contract.algorithm != kWriteAlgorithm)
    return failed(std::move(plan), "The selected Direct Print configuration serializer is unsupported.");
  const ConfigResult<ConfigReadReply> read = parse_config_read_reply(profile, current_reply_payload);
  if (!read.ok()) return failed(std::move(plan), read.error);
  const ConfigResult<std::vector<std::uint8_t>> object = build_xtfx_object(contract, *read.value);
  if (!object.ok()) return failed(std::move(plan), object.error);
  plan.target_xtfx = *object.value;

  std::set<std::string> handled;
  for (const std::string& key : requested_keys) {
    if (!handled.insert(key).second) continue;
    const auto found = profile.settings.find(key);
    if (found == profile.settings.end())
      return failed(std::move(plan), "Unknown Direct Print configuration setting '" + key + "'.");
    const DirectPrintSetting& setting = found->second;
    // Both the strategy text and the true flag are required. A setting that lacks either one fails
    // the whole request instead of being skipped.
    const auto strategy = setting.metadata.texts.find("apply_strategy");
    const auto on_change = setting.metadata.flags.find("apply_on_change");
    if (strategy == setting.metadata.texts.end() || strategy->second != "live_config_rmw" ||
        on_change == setting.metadata.flags.end() || !on_change->second)
      return failed(std::move(plan), "Direct Print setting '" + key + "' is not authorized for live configuration RMW.");
    XpvScalarBinding binding;
    std::string error;
    if (!bind_setting_to_live_xpv(setting, binding, error)) return failed(std::move(plan), error);
    // The search runs on the working copy, which already holds earlier edits. This works because
    // scalars are overwritten at their existing length, so no later field has moved.
    const std::vector<XpvOccurrence> hits = find_xpv_occurrences(plan.target_xtfx, binding.name);
    if (hits.empty())
      return failed(std::move(plan), "Current Direct Print XTFX does not contain setting field '" + binding.name + "'.");
    // With two fields of the same name there is no way to tell which one the setting means, so
    // neither is written.
    if (hits.size() > 1)
      return failed(std::move(plan), "Current Direct Print XTFX contains an ambiguous setting field '" + binding.name + "'.");
    const XpvOccurrence& hit = hits.front();
    // The name alone is not enough: the record id must match the binding too, and a field with a
    // count is an array, which the scalar writers cannot handle.
    if (hit.record_id != binding.record_id || hit.count)
      return failed(std::move(plan), "Current Direct Print XTFX setting envelope does not match the selected profile: " + binding.name);
    if (binding.kind == XpvScalarKind::number) {
      const std::optional<double> x = values.get_number(key);
      if (!x) return failed(std::move(plan), binding.name + ": setting has no resolved numeric value.");
      double stored = 0.0;
      if (!write_xpv_number(plan.target_xtfx, hit, *x, stored, error))
        return failed(std::move(plan), binding.name + ": " + error);
      // Records the stored value, not the requested one. A request of 0.1 for a float32 field is
      // kept as about 0.1000000015, which is what a later read can return.
      plan.applied_values[key] = stored;
      continue;
    }
    const std::optional<std::int64_t> v = resolve_setting_wire_integer(setting, values, error);
    if (!v) return failed(std::move(plan), error);
    // An integer setting may live in a floating field, and there it must survive storage exactly.
    // 16777217 in a float32 field becomes 16777216, so the comparison fails and the request is
    // refused.
    if ((hit.wire_type & 0x7F) > 6) {
      double stored = 0.0;
      if (!write_xpv_number(plan.target_xtfx, hit, static_cast<double>(*v), stored, error))
        return failed(std::move(plan), binding.name + ": " + error);
      // Compared as numbers without rounding through int64: 2^63 must not pass for 2^63 - 1.
      if (stored != static_cast<double>(*v) || exact_int64_from_double(stored) != *v)
        return failed(std::move(plan), binding.name +
                                           ": Direct Print configuration floating XPV cannot preserve the requested integer exactly.");
    } else if (!write_xpv_integer(plan.target_xtfx, hit, *v, error)) {
      return failed(std::move(plan), binding.name + ": " + error);
    }
    plan.applied_values[key] = *v;
  }
  // Duplicates still leave their key in the set, so this triggers only when requested_keys was
  // empty.
  if (handled.empty()) return failed(std::move(plan), "Direct Print configuration RMW was requested without settings.");
  // Stays false when the requested values were already in place; the packet is built all the same,
  // and the caller decides whether to send it.
  plan.changed = plan.target_xtfx != *object.value;

  const std::uint16_t scalar = contract.scalar_value_type;
  const std::vector<std::uint8_t> zeros(8, 0);
  // Order is part of the format: the check after encoding looks up these records by position. The
  // signatures are the ones just read, so a packet belongs to that particular read.
  const std::vector<HosonRecord> records = {
      scalar_record(contract.write_zero_vids[0], scalar, zeros),
      scalar_record(contract.write_signature_vids[0], scalar, read.value->signature_values[0]),
      scalar_record(contract.write_signature_vids[1], scalar, read.value->signature_values[1]),
      scalar_record(contract.write_zero_vids[1], scalar, zeros),
      HosonRecord{contract.write_blob_vid, contract.blob_value_type,
                  static_cast<std::uint32_t>(plan.target_xtfx.size()), plan.target_xtfx},
  };
  // The record count above is 32 bits wide, and a larger object would have been cut off in the
  // cast; this stops such a record from being encoded.
  if (plan.target_xtfx.size() > 0xFFFFFFFFull)
    return failed(std::move(plan), "Generated Direct Print settings packet failed exact self-validation.");
  const DirectPrintCommand* write = exact_command(profile, contract.write_command);
  if (write == nullptr) return failed(std::move(plan), "Direct Print configuration write command has no exact reply contract.");
  std::string error;
  plan.packet = encode_hoson_inner_message(profile.protocol, *write, inner_id, records, &error);
  if (plan.packet.empty()) return failed(std::move(plan), error);

  // Self-validation: the packet parses back into exactly the records that were meant.
  const HosonRecordsParseResult back = parse_hoson_records(profile.protocol, plan.packet);
  // The comparison uses the command's own tuple and not reply_tuple, because the bytes being
  // parsed are the request.
  if (!back.message || back.message->command_id != inner_id || !(back.message->tuple == write->tuple) ||
      back.message->records.size() != 5)
    return failed(std::move(plan), "Generated Direct Print settings packet failed exact self-validation.");
  const std::vector<HosonRecord>& r = back.message->records;
  // Both signatures and the full XTFX object are compared byte for byte, so an encoding that
  // altered any of them is not handed out.
  const bool envelope_kept = r[0].vid == contract.write_zero_vids[0] && r[1].vid == contract.write_signature_vids[0] &&
                             r[1].data == read.value->signature_values[0] &&
                             r[2].vid == contract.write_signature_vids[1] &&
                             r[2].data == read.value->signature_values[1] && r[3].vid == contract.write_zero_vids[1] &&
                             r[4].vid == contract.write_blob_vid && r[4].value_type == contract.blob_value_type &&
                             r[4].count == plan.target_xtfx.size() && r[4].data == plan.target_xtfx;
  if (!envelope_kept)
    return failed(std::move(plan), "Generated Direct Print settings packet changed its dynamic record envelope during self-validation.");
  return plan;
}

// The inner_id ties the ACK to one write: a well-formed reply carrying another id is rejected.
// Exactly one record is expected, and its vid, type, count and value must all match the contract.
bool verify_config_write_ack(const DirectPrintProfile& profile, std::span<const std::uint8_t> payload,
                             std::uint32_t inner_id, std::string* error) {
  // The error pointer is optional, so each failure goes through this helper, which tests it before
  // writing.
  auto fail = [&](std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
  };
  if (!profile.protocol.config_write) return fail(kNoContract);
  const DirectPrintConfigWrite& contract = *profile.protocol.config_write;
  const DirectPrintCommand* write = exact_command(profile, contract.write_command);
  if (write == nullptr) return fail("Direct Print configuration write command has no exact ACK tuple.");
  const HosonRecordsParseResult parsed = parse_hoson_records(profile.protocol, payload);
  if (!parsed.message) return fail("Direct Print configuration ACK is invalid: " + parsed.error);
  const HosonInnerMessage& m = *parsed.message;
  if (m.command_id != inner_id || !(m.tuple == *write->reply_tuple) || m.records.size() != 1)
    return fail("Direct Print configuration ACK correlation or record layout is invalid.");
  const HosonRecord& record = m.records.front();
  if (record.vid != contract.ack.record_vid || record.value_type != contract.ack.record_value_type ||
      record.count != 1 || record.as_int64() != contract.ack.record_value)
    return fail("Direct Print configuration ACK does not contain the captured success value.");
  if (error != nullptr) error->clear();
  return true;
}

// The readback goes through the same parse and build steps as the original read, so its header
// gets the same patches and can be compared with the target directly. Comparing the raw blob would
// not work, as it also contains the BSFX part.
ReadbackCheck verify_config_readback(const DirectPrintProfile& profile, const std::vector<std::uint8_t>& target_xtfx,
                                     std::span<const std::uint8_t> readback_payload) {
  ReadbackCheck check;
  if (!profile.protocol.config_write) {
    check.error = kNoContract;
    return check;
  }
  // A plan that failed before its object was built has an empty target, and that must not be used
  // as a baseline.
  if (target_xtfx.empty()) {
    check.error = "Direct Print settings readback baseline is empty.";
    return check;
  }
  const ConfigResult<ConfigReadReply> read = parse_config_read_reply(profile, readback_payload);
  if (!read.ok()) {
    check.error = read.error;
    return check;
  }
  const ConfigResult<std::vector<std::uint8_t>> object = build_xtfx_object(*profile.protocol.config_write, *read.value);
  if (!object.ok()) {
    check.error = object.error;
    return check;
  }
  if (*object.value != target_xtfx) {
    check.error =
        "Direct Print settings readback differs from the intended complete XTFX; persistence or unrelated-field "
        "integrity was not proven.";
    return check;
  }
  check.ok = true;
  return check;
}

}  // namespace ryn::direct_print
