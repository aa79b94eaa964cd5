#include "core/text_tokens.h"

#include "core/ascii.h"

namespace ryn {

std::string compact_lowercase_token(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_ascii_space(c) || c == '-' || c == '_') continue;
    out.push_back(ascii_lower(c));
  }
  return out;
}

}  // namespace ryn
