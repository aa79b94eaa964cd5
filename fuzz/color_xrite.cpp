// X-Rite measurement XML from memory: the reader must never crash, and a success must hold
// at least one ramp of 3 or more ascending tones.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "color/xrite_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ryn::RxfParseResult result;
  const bool ok = ryn::parse_rxf_cmyk_curves_text(text, "fuzz.xml", result);
  if (ok != result.ok || ok != result.message.empty()) __builtin_trap();
  bool any = false;
  for (const auto& ramp : result.cmyk_ramps) {
    if (ramp.tone.empty()) continue;
    if (ramp.tone.size() < 3 || ramp.l.size() != ramp.tone.size()) __builtin_trap();
    for (std::size_t i = 1; i < ramp.tone.size(); ++i) {
      if (!(ramp.tone[i] > ramp.tone[i - 1])) __builtin_trap();
    }
    any = true;
  }
  if (ok != any) __builtin_trap();
  return 0;
}
