/*
 * Supplies the input side of the wire tests: a protocol with fixed small values, records in a
 * known byte layout, and thin wrappers that have the codec turn them into messages and frames. The
 * steps nest: records go into inner, and its result can serve as the payload of outer, both
 * encoding with the protocol they are given. The VID constants also appear in the status
 * predicates, so a change to one reaches every predicate that uses it.
 */
#pragma once

// A small in-memory Direct Print profile and frame builders for the wire tests.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "directprint/profile/direct_print_profile.h"
#include "directprint/protocol/hoson_codec.h"

namespace wire_test {

using ryn::direct_print::DirectPrintCommand;
using ryn::direct_print::DirectPrintProfile;
using ryn::direct_print::DirectPrintProtocol;
using ryn::direct_print::HosonBytes;
using ryn::direct_print::HosonRecord;
using ryn::direct_print::HosonTuple;

inline constexpr HosonTuple kStatusTuple{0x10, 0x01, 0x0100};
inline constexpr HosonTuple kTerminalTuple{0x10, 0x02, 0x0200};
inline constexpr HosonTuple kReadConfigReply{0x10, 0x03, 0x0300};
inline constexpr HosonTuple kDiagnosticTuple{0x10, 0x04, 0x0400};
inline constexpr HosonTuple kOtherTuple{0x20, 0x05, 0x0500};

// Status field VIDs of the test profile.
inline constexpr std::uint16_t kStateVid = 3;
inline constexpr std::uint16_t kMotionVid = 17;
inline constexpr std::uint16_t kProgressVid = 40;

// max_payload sets both the payload limit and the receive chunk, so this argument cannot set the
// two apart.
inline DirectPrintProtocol make_protocol(std::uint32_t max_payload = 4096) {
  DirectPrintProtocol p;
  p.outer_magic = {0x11, 0x22, 0x33, 0x44};
  p.hspp_magic = {0x48, 0x53, 0x50, 0x50};
  p.inner_message_prefixes = {2, 3};
  p.max_payload_bytes = max_payload;
  p.receive_chunk_bytes = max_payload;
  p.full_status_vids = {kStateVid, kMotionVid};
  p.status_triplet = kStatusTuple;
  p.physical_print_progress.decoder = "printexp-status-pairs-v1";
  p.physical_print_progress.field_id = kProgressVid;
  // Type 1 is also what int_record writes by default, so a pair such as {40, 55} from status_pairs
  // carries the types set here.
  p.physical_print_progress.key_value_type = 1;
  p.physical_print_progress.value_type = 1;
  p.physical_print_progress.minimum_percent = 0;
  p.physical_print_progress.maximum_percent = 100;
  p.job_terminal_reply_tuple = kTerminalTuple;
  // state 1 idle, 2 printing, 3 paused, 9 alarm (motion 0 still, 1 moving)
  p.status_predicates["idle"].integer_records = {{kStateVid, 1}, {kMotionVid, 0}};
  p.status_predicates["print_started"].integer_records = {{kStateVid, 2}};
  p.status_predicates["paused"].integer_records = {{kStateVid, 3}};
  p.status_predicates["resumed"].integer_records = {{kStateVid, 2}};
  p.status_predicates["head_crash"].integer_records = {{kStateVid, 9}};
  p.status_predicates["lid_open"].integer_records = {{kStateVid, 8}};
  // Lists state 1 alone, while idle also lists motion 0. Both alarms below name this one status as
  // their release.
  p.status_predicates["released"].integer_records = {{kStateVid, 1}};
  p.protective_alarms["a_head"].active_statuses = {"head_crash"};
  p.protective_alarms["a_head"].released_status = "released";
  p.protective_alarms["b_lid"].active_statuses = {"lid_open"};
  p.protective_alarms["b_lid"].released_status = "released";
  DirectPrintCommand read;
  // Request and reply share their first two numbers and differ in the third, 0x0001 against
  // 0x0300.
  read.tuple = {0x10, 0x03, 0x0001};
  read.suffix_hex = {0, 0, 0, 0};
  read.reply_tuple = kReadConfigReply;
  p.commands["read_config"] = read;
  return p;
}

// Fills in the protocol only. Each call builds a new object, so a test can change its profile
// without touching another one.
inline std::shared_ptr<DirectPrintProfile> make_profile(std::uint32_t max_payload = 4096) {
  auto profile = std::make_shared<DirectPrintProfile>();
  profile->protocol = make_protocol(max_payload);
  return profile;
}

// Writes eight bytes, low byte first, whatever value_type says: 258 becomes 02 01 and six zeros,
// and -1 becomes eight FF bytes.
inline HosonRecord int_record(std::uint16_t vid, std::int64_t value, std::uint16_t value_type = 1) {
  HosonRecord r{vid, value_type, 1, {}};
  for (int i = 0; i < 8; ++i)
    r.data.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
  return r;
}

inline HosonRecord float_record(std::uint16_t vid, double value) {
  HosonRecord r{vid, 2, 1, HosonBytes(8)};
  // memcpy keeps the host's byte order, so the low byte comes first only on a little-endian host.
  std::memcpy(r.data.data(), &value, 8);
  return r;
}

inline HosonRecord bytes_record(std::uint16_t vid, HosonBytes data) {
  // Read before the move below, which hands the buffer over. The count is in bytes.
  const auto count = static_cast<std::uint32_t>(data.size());
  return HosonRecord{vid, 5, count, std::move(data)};
}

// An inner message with that tuple and records, or empty bytes when the codec refuses them.
inline HosonBytes inner(const DirectPrintProtocol& p, HosonTuple tuple, std::uint32_t id,
                        const std::vector<HosonRecord>& records) {
  DirectPrintCommand command;
  command.tuple = tuple;
  return ryn::direct_print::encode_hoson_inner_message(p, command, id, records, nullptr);
}

// Key/value pairs of a status report as records.
inline std::vector<HosonRecord> status_pairs(
    const std::vector<std::pair<std::int64_t, std::int64_t>>& pairs) {
  std::vector<HosonRecord> records;
  std::uint16_t vid = 1;
  for (const auto& [key, value] : pairs) {
    // Record VIDs run on from 1 and the key travels as a value: {{3, 2}, {17, 1}} gives VIDs 1 to
    // 4 the values 3, 2, 17 and 1.
    records.push_back(int_record(vid++, key));
    records.push_back(int_record(vid++, value));
  }
  return records;
}

inline HosonBytes outer(const DirectPrintProtocol& p, std::uint32_t sequence, std::uint8_t type,
                        const HosonBytes& payload) {
  return ryn::direct_print::encode_hoson_outer_frame(p, sequence, type, payload);
}

}  // namespace wire_test
