#pragma once

// The DataMgr object grammar of the controller's BSFX object: little-endian object headers and
// lists, compact field lists with their type codes, field lookups, the signature matcher and
// field-list scanner, and the CKLogicalChannel object. Pure functions of the bytes; every read is
// bounds-checked first.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ryn::direct_print {

using DataMgrBytes = std::span<const std::uint8_t>;

struct DataMgrObjectHeader {
  std::uint32_t object_id = 0;  // 0..65535
  std::string name;             // raw bytes
  std::uint64_t body_offset = 0;
  std::uint32_t kind = 0;
};

struct DataMgrField {
  std::uint8_t id = 0;
  std::uint8_t type = 0;  // as stored, array bit included
  std::optional<std::uint32_t> count;
  std::uint64_t data_offset = 0;
  std::uint64_t data_length = 0;
  std::int64_t int_value = 0;  // integer scalars (type codes 0..6)
  double float_value = 0.0;    // every scalar; 0 for arrays
};

struct DataMgrFieldList {
  std::uint64_t start_offset = 0;
  std::uint64_t end_offset = 0;
  std::vector<DataMgrField> fields;
};

// (field identifier, type byte) pairs.
using DataMgrSignature = std::vector<std::pair<std::uint8_t, std::uint8_t>>;

enum class SignatureMode : std::int32_t { exact = 0, each_once = 1 };

struct LogicalChannelObject {
  std::uint64_t start_offset = 0;
  std::uint64_t end_offset = 0;
  std::vector<DataMgrField> fields;
  std::int64_t physical_head = 0;
  std::vector<std::uint32_t> channels;
};

struct LogicalChannelResult {
  std::optional<LogicalChannelObject> value;
  std::string error;
  bool ok() const { return value.has_value(); }
};

std::uint32_t read_u32_le(const std::uint8_t* bytes);

std::optional<DataMgrFieldList> read_datamgr_field_list(DataMgrBytes blob, std::uint64_t offset);
std::optional<DataMgrObjectHeader> read_datamgr_object_header(DataMgrBytes blob, std::uint64_t offset, bool first,
                                                              std::uint32_t count, std::uint32_t kind);
std::optional<DataMgrObjectHeader> read_channel_object_header(DataMgrBytes blob, std::uint64_t offset, bool first,
                                                              std::uint32_t count);
std::optional<DataMgrObjectHeader> read_catalog_object_header(DataMgrBytes blob, std::uint64_t offset, bool first,
                                                              std::uint32_t count);
std::optional<std::int64_t> find_integer_field(const DataMgrFieldList& list, std::uint8_t id);
std::optional<std::vector<int>> read_uint8_array_field(DataMgrBytes blob, const DataMgrFieldList& list, std::uint8_t id);
bool is_printable_range(DataMgrBytes blob, std::uint64_t from, std::uint64_t to);
bool matches_signature(const DataMgrFieldList& list, const DataMgrSignature& signature, SignatureMode mode);
std::vector<DataMgrFieldList> scan_field_lists(DataMgrBytes blob, std::uint64_t from, std::uint64_t to,
                                               const DataMgrSignature& signature, bool each_once, bool skip_matched);
LogicalChannelResult read_logical_channel_object(DataMgrBytes blob, const DataMgrObjectHeader& header);

}  // namespace ryn::direct_print
