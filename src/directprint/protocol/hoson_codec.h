#pragma once

// The byte-level codec of the printer controller's TCP protocol: the 18-byte outer frame, the
// inner message (16-byte header and typed VID records) and the 58-byte HSPP trailer that ends
// every inner message. Pure functions over byte vectors; every printer-specific constant comes
// from the profile's protocol section. Failures are an empty result plus one fixed sentence.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "directprint/profile/profile_commands.h"
#include "directprint/profile/protocol.h"
#include "directprint/profile/setting_values.h"

namespace ryn::direct_print {

using HosonBytes = std::vector<std::uint8_t>;
using HosonTuple = DirectPrintSemanticTuple;

inline constexpr std::size_t kHosonOuterHeaderBytes = 18;
inline constexpr std::size_t kHosonInnerHeaderBytes = 16;
inline constexpr std::size_t kHsppTrailerBytes = 58;

// Wire value types of a record; every other value is refused by writer and parser.
enum class HosonValueType : std::uint16_t {
  int64 = 1,    // signed 64-bit integer
  float64 = 2,  // IEEE double
  int64_b = 3,  // signed 64-bit integer (second integer kind)
  int64_c = 4,  // signed 64-bit integer (third integer kind)
  bytes = 5,    // count raw bytes
  bytes_b = 6,  // count raw bytes (second byte kind)
  array32 = 8,  // count 32-bit elements
};

struct HosonRecord {
  std::uint16_t vid = 0;
  std::uint16_t value_type = 0;
  std::uint32_t count = 0;
  HosonBytes data;

  // The little-endian signed value of a record of value type 1, 3 or 4 with exactly 8 data bytes.
  std::optional<std::int64_t> as_int64() const;
};

// Data length a value type and count require; nothing for an unsupported value type.
std::optional<std::uint64_t> hoson_record_data_length(std::uint16_t value_type,
                                                      std::uint32_t count);

struct HosonOuterFrame {
  std::uint32_t sequence = 0;
  std::uint8_t outer_type = 0;
  HosonBytes payload;
  HosonBytes frame;  // the whole frame as received, header included
};

struct HosonOuterParseResult {
  std::optional<HosonOuterFrame> frame;
  std::string error;  // set exactly when frame is absent
};

struct HosonInnerCommand {
  std::uint32_t command_id = 0;
  HosonTuple tuple;
  HosonBytes body;  // header and records, without the trailer
};

struct HosonInnerMessage {
  std::uint32_t command_id = 0;
  HosonTuple tuple;
  std::vector<HosonRecord> records;  // wire order
};

struct HosonRecordsParseResult {
  std::optional<HosonInnerMessage> message;
  std::string error;  // set exactly when message is absent
};

std::uint32_t hoson_crc32(std::span<const std::uint8_t> bytes);
std::uint32_t hspp_folded_checksum(std::span<const std::uint8_t> bytes);
// The complement of the end-around byte sum of header bytes 0..15 (byte 16 is not included).
std::uint8_t hoson_outer_header_check_byte(const std::uint8_t* header);

// Empty when the payload is longer than max_payload_bytes.
HosonBytes encode_hoson_outer_frame(const DirectPrintProtocol& protocol, std::uint32_t sequence,
                                    std::uint8_t outer_type, std::span<const std::uint8_t> payload);
// The input must be exactly one frame.
HosonOuterParseResult parse_hoson_outer_frame(const DirectPrintProtocol& protocol,
                                              std::span<const std::uint8_t> frame);

HosonBytes append_hspp_trailer(const DirectPrintProtocol& protocol,
                               std::span<const std::uint8_t> body);
HosonBytes encode_hoson_inner_message(const DirectPrintProtocol& protocol,
                                      const DirectPrintCommand& command, std::uint32_t command_id,
                                      const std::vector<HosonRecord>& records, std::string* error);
// The inner message of a profile control command; settings may be absent (nullptr).
HosonBytes build_control_command_payload(const DirectPrintProtocol& protocol,
                                         const DirectPrintCommand& command,
                                         std::uint32_t command_id, std::string* error,
                                         const DirectPrintSettingValues* settings);

bool check_hspp_trailer(const DirectPrintProtocol& protocol, std::span<const std::uint8_t> payload,
                        std::size_t* body_length, std::string* error);
std::optional<HosonInnerCommand> parse_hoson_inner_command(const DirectPrintProtocol& protocol,
                                                           std::span<const std::uint8_t> payload,
                                                           std::string* error);
HosonRecordsParseResult parse_hoson_records(const DirectPrintProtocol& protocol,
                                            std::span<const std::uint8_t> payload);

}  // namespace ryn::direct_print
