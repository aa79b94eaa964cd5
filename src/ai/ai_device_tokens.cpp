/*
 * Turns a device request into a GPU index or a plain yes or no; both request helpers normalise the
 * token first, while the parser takes the text as given.
 */
#include "ai/ai_device_tokens.h"

#include <limits>
#include <string>

#include "ai/background_removal_options.h"
#include "core/ascii.h"

namespace ryn {

bool parse_ai_gpu_index(std::string_view token, std::int32_t& index) {
  const std::string t = to_ascii_lower(std::string(trim_ascii_space(token)));
  std::string_view rest = t;
  if (rest.substr(0, 3) != "gpu") return false;
  rest.remove_prefix(3);
  if (!rest.empty() && (rest.front() == ':' || rest.front() == '_' || rest.front() == '-' || rest.front() == ' ')) {
    rest.remove_prefix(1);
  }
  if (rest.empty()) return false;
  std::int64_t value = 0;
  for (const char c : rest) {
    if (!is_ascii_digit(c)) return false;
    value = value * 10 + (c - '0');
    // Tested after every digit, so the 64-bit value cannot overflow however long the text is:
    // "gpu2147483648" is refused at its last digit, and index stays untouched.
    if (value > std::numeric_limits<std::int32_t>::max()) return false;
  }
  index = static_cast<std::int32_t>(value);
  return true;
}

bool requested_gpu_index(std::string_view token, std::int32_t& index) {
  return parse_ai_gpu_index(normalize_ai_device(token), index);
}

bool is_ai_gpu_request(std::string_view token) {
  const std::string t = normalize_ai_device(token);
  return t.compare(0, 3, "gpu") == 0;
}

}  // namespace ryn
