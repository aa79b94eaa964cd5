#pragma once

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks): the ICC profiles that
// colour-config packages embed and the blobs of web-service uploads. Bytes travel in
// std::string, which holds any byte value.

#include <string>
#include <string_view>

namespace ryn {

// Never fails; an empty input gives an empty text.
std::string encode_base64(std::string_view bytes);

// Clears `bytes`, then decodes. White space (blank, tab, LF, VT, FF, CR) is ignored anywhere.
// On failure returns false and, when `error` is given, sets one of "Invalid base64 payload
// length.", "Invalid base64 payload.", "Invalid base64 padding." or "Invalid base64 padding
// position."; `bytes` then holds a partial result that must not be used. The spare low bits of
// a padded group are not checked. Never throws except on exhausted memory.
bool decode_base64(std::string_view text, std::string& bytes, std::string* error = nullptr);

}  // namespace ryn
