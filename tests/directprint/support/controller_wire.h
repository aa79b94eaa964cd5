#pragma once

// The controller double's own side of the Direct Print wire: its settings (magics, inner prefix,
// payload limit, the tuples it answers with, the configuration VIDs and the ACK record) and its
// own frame codec (outer frame, inner message with HSPP trailer, records). Written from the wire
// tables with zlib's crc32 as the only outside code; it never calls the product's codec or stream
// parser, so that the two cannot share a fault.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "directprint/support/config_blob_builder.h"

namespace qelvo_test::dpwire {

using Bytes = std::vector<std::uint8_t>;

struct Tuple {
  std::uint8_t type = 0;
  std::uint8_t group = 0;
  std::uint16_t value = 0;
  friend bool operator==(const Tuple&, const Tuple&) = default;
  friend auto operator<=>(const Tuple&, const Tuple&) = default;
};

struct Record {
  std::uint16_t vid = 0;
  std::uint16_t value_type = 0;
  std::uint32_t count = 0;
  Bytes data;
  friend bool operator==(const Record&, const Record&) = default;
};

struct Message {
  std::uint8_t prefix = 2;
  std::uint32_t command_id = 0;
  Tuple tuple;
  std::vector<Record> records;
};

struct OuterFrame {
  std::uint32_t sequence = 0;
  std::uint8_t outer_type = 0;
  Bytes payload;
};

// Everything the double needs to know about the wire of the printer it plays.
struct ControllerWire {
  std::array<std::uint8_t, 4> outer_magic{};  // wire order
  std::array<std::uint8_t, 4> hspp_magic{};   // wire order
  std::uint8_t inner_prefix = 2;              // of the messages the double sends
  std::uint32_t max_payload_bytes = 0;
  Tuple status_tuple;
  std::uint16_t status_key_value_type = 1;
  Tuple read_config_tuple;
  Tuple read_config_reply_tuple;
  Tuple write_config_tuple;
  Tuple write_config_reply_tuple;
  Tuple job_terminal_reply_tuple;
  Tuple diagnostic_tuple;
  // Configuration records.
  std::array<std::uint16_t, 2> read_signature_vids{};
  std::uint16_t read_blob_vid = 0;
  std::uint16_t scalar_value_type = 1;
  std::uint16_t blob_value_type = 5;
  std::array<std::uint16_t, 2> write_zero_vids{};
  std::array<std::uint16_t, 2> write_signature_vids{};
  std::uint16_t write_blob_vid = 0;
  std::uint32_t write_blob_header_bytes = 0;
  // The ACK record of a configuration write.
  std::uint16_t ack_vid = 0;
  std::uint16_t ack_value_type = 1;
  std::int64_t ack_value = 0;
};

// Standard reflected CRC-32 (zlib's).
std::uint32_t crc32_of(const std::uint8_t* bytes, std::size_t n);
// Complement of the end-around byte sum of header bytes 0..15.
std::uint8_t outer_check_byte(const std::uint8_t* header);

Bytes encode_outer(const ControllerWire& wire, std::uint32_t sequence, std::uint8_t outer_type, const Bytes& payload);
// Exactly one whole frame; nothing when any check fails.
std::optional<OuterFrame> parse_outer(const ControllerWire& wire, const Bytes& frame);

Bytes encode_inner(const ControllerWire& wire, const Message& message);
// Any prefix is taken; nothing when the trailer, header or records do not check out.
std::optional<Message> parse_inner(const ControllerWire& wire, const Bytes& payload);

// Record helpers.
Record int_record(std::uint16_t vid, std::int64_t value, std::uint16_t value_type = 1);
Record float_record(std::uint16_t vid, double value);
Record bytes_record(std::uint16_t vid, const Bytes& data, std::uint16_t value_type = 5);
Record array32_record(std::uint16_t vid, const std::vector<std::uint32_t>& values);
std::optional<std::int64_t> record_int(const Record& record);

// The status message: (key, value) record pairs in the given order.
Message status_message(const ControllerWire& wire, std::uint32_t command_id,
                       const std::vector<std::pair<std::uint16_t, std::int64_t>>& fields);

// The print job as a real controller runs it, for the double to play without scripts: the
// commands it knows and the statuses of its board.
struct JobFlow {
  Tuple job_start;                   // its first record is the job's pass count
  Tuple pass_info;                   // the PassInfo frames; one more of them is the PassEnd
  Tuple pause, resume, cancel;
  std::vector<std::pair<Tuple, Tuple>> replies;  // commands answered with a reply of their own
  std::chrono::milliseconds print_time{1500};    // from the PassEnd to the job's end
  bool print_starts = true;    // false: a JobStart is accepted but the board never reports printing
  bool idle_after_end = true;  // false: the job's terminal reply comes, the board never reports idle
  bool terminal_reply = true;  // false: the board reports idle at the job's end, its terminal reply never comes
  // Called on the double's thread once the job's end has gone out (the terminal reply and the
  // idle status, as the flow sends them).
  std::function<void()> on_end;
};

// The board statuses of the synthetic printer's status predicates.
using StatusFields = std::vector<std::pair<std::uint16_t, std::int64_t>>;
inline const StatusFields kIdleStatus = {{100, 0}, {101, 0}, {102, 0}};
inline const StatusFields kPrintingStatus = {{100, 1}, {101, 0}, {102, 0}};
inline const StatusFields kPausedStatus = {{100, 2}, {101, 0}, {102, 0}};
inline const StatusFields kResumedStatus = {{100, 1}, {101, 1}, {102, 0}};

}  // namespace qelvo_test::dpwire
