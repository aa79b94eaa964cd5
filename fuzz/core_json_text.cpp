// The JSON text of the program's stored files (core/json_text.h), strict and repairing: a parse
// never crashes; an error's place lies in the text; what the strict read takes, the repairing read
// takes the same way without a repair; and whatever a read takes is written and read back
// strictly, unchanged (a repaired byte as its escape, a repaired number as null).
#include "core/json_text.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace {

bool place_in(const ryn::JsonTextPlace& place, std::size_t size) {
  return place.offset <= size && place.line >= 1 && place.column >= 1 && place.column <= place.offset + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bool trailing : {false, true}) {
    ryn::JsonTextOptions strict_options;
    strict_options.allow_trailing = trailing;
    ryn::JsonTextOptions repair_options = strict_options;
    repair_options.repair_damage = true;

    nlohmann::json strict;
    const ryn::JsonTextParse strict_parse = ryn::parse_json_file_text(text, strict, strict_options);
    nlohmann::json repaired;
    const ryn::JsonTextParse repair_parse = ryn::parse_json_file_text(text, repaired, repair_options);
    if (!strict_parse.ok && !place_in(strict_parse.error_place, size)) __builtin_trap();
    if (!repair_parse.ok && !place_in(repair_parse.error_place, size)) __builtin_trap();
    if (strict_parse.ok == strict.is_discarded()) __builtin_trap();
    if (strict_parse.ok) {
      if (!repair_parse.ok || !repair_parse.repairs.empty() || repaired != strict) __builtin_trap();
    }
    if (!repair_parse.ok) continue;
    for (const ryn::JsonTextRepair& repair : repair_parse.repairs) {
      if (!place_in(repair.place, size) || repair.place.offset >= size || repair.text.empty()) __builtin_trap();
    }
    nlohmann::json back;
    if (!ryn::parse_json_file_text(ryn::json_file_text(repaired, 2), back, {}).ok || back != repaired) __builtin_trap();
  }
  return 0;
}
