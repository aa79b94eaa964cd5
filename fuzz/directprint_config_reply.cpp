// A configuration read reply from the printer: the split, the live fingerprint check and the
// read-modify-write over arbitrary bytes, both as the reply's records and as the blob inside a
// well-formed reply (the trailer is computed so that the bytes reach the readers).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "directprint/config/config_read.h"
#include "directprint/config/config_write.h"
#include "directprint/config/fingerprint.h"
#include "directprint/profile/direct_print_profile.h"
#include "directprint/protocol/hoson_codec.h"

using namespace ryn::direct_print;

namespace {

// Fills in the metadata that ties a setting to a live field by name, id and wire type. The apply
// strategy is the same for each setting, so the three built below can go through one
// read-modify-write together.
DirectPrintSetting bound(const char* id, DirectPrintSettingKind kind, const char* name, double xpv_id, double wire_type,
                         const char* xpv_kind) {
  DirectPrintSetting s;
  s.id = id;
  s.kind = kind;
  s.metadata.texts = {{"live_xpv_name", name}, {"live_xpv_kind", xpv_kind}, {"apply_strategy", "live_config_rmw"}};
  s.metadata.numbers = {{"live_xpv_id", xpv_id}, {"live_xpv_wire_type", wire_type}};
  s.metadata.flags = {{"apply_on_change", true}};
  return s;
}

// Built once on first use and shared by later inputs. The static object outlives each check, which
// matters because the setting values keep a pointer to it.
const DirectPrintProfile& profile() {
  static const DirectPrintProfile p = [] {
    DirectPrintProfile q;
    DirectPrintProtocol& pr = q.protocol;
    pr.outer_magic = {'H', 'S', 'P', '1'};
    pr.hspp_magic = {'H', 'S', 'P', 'P'};
    pr.inner_message_prefixes = {2};
    pr.max_payload_bytes = 1 << 20;
    DirectPrintCommand read;
    read.tuple = {11, 1, 1};
    read.reply_tuple = DirectPrintSemanticTuple{11, 2, 1};
    pr.commands["read_config"] = read;
    DirectPrintCommand write;
    write.tuple = {11, 1, 2};
    write.reply_tuple = DirectPrintSemanticTuple{11, 2, 2};
    pr.commands["write_config"] = write;
    DirectPrintConfigWrite c;
    c.algorithm = "printexp-current-read-derived-xtfx-v1";
    c.read_command = "read_config";
    c.write_command = "write_config";
    // These ids and the two value types below must agree with the records the entry point appends:
    // 400 and 401 as type 1, 402 as type 5. If they drift apart, the wrapped blob no longer
    // matches the layout this profile describes.
    c.read_signature_vids = {400, 401};
    c.read_blob_vid = 402;
    c.scalar_value_type = 1;
    c.blob_value_type = 5;
    c.write_zero_vids = {410, 411};
    c.write_signature_vids = {412, 413};
    c.write_blob_vid = 414;
    c.write_blob_header_bytes = 4;
    c.xtfx_root_algorithm = "printexp-qdatastream-firmware-tree-v1";
    c.header_patches = {DirectPrintHeaderPatch{1, 1}};
    c.ack = DirectPrintConfigAck{415, 1, 0};
    pr.config_write = c;
    q.fingerprint.parser = "embedded-xpv-v1";
    DirectPrintXpvMatcher model;
    model.name = "Model";
    model.record_id = 1;
    model.wire_type = 3;
    model.equals = std::int64_t{7};
    DirectPrintXpvMatcher name;
    name.name = "Name";
    name.record_id = 3;
    name.wire_type = 0x86;
    name.count = 4;
    name.kind = DirectPrintXpvMatchKind::string;
    name.string_match = DirectPrintStringMatch::starts_with;
    name.equals = std::string("SY");
    // One matcher compares an integer with 7 and the other tests a string prefix, so the profile
    // sets up both kinds of comparison.
    q.fingerprint.required_xpv_fields = {model, name};
    q.settings["a_level"] = bound("a_level", DirectPrintSettingKind::integer, "Level", 602, 4, "integer");
    q.settings["b_temp"] = bound("b_temp", DirectPrintSettingKind::number, "Temp", 605, 7, "number");
    q.settings["c_flag"] = bound("c_flag", DirectPrintSettingKind::boolean, "Flag", 603, 1, "integer");
    return q;
  }();
  return p;
}

// Wraps records in a reply body whose leading 2 is the profile's accepted prefix and whose 11, 2,
// 1 is the reply tuple of the read command. The count is taken as given and not compared with the
// records.
std::vector<std::uint8_t> message(std::uint32_t count, std::span<const std::uint8_t> records) {
  std::vector<std::uint8_t> body = {2, 0, 0, 1, 0, 0, 0, 11, 2, 0, 1, 0};
  for (int i = 0; i < 4; ++i) body.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
  body.insert(body.end(), records.begin(), records.end());
  // The trailer is added last because it is computed from the finished body.
  return append_hspp_trailer(profile().protocol, body);
}

void append_record(std::vector<std::uint8_t>& out, std::uint16_t vid, std::uint16_t type, std::span<const std::uint8_t> data) {
  // Type 5 counts bytes, other types count values: a 10-byte blob gets count 10, while an 8-byte
  // signature of type 1 gets count 1.
  const std::uint32_t count = type == 5 ? static_cast<std::uint32_t>(data.size()) : 1;
  for (std::uint64_t v : {std::uint64_t{vid}, std::uint64_t{type}}) {
    // Low byte first, so id 402 (0x192) is written as 0x92, 0x01.
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(count >> (8 * i)));
  out.insert(out.end(), data.begin(), data.end());
}

// Runs each reader on the same reply without letting one gate the next, so bytes that fail the
// split or the fingerprint still reach the write planning.
void check(const std::vector<std::uint8_t>& reply) {
  (void)split_config_read_reply(profile(), reply);
  (void)check_live_printer_fingerprint(profile(), reply);
  DirectPrintSettingValues values;
  values.profile = &profile();
  // One value for each setting kind in the profile: integer, number and boolean, all given as
  // text.
  values.values = {{"a_level", "3"}, {"b_temp", "45.5"}, {"c_flag", "true"}};
  const ConfigWritePlan plan = apply_direct_print_config_rmw(profile(), values, {"a_level", "b_temp", "c_flag"}, reply, 9);
  // Reading back needs a planned target, so an empty one is skipped. The reply is still the
  // unmodified one, so a mismatch is an ordinary result and is ignored.
  if (!plan.target_xtfx.empty()) (void)verify_config_readback(profile(), plan.target_xtfx, reply);
  (void)verify_config_write_ack(profile(), reply, 1);
}

}  // namespace

// Each input is used twice. First its leading byte modulo 8 becomes the record count, so 10
// announces two records whatever follows; then the whole input becomes a blob. Empty input skips
// the first pass and gives an empty blob in the second.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::span<const std::uint8_t> data(bytes, size);
  // The bytes as the reply's records (the first byte gives the record count).
  if (size > 0) check(message(bytes[0] % 8, data.subspan(1)));
  // The bytes as the blob of a well-formed reply.
  std::vector<std::uint8_t> records;
  // The value 1 as eight bytes, low byte first, used for both signature records.
  const std::uint8_t signature[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  append_record(records, 400, 1, signature);
  append_record(records, 401, 1, signature);
  append_record(records, 402, 5, data);
  // The count must equal the three records appended above.
  check(message(3, records));
  return 0;
}
