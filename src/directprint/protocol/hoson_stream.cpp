#include "directprint/protocol/hoson_stream.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <set>

namespace ryn::direct_print {
namespace {

std::uint32_t read_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void note(std::string* diagnostic, const std::string& text) {
  if (diagnostic != nullptr && diagnostic->empty()) *diagnostic = text;
}

constexpr const char* kStatusDecoder = "printexp-status-pairs-v1";

// The pair checks shared by both decoders (steps tuple, decoder and odd count).
bool check_status_message(const HosonInnerMessage& message, const DirectPrintProtocol& protocol,
                          const char* decoder_text, std::string* error) {
  if (!(message.tuple == protocol.status_triplet)) {
    if (error) *error = "Hoson inner message is not the profile's status tuple.";
    return false;
  }
  if (protocol.physical_print_progress.decoder != kStatusDecoder) {
    if (error) *error = decoder_text;
    return false;
  }
  if (message.records.size() % 2 != 0) {
    if (error) *error = "PrintExp status-pair payload has an odd record count.";
    return false;
  }
  return true;
}

// The semantic field a key record names, or nothing with the error text set.
std::optional<std::uint16_t> status_key(const HosonRecord& key, const DirectPrintProtocol& protocol,
                                        std::set<std::uint16_t>& seen, std::string* error) {
  if (key.value_type != protocol.physical_print_progress.key_value_type) {
    if (error) *error = "PrintExp status-pair key uses an unexpected value type.";
    return std::nullopt;
  }
  const auto value = key.as_int64();
  if (!value || static_cast<std::uint64_t>(*value) > 0xFFFF) {
    if (error) *error = "PrintExp status-pair key is outside the semantic field domain.";
    return std::nullopt;
  }
  const auto vid = static_cast<std::uint16_t>(*value);
  if (!seen.insert(vid).second) {
    if (error) *error = "PrintExp status-pair payload contains a duplicate semantic field.";
    return std::nullopt;
  }
  return vid;
}

}  // namespace

HosonStreamParser::HosonStreamParser(const DirectPrintProtocol* protocol) : protocol_(protocol) {}

std::uint64_t HosonStreamParser::limit() const {
  return static_cast<std::uint64_t>(protocol_->max_payload_bytes) + kHosonOuterHeaderBytes;
}

std::size_t HosonStreamParser::receive_room() const {
  if (protocol_ == nullptr) return 0;
  const std::uint64_t cap = limit();
  return buffer_.size() >= cap ? 0 : static_cast<std::size_t>(cap - buffer_.size());
}

bool HosonStreamParser::append(const std::uint8_t* bytes, std::size_t length, std::string* error) {
  if (protocol_ == nullptr || (bytes == nullptr && length != 0)) {
    if (error) *error = "Invalid Hoson stream parser input.";
    return false;
  }
  if (length == 0) return true;
  const std::uint64_t cap = limit();
  if (length > cap || buffer_.size() + static_cast<std::uint64_t>(length) > cap) {
    if (error) *error = "Hoson stream buffer exceeds the profile payload limit.";
    return false;
  }
  buffer_.insert(buffer_.end(), bytes, bytes + length);
  return true;
}

std::optional<HosonOuterFrame> HosonStreamParser::next_frame(std::string* diagnostic) {
  if (diagnostic != nullptr) diagnostic->clear();
  if (protocol_ == nullptr || buffer_.size() < 4) return std::nullopt;
  const DirectPrintProtocol& protocol = *protocol_;
  const std::uint8_t* magic = protocol.outer_magic.data();
  const std::uint32_t max = protocol.max_payload_bytes;

  // Offset of the next magic at or after `from`, or the buffer size when none.
  auto find_magic = [&](std::size_t from) -> std::size_t {
    if (buffer_.size() < 4 || from > buffer_.size() - 4) return buffer_.size();
    const auto begin = buffer_.begin() + static_cast<std::ptrdiff_t>(from);
    const auto it = std::search(begin, buffer_.end(), magic, magic + 4);
    return it == buffer_.end() ? buffer_.size() : static_cast<std::size_t>(it - buffer_.begin());
  };
  auto header_at = [&](std::size_t j, std::uint32_t* declared) {
    const std::uint8_t* h = buffer_.data() + j;
    *declared = read_u32(h + 9);
    return h[17] == hoson_outer_header_check_byte(h) && *declared <= max;
  };
  auto parses_at = [&](std::size_t j, std::uint32_t declared) {
    const std::span<const std::uint8_t> bytes(buffer_.data() + j,
                                              static_cast<std::size_t>(declared) + 18);
    return parse_hoson_outer_frame(protocol, bytes).frame.has_value();
  };
  auto drop = [&](std::size_t count) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
  };

