#pragma once

// Printer commands and typed VID record templates of a Direct Print profile.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "directprint/profile/profile_readers.h"

namespace ryn::direct_print {

enum class DirectPrintRecordType : std::int32_t {
  int32 = 0,
  float64 = 1,
  string64 = 2,
  float32_array = 3,
  bytes = 4,
};

// A template's scalar `value`, in the JSON kind it was written as (an unsigned literal above the
// signed range keeps its 64-bit pattern).
using DirectPrintTemplateValue = std::variant<std::int64_t, double, std::string>;

struct DirectPrintRecordTemplate {
  std::uint16_t vid = 0;
  DirectPrintRecordType type = DirectPrintRecordType::int32;
  std::string source;                          // "constant": the template's own value
  std::optional<DirectPrintTemplateValue> value;
  std::map<std::string, double> value_members;  // an object `value`, one number per member
  std::vector<std::uint8_t> value_hex;
};

struct DirectPrintCommand {
  DirectPrintSemanticTuple tuple;
  std::vector<std::uint8_t> suffix_hex;
  std::vector<DirectPrintRecordTemplate> records;
  std::optional<DirectPrintSemanticTuple> reply_tuple;
  std::optional<std::uint32_t> repeat_ms;  // 1 to 60000

  // A command is acknowledged by an exact semantic reply exactly when it declares reply_tuple;
  // without one, transport acceptance is its only acknowledgement.
  bool declares_exact_reply() const { return reply_tuple.has_value(); }
};

// The command table of a protocol, by exact (case-sensitive) name.
using DirectPrintCommandMap = std::map<std::string, DirectPrintCommand>;

// The path of a command is "profile.protocol.commands." + its name.
DirectPrintCommand parse_protocol_command(const nlohmann::json& value, const std::string& path);
DirectPrintRecordTemplate parse_record_template(const nlohmann::json& value, const std::string& path);
// A non-empty list in file order with pairwise distinct VIDs.
std::vector<DirectPrintRecordTemplate> parse_record_array(const nlohmann::json& value, const std::string& path);

}  // namespace ryn::direct_print
