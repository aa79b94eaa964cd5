#include "core/text_tokens.h"

namespace ryn {

std::string compact_lowercase_token(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\v' || u == '\f' || c == '-' ||
        c == '_') {
      continue;
    }
    out.push_back((u >= 'A' && u <= 'Z') ? static_cast<char>(u - 'A' + 'a') : c);
  }
  return out;
}

}  // namespace ryn