  while (buffer_.size() >= 4) {
    if (std::memcmp(buffer_.data(), magic, 4) != 0) {
      const std::size_t k = buffer_.size() >= 5 ? find_magic(1) : buffer_.size();
      const std::size_t dropped = k < buffer_.size() ? k : buffer_.size() - 3;
      drop(dropped);
      note(diagnostic,
           "Hoson TCP stream contained " + std::to_string(dropped) +
               " unframed byte(s); parser resynchronized without dropping the connection.");
      continue;
    }
    if (buffer_.size() < kHosonOuterHeaderBytes) return std::nullopt;
    const std::uint8_t* h = buffer_.data();
    const std::uint32_t sequence = read_u32(h + 4);
    const std::uint8_t type = h[8];
    const std::uint32_t declared = read_u32(h + 9);
    if (h[17] != hoson_outer_header_check_byte(h)) {
      drop(4);
      note(diagnostic,
           "Hoson outer header checksum mismatch; frame was logged and skipped while retaining the "
           "connection.");
      continue;
    }
    if (declared > max) {
      oversized_ = HosonOversizedFrame{sequence, type, declared, max};
      drop(4);
      note(diagnostic,
           "Hoson TCP stream declared an oversized payload; frame was logged and skipped while "
           "retaining the "
           "connection.");
      continue;
    }
    const std::uint64_t whole = static_cast<std::uint64_t>(declared) + kHosonOuterHeaderBytes;
    if (buffer_.size() < whole) {
      // Cut short by the sender? Only a later complete valid frame proves it.
      std::optional<std::size_t> accepted;
      for (std::size_t j = find_magic(4); j < buffer_.size(); j = find_magic(j + 1)) {
        if (buffer_.size() - j < kHosonOuterHeaderBytes) break;
        std::uint32_t v = 0;
        if (header_at(j, &v) && buffer_.size() - j >= static_cast<std::uint64_t>(v) + 18 &&
            parses_at(j, v)) {
          accepted = j;
          break;
        }
      }
      if (!accepted) return std::nullopt;
      const std::size_t j = *accepted;
      const std::size_t observed = j >= kHosonOuterHeaderBytes ? j - kHosonOuterHeaderBytes : 0;
      drop(j);
      note(diagnostic,
           "Hoson outer sequence " + std::to_string(sequence) + ", type " + std::to_string(type) +
               " ended after " + std::to_string(observed) + " payload byte(s) while declaring " +
               std::to_string(declared) +
               "; parser resynchronized at the next complete valid outer frame and retained the "
               "connection.");
      continue;
    }
    auto parsed =
        parse_hoson_outer_frame(protocol, std::span<const std::uint8_t>(buffer_.data(), whole));
    if (parsed.frame) {
      drop(static_cast<std::size_t>(whole));
      return std::move(parsed.frame);
    }
    std::size_t cut = static_cast<std::size_t>(whole);
    for (std::size_t j = find_magic(4); j < buffer_.size(); j = find_magic(j + 1)) {
      if (buffer_.size() - j < kHosonOuterHeaderBytes) break;
      std::uint32_t v = 0;
      if (!header_at(j, &v)) continue;
      if (buffer_.size() - j < static_cast<std::uint64_t>(v) + 18 || parses_at(j, v)) {
        cut = j;
        break;
      }
    }
    const std::uint64_t observed =
        (cut >= kHosonOuterHeaderBytes && cut < whole) ? cut - kHosonOuterHeaderBytes : declared;
    drop(cut);
    note(diagnostic,
         parsed.error + " for outer sequence " + std::to_string(sequence) + ", type " +
             std::to_string(type) + ", declared payload " + std::to_string(declared) +
             " byte(s), observed prefix " + std::to_string(observed) +
             " byte(s); parser resynchronized at the next valid outer header and retained the "
             "connection.");
  }
  return std::nullopt;
}

