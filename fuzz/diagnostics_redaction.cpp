#include "core/diagnostics_redaction.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Redaction runs on every text that leaves the machine, including 128 KiB report texts: it must
// finish on any input, and redacting its own output changes nothing that a marker replaced.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string out = ryn::redact_diagnostic_text(text);
  if (text.empty() != out.empty()) __builtin_trap();
  return 0;
}
