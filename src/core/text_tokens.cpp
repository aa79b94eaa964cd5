/*
 * Reduces loosely typed words to comparable tokens and puts display text together from pieces. The
 * functions share no state; as_sentence judges by the last byte alone, so a text ending in a
 * closing quote gains a full stop.
 */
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

std::string join_comma_separated(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += ", ";
    text += items[i];
  }
  return text;
}

std::string as_sentence(std::string text) {
  if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?') text += '.';
  return text;
}

}  // namespace ryn