bool HosonStreamParser::feed(const std::uint8_t* bytes, std::size_t length,
                             std::vector<HosonStreamEvent>& events, std::string* error) {
  if (protocol_ == nullptr || (bytes == nullptr && length != 0)) {
    if (error) *error = "Invalid Hoson stream parser input.";
    return false;
  }
  std::size_t offset = 0;
  while (offset < length) {
    // After the buffer was drained it holds no complete frame, so at least one byte fits.
    const std::size_t piece = std::min(receive_room(), length - offset);
    if (piece == 0 || !append(bytes + offset, piece, error)) return false;
    offset += piece;
    for (;;) {
      HosonStreamEvent event;
      event.frame = next_frame(&event.diagnostic);
      const bool got_frame = event.frame.has_value();
      if (got_frame || !event.diagnostic.empty()) events.push_back(std::move(event));
      if (!got_frame) break;
    }
  }
  return true;
}

std::optional<PrintExpStatusSnapshot> decode_printexp_status_pairs(
    const HosonInnerMessage& message, const DirectPrintProtocol& protocol, bool* complete,
    std::string* error) {
  if (complete != nullptr) *complete = false;
  if (!check_status_message(message, protocol,
                            "Direct Print profile uses an unsupported status decoder.", error)) {
    return std::nullopt;
  }
  PrintExpStatusSnapshot snapshot;
  std::set<std::uint16_t> seen;
  for (std::size_t i = 0; i + 1 < message.records.size(); i += 2) {
    const auto key = status_key(message.records[i], protocol, seen, error);
    if (!key) return std::nullopt;
    if (const auto value = message.records[i + 1].as_int64()) snapshot[*key] = *value;
  }
  if (complete != nullptr) {
    *complete = std::all_of(protocol.full_status_vids.begin(), protocol.full_status_vids.end(),
                            [&](std::uint16_t vid) { return snapshot.count(vid) != 0; });
  }
  if (error) error->clear();
  return snapshot;
}

std::optional<double> decode_physical_print_progress(const HosonInnerMessage& message,
                                                     const DirectPrintProtocol& protocol,
                                                     std::string* error) {
  if (!check_status_message(message, protocol,
                            "Direct Print profile uses an unsupported physical progress decoder.",
                            error)) {
    return std::nullopt;
  }
  const DirectPrintPhysicalPrintProgress& progress = protocol.physical_print_progress;
  std::set<std::uint16_t> seen;
  for (std::size_t i = 0; i + 1 < message.records.size(); i += 2) {
    const auto key = status_key(message.records[i], protocol, seen, error);
    if (!key) return std::nullopt;
    if (*key != progress.field_id) continue;
    const HosonRecord& value_record = message.records[i + 1];
    if (value_record.value_type != progress.value_type) {
      if (error) *error = "PrintExp physical progress field uses an unexpected value type.";
      return std::nullopt;
    }
    std::optional<double> value;
    if (progress.value_type == 2) {
      if (value_record.data.size() == 8) {
        double d = 0;
        static_assert(std::endian::native == std::endian::little,
                      "the wire float64 is little-endian");
        std::memcpy(&d, value_record.data.data(), 8);
        value = d;
      }
    } else if (const auto integer = value_record.as_int64()) {
      value = static_cast<double>(*integer);
    }
    if (!value || !std::isfinite(*value)) {
      if (error) *error = "PrintExp physical progress field is not a finite scalar.";
      return std::nullopt;
    }
    if (*value < progress.minimum_percent || *value > progress.maximum_percent) {
      if (error) *error = "PrintExp physical progress field is outside the profile bounds.";
      return std::nullopt;
    }
    if (error) error->clear();
    return value;
  }
  if (error) *error = "PrintExp status-pair payload is missing the physical progress field.";
  return std::nullopt;
}

bool status_matches_tuple(const PrintExpStatusSnapshot& snapshot,
                          const std::map<std::uint16_t, std::int64_t>& expected) {
  for (const auto& [vid, value] : expected) {
    const auto it = snapshot.find(vid);
    if (it == snapshot.end() || it->second != value) return false;
  }
  return true;
}

}  // namespace ryn::direct_print
