#include "directprint/protocol/hoson_codec.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

namespace ryn::direct_print {
namespace {

void put_u16(HosonBytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_u32(HosonBytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_u32_at(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint16_t get_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void set_error(std::string* error, const char* text) {
  if (error != nullptr) *error = text;
}

// The 12 header bytes before the record count.
void put_inner_header_prefix(HosonBytes& out, std::uint32_t command_id, const HosonTuple& tuple) {
  out.push_back(2);
  out.push_back(0);
  out.push_back(0);
  put_u32(out, command_id);
  out.push_back(tuple.type);
  out.push_back(tuple.group);
  out.push_back(0);
  put_u16(out, tuple.value);
}

}  // namespace

std::optional<std::int64_t> HosonRecord::as_int64() const {
  if (value_type != 1 && value_type != 3 && value_type != 4) return std::nullopt;
  if (data.size() != 8) return std::nullopt;
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | data[static_cast<std::size_t>(i)];
  return static_cast<std::int64_t>(v);
}

std::optional<std::uint64_t> hoson_record_data_length(std::uint16_t value_type,
                                                      std::uint32_t count) {
  switch (value_type) {
    case 1:
    case 2:
    case 3:
    case 4:
      return 8;
    case 5:
    case 6:
      return count;
    case 8:
      return 4ull * count;
    default:
      return std::nullopt;
  }
}

std::uint32_t hoson_crc32(std::span<const std::uint8_t> bytes) {
  // zlib takes at most a uInt per call.
  uLong crc = crc32(0L, Z_NULL, 0);
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const auto piece = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
    crc = crc32(crc, p, piece);
    p += piece;
    left -= piece;
  }
  return static_cast<std::uint32_t>(crc);
}

std::uint32_t hspp_folded_checksum(std::span<const std::uint8_t> bytes) {
  // The controller's checksum: 16-bit words that advance by one byte, so consecutive words overlap.
  std::uint32_t sum = 0;
  std::size_t index = 0;
  std::size_t remaining = bytes.size();
  while (remaining >= 2) {
    sum += static_cast<std::uint32_t>(bytes[index]) + 256u * bytes[index + 1];
    index += 1;
    remaining -= 2;
  }
  if (remaining == 1 && index < bytes.size()) sum += bytes[index];
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return ~sum;
}

std::uint8_t hoson_outer_header_check_byte(const std::uint8_t* header) {
  std::uint32_t sum = 0;
  for (int i = 0; i < 16; ++i) sum += header[i];
  while (sum >= 256) sum = (sum >> 8) + (sum & 0xFF);
  return static_cast<std::uint8_t>(~sum);
}

HosonBytes encode_hoson_outer_frame(const DirectPrintProtocol& protocol, std::uint32_t sequence,
                                    std::uint8_t outer_type,
                                    std::span<const std::uint8_t> payload) {
  if (payload.size() > protocol.max_payload_bytes || payload.size() > 0xFFFFFFFFull) return {};
  HosonBytes out;
  out.reserve(kHosonOuterHeaderBytes + payload.size());
  out.insert(out.end(), protocol.outer_magic.begin(), protocol.outer_magic.end());
  put_u32(out, sequence);
  out.push_back(outer_type);
  put_u32(out, static_cast<std::uint32_t>(payload.size()));
  put_u32(out, hoson_crc32(payload));
  out.push_back(hoson_outer_header_check_byte(out.data()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

HosonOuterParseResult parse_hoson_outer_frame(const DirectPrintProtocol& protocol,
                                              std::span<const std::uint8_t> frame) {
  HosonOuterParseResult result;
  if (frame.size() < kHosonOuterHeaderBytes) {
    result.error = "Hoson outer frame is shorter than its header.";
    return result;
  }
  const std::uint8_t* h = frame.data();
  if (std::memcmp(h, protocol.outer_magic.data(), 4) != 0) {
    result.error = "Hoson outer frame magic mismatch.";
    return result;
  }
  const std::uint32_t declared = get_u32(h + 9);
  if (declared > protocol.max_payload_bytes) {
    result.error = "Hoson outer payload exceeds the selected profile limit.";
    return result;
  }
  if (frame.size() != static_cast<std::uint64_t>(declared) + kHosonOuterHeaderBytes) {
    result.error = "Hoson outer frame length mismatch.";
    return result;
  }
  if (h[17] != hoson_outer_header_check_byte(h)) {
    result.error = "Hoson outer header checksum mismatch.";
    return result;
  }
  const auto payload = frame.subspan(kHosonOuterHeaderBytes);
  if (get_u32(h + 13) != hoson_crc32(payload)) {
    result.error = "Hoson outer payload CRC mismatch.";
    return result;
  }
  HosonOuterFrame out;
  out.sequence = get_u32(h + 4);
  out.outer_type = h[8];
  out.payload.assign(payload.begin(), payload.end());
  out.frame.assign(frame.begin(), frame.end());
  result.frame = std::move(out);
  return result;
}

HosonBytes append_hspp_trailer(const DirectPrintProtocol& protocol,
                               std::span<const std::uint8_t> body) {
  HosonBytes out;
  out.reserve(body.size() + kHsppTrailerBytes);
  out.assign(body.begin(), body.end());
  std::uint8_t trailer[kHsppTrailerBytes] = {};
  std::memcpy(trailer, protocol.hspp_magic.data(), 4);
  trailer[4] = 1;
  put_u32_at(trailer + 14, hoson_crc32(std::span<const std::uint8_t>(trailer + 26, 32)));
  put_u32_at(trailer + 18, hoson_crc32(body));
  put_u32_at(trailer + 22, hspp_folded_checksum(std::span<const std::uint8_t>(trailer, 22)));
  out.insert(out.end(), trailer, trailer + kHsppTrailerBytes);
  return out;
}

HosonBytes encode_hoson_inner_message(const DirectPrintProtocol& protocol,
                                      const DirectPrintCommand& command, std::uint32_t command_id,
                                      const std::vector<HosonRecord>& records, std::string* error) {
  HosonBytes body;
  put_inner_header_prefix(body, command_id, command.tuple);
  if (records.size() > 0xFFFFFFFFull) {
    set_error(error, "Hoson record count exceeds the wire domain.");
    return {};
  }
  put_u32(body, static_cast<std::uint32_t>(records.size()));
  std::set<std::uint16_t> seen;
  for (const HosonRecord& record : records) {
    if (!seen.insert(record.vid).second) {
      set_error(error, "Hoson record list contains a duplicate VID.");
      return {};
    }
    const auto length = hoson_record_data_length(record.value_type, record.count);
    if (!length) {
      set_error(error, "Hoson record uses an unsupported value type.");
      return {};
    }
    if (record.data.size() != *length) {
      set_error(error, "Hoson record data length does not match its declared type/count.");
      return {};
    }
    put_u16(body, record.vid);
    put_u16(body, record.value_type);
    put_u32(body, record.count);
    body.insert(body.end(), record.data.begin(), record.data.end());
  }
  return append_hspp_trailer(protocol, body);
}

HosonBytes build_control_command_payload(const DirectPrintProtocol& protocol,
                                         const DirectPrintCommand& command,
                                         std::uint32_t command_id, std::string* error,
                                         const DirectPrintSettingValues* settings) {
  if (command.records.empty()) {
    // The suffix supplies the record count and any records itself.
    HosonBytes body;
    put_inner_header_prefix(body, command_id, command.tuple);
    body.insert(body.end(), command.suffix_hex.begin(), command.suffix_hex.end());
    if (body.size() < kHosonInnerHeaderBytes) {
      set_error(error, "Control command suffix does not form a complete command body.");
      return {};
    }
    return append_hspp_trailer(protocol, body);
  }
  std::vector<HosonRecord> records;
  records.reserve(command.records.size());
  for (const DirectPrintRecordTemplate& declared : command.records) {
    std::int64_t value = 0;
    if (declared.source == "setting_boolean") {
      const auto* id = declared.value ? std::get_if<std::string>(&*declared.value) : nullptr;
      std::optional<bool> flag;
      if (id != nullptr && settings != nullptr) flag = settings->get_bool(*id);
      if (!flag || declared.type != DirectPrintRecordType::int32) {
        set_error(error, "Control command boolean setting is missing or invalid.");
        return {};
      }
      value = *flag ? 1 : 0;
    } else {
      const auto* constant = declared.value ? std::get_if<std::int64_t>(&*declared.value) : nullptr;
      if (declared.source != "constant" || constant == nullptr ||
          declared.type != DirectPrintRecordType::int32) {
        set_error(error, "Control command record has an unsupported scalar source or type.");
        return {};
      }
      value = *constant;
    }
    HosonRecord record;
    record.vid = declared.vid;
    record.value_type = 1;
    record.count = 1;
    const auto bits = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) record.data.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    records.push_back(std::move(record));
  }
  return encode_hoson_inner_message(protocol, command, command_id, records, error);
}

bool check_hspp_trailer(const DirectPrintProtocol& protocol, std::span<const std::uint8_t> payload,
                        std::size_t* body_length, std::string* error) {
  if (payload.size() < kHsppTrailerBytes) {
    set_error(error, "Hoson inner payload is shorter than the HSPP trailer.");
    return false;
  }
  const std::size_t body = payload.size() - kHsppTrailerBytes;
  if (body_length != nullptr) *body_length = body;
  const std::uint8_t* t = payload.data() + body;
  if (std::memcmp(t, protocol.hspp_magic.data(), 4) != 0) {
    set_error(error, "Hoson inner payload has an invalid HSPP magic.");
    return false;
  }
  if (t[4] != 1) {
    set_error(error, "Hoson HSPP trailer version is unsupported.");
    return false;
  }
  if (get_u32(t + 14) != hoson_crc32(std::span<const std::uint8_t>(t + 26, 32))) {
    set_error(error, "Hoson HSPP tail CRC mismatch.");
    return false;
  }
  if (get_u32(t + 18) != hoson_crc32(payload.first(body))) {
    set_error(error, "Hoson HSPP body CRC mismatch.");
    return false;
  }
  if (get_u32(t + 22) != hspp_folded_checksum(std::span<const std::uint8_t>(t, 22))) {
    set_error(error, "Hoson HSPP folded checksum mismatch.");
    return false;
  }
  return true;
}

std::optional<HosonInnerCommand> parse_hoson_inner_command(const DirectPrintProtocol& protocol,
                                                           std::span<const std::uint8_t> payload,
                                                           std::string* error) {
  std::size_t body_length = 0;
  if (!check_hspp_trailer(protocol, payload, &body_length, error)) return std::nullopt;
  const std::uint8_t* b = payload.data();
  const auto& prefixes = protocol.inner_message_prefixes;
  if (body_length < kHosonInnerHeaderBytes ||
      std::find(prefixes.begin(), prefixes.end(), b[0]) == prefixes.end() || b[1] != 0 ||
      b[2] != 0 || b[9] != 0) {
    set_error(error, "Hoson inner command header is invalid.");
    return std::nullopt;
  }
  HosonInnerCommand command;
  command.command_id = get_u32(b + 3);
  command.tuple = HosonTuple{b[7], b[8], get_u16(b + 10)};
  command.body.assign(b, b + body_length);
  return command;
}

HosonRecordsParseResult parse_hoson_records(const DirectPrintProtocol& protocol,
                                            std::span<const std::uint8_t> payload) {
  HosonRecordsParseResult result;
  auto command = parse_hoson_inner_command(protocol, payload, &result.error);
  if (!command) return result;
  const HosonBytes& body = command->body;
  const std::uint32_t count = get_u32(body.data() + 12);
  std::size_t cursor = kHosonInnerHeaderBytes;
  HosonInnerMessage message;
  message.command_id = command->command_id;
  message.tuple = command->tuple;
  std::set<std::uint16_t> seen;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (body.size() - cursor < 8) {
      result.error = "Hoson record header exceeds the validated HSPP body.";
      return result;
    }
    HosonRecord record;
    record.vid = get_u16(body.data() + cursor);
    record.value_type = get_u16(body.data() + cursor + 2);
    record.count = get_u32(body.data() + cursor + 4);
    const auto length = hoson_record_data_length(record.value_type, record.count);
    if (!length) {
      result.error = "Hoson record uses an unsupported value type.";
      return result;
    }
    if (body.size() - cursor - 8 < *length) {
      result.error = "Hoson record data exceeds the validated HSPP body.";
      return result;
    }
    if (!seen.insert(record.vid).second) {
      result.error = "Hoson inner message contains a duplicate VID.";
      return result;
    }
    const auto* data = body.data() + cursor + 8;
    record.data.assign(data, data + *length);
    cursor += 8 + static_cast<std::size_t>(*length);
    message.records.push_back(std::move(record));
  }
  if (cursor != body.size()) {
    result.error = "Hoson inner body contains unparsed or missing bytes.";
    return result;
  }
  result.message = std::move(message);
  return result;
}

}  // namespace ryn::direct_print
