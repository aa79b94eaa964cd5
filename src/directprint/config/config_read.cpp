/*
 * Turns the payload of a configuration read reply into checked pieces that the write-back and
 * readback code can compare byte for byte. parse_config_read_reply picks the two signature records
 * and the blob out of the reply; locate_xtfx_tree_root then scans the blob for the tree, and
 * build_xtfx_object joins the patched header to it. split_config_read_reply runs that whole chain
 * and returns both halves of the blob. The functions keep no state between calls, and each hands
 * the first failure back as an error text instead of a value.
 */
#include "directprint/config/config_read.h"

namespace ryn::direct_print {

namespace {

// The grammar in is_xtfx_tree_root is fixed in code, so a contract naming another algorithm is
// refused instead of being scanned with rules that may not fit it.
constexpr const char* kRootAlgorithm = "printexp-qdatastream-firmware-tree-v1";

}  // namespace

// Walks the grammar with one cursor and stops at the first mismatch. With three one-byte strings
// the shortest root takes 4 + 3 + 5 + 3 + 5 + 3 = 23 bytes.
bool is_xtfx_tree_root(std::span<const std::uint8_t> b, std::uint64_t p) {
  const std::uint64_t size = b.size();
  // Subtracting from size, instead of adding at and n, keeps a huge offset from wrapping round and
  // passing the test.
  auto has = [&](std::uint64_t at, std::uint64_t n) { return at <= size && n <= size - at; };
  // Reads four bytes without a bounds check, so has(at, 5) must come before it in the conditions
  // below.
  auto zero32 = [&](std::uint64_t at) { return b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 0 && b[at + 3] == 0; };
  // A length-prefixed string; the last one only needs its bytes to be present.
  auto string_at = [&](std::uint64_t& at) {
    if (!has(at, 2)) return false;
    // The length is big-endian, so 00 05 means five bytes. The cursor moves only once the whole
    // string is known to fit.
    const std::uint64_t n = (static_cast<std::uint64_t>(b[at]) << 8) | b[at + 1];
    if (n < 1 || n > 255 || !has(at + 2, n)) return false;
    at += 2 + n;
    return true;
  };
  if (!has(p, 4) || b[p] != 0 || b[p + 1] != 0 || b[p + 2] != 0 || b[p + 3] != 2) return false;
  std::uint64_t at = p + 4;
  if (!string_at(at) || !has(at, 5) || b[at] != 0x03 || !zero32(at + 1)) return false;
  at += 5;
  if (!string_at(at) || !has(at, 5) || b[at] != 0x02 || !zero32(at + 1)) return false;
  at += 5;
  return string_at(at);
}

// The result is an offset from the start of the blob, not from the end of the header. The first
// match wins and later candidates are not examined.
ConfigResult<std::uint64_t> locate_xtfx_tree_root(const DirectPrintConfigWrite& contract,
                                                  std::span<const std::uint8_t> blob, std::uint64_t header_bytes) {
  if (contract.xtfx_root_algorithm != kRootAlgorithm)
    return config_refusal<std::uint64_t>("The Direct Print profile selects an unsupported structural XTFX root parser.");
  if (blob.size() < header_bytes)
    return config_refusal<std::uint64_t>("The Direct Print configuration has an invalid XTFX serializer boundary.");
  for (std::uint64_t p = header_bytes; p + 4 <= blob.size(); ++p) {
    // Cheap first test before the grammar: the big-endian 2 that opens every root.
    if (blob[p + 3] != 2 || blob[p] != 0 || blob[p + 1] != 0 || blob[p + 2] != 0) continue;
    if (is_xtfx_tree_root(blob, p)) return ConfigResult<std::uint64_t>{p, {}};
  }
  return config_refusal<std::uint64_t>(
      "The Direct Print configuration contains no structurally valid PrintExp firmware-parameter tree.");
}

// With a 16-byte header, a 100-byte blob and a root at 60, the object is 16 + 40 = 56 bytes; blob
// bytes 16 to 59 are left out.
ConfigResult<std::vector<std::uint8_t>> build_xtfx_object(const DirectPrintConfigWrite& contract,
                                                          const ConfigReadReply& reply) {
  const std::uint64_t h = contract.write_blob_header_bytes;
  const std::vector<std::uint8_t>& blob = reply.read_blob;
  if (blob.size() < h)
    return config_refusal<std::vector<std::uint8_t>>("Current Direct Print configuration cannot supply the required serializer header.");
  const ConfigResult<std::uint64_t> root = locate_xtfx_tree_root(contract, blob, h);
  if (!root.ok()) return ConfigResult<std::vector<std::uint8_t>>{std::nullopt, root.error};
  std::vector<std::uint8_t> object(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(h));
  // Patches run while object holds just the header, so the bounds test also keeps them out of the
  // tree. Appending the tree first would let a wrong offset alter tree bytes.
  for (const DirectPrintHeaderPatch& patch : contract.header_patches) {
    if (patch.offset >= object.size())
      return config_refusal<std::vector<std::uint8_t>>("Direct Print XTFX serializer header patch is outside the current header.");
    object[patch.offset] = patch.value;
  }
  object.insert(object.end(), blob.begin() + static_cast<std::ptrdiff_t>(*root.value), blob.end());
  return ConfigResult<std::vector<std::uint8_t>>{std::move(object), {}};
}

// The scan goes on after a hit so that a second record with the same vid is reported as ambiguous
// instead of being silently ignored. Record order does not matter, and the result holds a copy of
// the record.
ConfigResult<HosonRecord> find_unique_config_record(const HosonInnerMessage& message, std::uint16_t vid,
                                                    const std::string& what) {
  const HosonRecord* found = nullptr;
  for (const HosonRecord& r : message.records) {
    if (r.vid != vid) continue;
    if (found != nullptr)
      return ConfigResult<HosonRecord>{std::nullopt, "Current Direct Print configuration contains an ambiguous " + what + "."};
    found = &r;
  }
  if (found == nullptr)
    return ConfigResult<HosonRecord>{std::nullopt, "Current Direct Print configuration is missing the required " + what + "."};
  return ConfigResult<HosonRecord>{*found, {}};
}

ConfigResult<ConfigReadReply> parse_config_read_reply(const DirectPrintProfile& profile,
                                                      std::span<const std::uint8_t> payload) {
  const DirectPrintProtocol& protocol = profile.protocol;
  if (!protocol.config_write) return config_refusal<ConfigReadReply>("The selected Direct Print profile has no configuration write contract.");
  const DirectPrintConfigWrite& contract = *protocol.config_write;
  // The exact-reply check has to pass before reply_tuple is dereferenced further down.
  const auto command = protocol.commands.find(contract.read_command);
  if (command == protocol.commands.end() || !command->second.declares_exact_reply())
    return config_refusal<ConfigReadReply>("The Direct Print configuration read command has no exact reply contract.");
  HosonRecordsParseResult parsed = parse_hoson_records(protocol, payload);
  if (!parsed.message)
    return ConfigResult<ConfigReadReply>{std::nullopt, "Current Direct Print configuration reply is invalid: " + parsed.error};
  const HosonInnerMessage& message = *parsed.message;
  if (!(message.tuple == *command->second.reply_tuple))
    return config_refusal<ConfigReadReply>("Current Direct Print configuration does not use the profile read-reply tuple.");
  ConfigReadReply reply;
  reply.reply_inner_id = message.command_id;
  for (std::size_t i = 0; i < 2; ++i) {
    ConfigResult<HosonRecord> record = find_unique_config_record(message, contract.read_signature_vids[i], "signature record");
    if (!record.ok()) return ConfigResult<ConfigReadReply>{std::nullopt, record.error};
    // Signature values are later sent back unchanged in the write packet, so type, count and the
    // 8-byte size are all settled here.
    if (record.value->value_type != contract.scalar_value_type || record.value->count != 1 || record.value->data.size() != 8)
      return config_refusal<ConfigReadReply>("Current Direct Print configuration signature record does not match the profile.");
    reply.signature_values[i] = record.value->data;
  }
  ConfigResult<HosonRecord> blob = find_unique_config_record(message, contract.read_blob_vid, "BSFX/XTFX blob record");
  if (!blob.ok()) return ConfigResult<ConfigReadReply>{std::nullopt, blob.error};
  // Count must equal the number of data bytes, which means the blob is counted in single bytes; an
  // empty blob is refused as well.
  if (blob.value->value_type != contract.blob_value_type || blob.value->count != blob.value->data.size() ||
      blob.value->data.empty())
    return config_refusal<ConfigReadReply>("Current Direct Print configuration blob has an invalid envelope.");
  reply.read_blob = std::move(blob.value->data);
  return ConfigResult<ConfigReadReply>{std::move(reply), {}};
}

ConfigResult<ConfigReadSplit> split_config_read_reply(const DirectPrintProfile& profile,
                                                      std::span<const std::uint8_t> payload) {
  if (!profile.protocol.config_write)
    return config_refusal<ConfigReadSplit>("The selected Direct Print profile has no configuration read contract.");
  const DirectPrintConfigWrite& contract = *profile.protocol.config_write;
  ConfigResult<ConfigReadReply> reply = parse_config_read_reply(profile, payload);
  if (!reply.ok()) return ConfigResult<ConfigReadSplit>{std::nullopt, reply.error};
  const ConfigResult<std::uint64_t> offset = locate_xtfx_tree_root(contract, reply.value->read_blob, contract.write_blob_header_bytes);
  if (!offset.ok()) return ConfigResult<ConfigReadSplit>{std::nullopt, offset.error};
  // Runs the same scan over the same blob, so the tree in this object begins at the offset found
  // above.
  ConfigResult<std::vector<std::uint8_t>> object = build_xtfx_object(contract, *reply.value);
  if (!object.ok()) return ConfigResult<ConfigReadSplit>{std::nullopt, object.error};
  ConfigReadSplit split;
  split.reply_inner_id = reply.value->reply_inner_id;
  split.xtfx_offset = *offset.value;
  split.bsfx_object.assign(reply.value->read_blob.begin(),
                           reply.value->read_blob.begin() + static_cast<std::ptrdiff_t>(*offset.value));
  split.xtfx_object = std::move(*object.value);
  // Taken from the built object and not from the blob, so these header bytes include the patches,
  // while bsfx_object keeps the unpatched ones.
  split.xtfx_header.assign(split.xtfx_object.begin(),
                           split.xtfx_object.begin() + static_cast<std::ptrdiff_t>(contract.write_blob_header_bytes));
  // The blob is moved out last because the bsfx_object copy above still reads from it.
  split.read_blob = std::move(reply.value->read_blob);
  return ConfigResult<ConfigReadSplit>{std::move(split), {}};
}

}  // namespace ryn::direct_print
