/*
 * Encodes and parses the two layers of the wire format. Records go into a Message, encode_inner
 * turns that into header, records and trailer, and the result can travel as the payload of
 * encode_outer; reading goes the other way, parse_outer first and then parse_inner on its payload.
 * Both parsers check lengths and checksums before they hand anything out, and answer nullopt for a
 * frame that fails. Integers are read low byte first.
 */
#include "directprint/support/controller_wire.h"

#include <zlib.h>

#include <cstring>
#include <set>

namespace qelvo_test::dpwire {
namespace {

// Low byte first, and bits above the width are dropped: 0x1234 in 4 bytes becomes 34 12 00 00.
void put_le(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t get_le(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Types 1 to 4 take 8 bytes whatever the count says. The 4ull keeps the product in 64 bits, so a
// huge count cannot wrap to a small length. An unknown type has no length, so the parser could not
// find the next record and refuses the message.
std::optional<std::uint64_t> data_length(std::uint16_t value_type, std::uint32_t count) {
  switch (value_type) {
    case 1: case 2: case 3: case 4: return 8;
    case 5: case 6: return count;
    case 8: return 4ull * count;
    default: return std::nullopt;
  }
}

constexpr std::size_t kOuterHeader = 18;
constexpr std::size_t kInnerHeader = 16;
constexpr std::size_t kTrailer = 58;

}  // namespace

std::uint32_t crc32_of(const std::uint8_t* bytes, std::size_t n) {
  return static_cast<std::uint32_t>(::crc32(0L, bytes, static_cast<uInt>(n)));
}

// The carry is folded back until the sum fits a byte, then inverted. One fold may not be enough:
// 0x2FF gives 0x101, then 0x02, and the result is 0xFD.
std::uint8_t outer_check_byte(const std::uint8_t* header) {
  std::uint32_t sum = 0;
  for (int i = 0; i < 16; ++i) sum += header[i];
  while (sum >= 256) sum = (sum >> 8) + (sum & 0xFF);
  return static_cast<std::uint8_t>(~sum & 0xFF);
}

Bytes encode_outer(const ControllerWire& wire, std::uint32_t sequence, std::uint8_t outer_type, const Bytes& payload) {
  Bytes out(wire.outer_magic.begin(), wire.outer_magic.end());
  put_le(out, sequence, 4);
  out.push_back(outer_type);
  put_le(out, payload.size(), 4);
  put_le(out, crc32_of(payload.data(), payload.size()), 4);
  // Must come after the fields above and before the payload, as it is computed from the header
  // bytes already in the buffer.
  out.push_back(outer_check_byte(out.data()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::optional<OuterFrame> parse_outer(const ControllerWire& wire, const Bytes& frame) {
  if (frame.size() < kOuterHeader) return std::nullopt;
  if (!std::equal(wire.outer_magic.begin(), wire.outer_magic.end(), frame.begin())) return std::nullopt;
  const std::uint64_t n = get_le(&frame[9], 4);
  // The size must match exactly, so a buffer with a partial frame or with bytes of the next one is
  // refused. This also keeps the CRC below within the buffer.
  if (n > wire.max_payload_bytes || frame.size() != n + kOuterHeader) return std::nullopt;
  if (frame[17] != outer_check_byte(frame.data())) return std::nullopt;
  if (get_le(&frame[13], 4) != crc32_of(frame.data() + kOuterHeader, n)) return std::nullopt;
  OuterFrame out;
  out.sequence = static_cast<std::uint32_t>(get_le(&frame[4], 4));
  out.outer_type = frame[8];
  out.payload.assign(frame.begin() + kOuterHeader, frame.end());
  return out;
}

Bytes encode_inner(const ControllerWire& wire, const Message& message) {
  dpcfg::ReplyEnvelope envelope;
  envelope.prefix = message.prefix;
  envelope.command_id = message.command_id;
  envelope.tuple_type = message.tuple.type;
  envelope.tuple_group = message.tuple.group;
  envelope.tuple_value = message.tuple.value;
  // The first magic byte lands in the highest position, unlike the low-byte-first fields.
  envelope.hspp_magic = (std::uint32_t{wire.hspp_magic[0]} << 24) | (std::uint32_t{wire.hspp_magic[1]} << 16) |
                        (std::uint32_t{wire.hspp_magic[2]} << 8) | wire.hspp_magic[3];
  std::vector<dpcfg::ReplyRecord> records;
  for (const Record& r : message.records) records.push_back({r.vid, r.value_type, r.count, r.data});
  return dpcfg::inner_message(envelope, records);
}

std::optional<Message> parse_inner(const ControllerWire& wire, const Bytes& payload) {
  if (payload.size() < kInnerHeader + kTrailer) return std::nullopt;
  const std::size_t body = payload.size() - kTrailer;
  const std::uint8_t* t = payload.data() + body;
  if (!std::equal(wire.hspp_magic.begin(), wire.hspp_magic.end(), t) || t[4] != 1) return std::nullopt;
  // The trailer is checked in three parts: this CRC covers its last 32 bytes, the next one covers
  // header and records, and the folded checksum covers its first 22 bytes, both CRCs included.
  if (get_le(t + 14, 4) != crc32_of(t + 26, 32)) return std::nullopt;
  if (get_le(t + 18, 4) != crc32_of(payload.data(), body)) return std::nullopt;
  if (get_le(t + 22, 4) != dpcfg::hspp_folded_checksum(t, 22)) return std::nullopt;
  const std::uint8_t* p = payload.data();
  if (p[1] != 0 || p[2] != 0 || p[9] != 0) return std::nullopt;
  Message m;
  m.prefix = p[0];
  m.command_id = static_cast<std::uint32_t>(get_le(p + 3, 4));
  m.tuple = Tuple{p[7], p[8], static_cast<std::uint16_t>(get_le(p + 10, 2))};
  const std::uint64_t count = get_le(p + 12, 4);
  std::size_t at = kInnerHeader;
  std::set<std::uint16_t> seen;
  for (std::uint64_t i = 0; i < count; ++i) {
    // The position never passes the end of the body, so the unsigned subtraction cannot wrap. A
    // false record count ends here once the bytes run out.
    if (body - at < 8) return std::nullopt;
    Record r;
    r.vid = static_cast<std::uint16_t>(get_le(p + at, 2));
    r.value_type = static_cast<std::uint16_t>(get_le(p + at + 2, 2));
    r.count = static_cast<std::uint32_t>(get_le(p + at + 4, 4));
    const std::optional<std::uint64_t> length = data_length(r.value_type, r.count);
    // The length is compared with what remains before anything is copied; a repeated VID refuses
    // the whole message.
    if (!length || body - at - 8 < *length || !seen.insert(r.vid).second) return std::nullopt;
    r.data.assign(p + at + 8, p + at + 8 + *length);
    at += 8 + *length;
    m.records.push_back(std::move(r));
  }
  // Bytes left after the counted records are an error: with a 40-byte body, a single integer
  // record ends at 16 + 8 + 8 = 32 and the message is refused.
  if (at != body) return std::nullopt;
  return m;
}

// Negative values go out as two's complement, -1 as eight FF bytes, and record_int casts them
// back.
Record int_record(std::uint16_t vid, std::int64_t value, std::uint16_t value_type) {
  Record r{vid, value_type, 1, {}};
  put_le(r.data, static_cast<std::uint64_t>(value), 8);
  return r;
}

Record float_record(std::uint16_t vid, double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, 8);
  Record r{vid, 2, 1, {}};
  put_le(r.data, bits, 8);
  return r;
}

Record bytes_record(std::uint16_t vid, const Bytes& data, std::uint16_t value_type) {
  return Record{vid, value_type, static_cast<std::uint32_t>(data.size()), data};
}

// The count is of values, not bytes: three values give count 3 and 12 bytes of data.
Record array32_record(std::uint16_t vid, const std::vector<std::uint32_t>& values) {
  Record r{vid, 8, static_cast<std::uint32_t>(values.size()), {}};
  for (std::uint32_t v : values) put_le(r.data, v, 4);
  return r;
}

// Type 2 is refused although it also has 8 bytes, because float_record stores the bits of a double
// there.
std::optional<std::int64_t> record_int(const Record& record) {
  if ((record.value_type != 1 && record.value_type != 3 && record.value_type != 4) || record.data.size() != 8)
    return std::nullopt;
  return static_cast<std::int64_t>(get_le(record.data.data(), 8));
}

// Each field becomes two records, key then value: {100, 1}, {101, 0} gives records 1 to 4 holding
// 100, 1, 101, 0.
Message status_message(const ControllerWire& wire, std::uint32_t command_id,
                       const std::vector<std::pair<std::uint16_t, std::int64_t>>& fields) {
  Message m;
  m.prefix = wire.inner_prefix;
  m.command_id = command_id;
  m.tuple = wire.status_tuple;
  // The records are numbered 1, 2, ... (a message never repeats a record VID); the key record's
  // value names the field.
  std::uint16_t next = 1;
  for (const auto& [key, value] : fields) {
    m.records.push_back(int_record(next++, key, wire.status_key_value_type));
    m.records.push_back(int_record(next++, value));
  }
  return m;
}

}  // namespace qelvo_test::dpwire
