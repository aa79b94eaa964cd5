#pragma once

// An auto-RIP intent: a preparation row that the hot folder brought in and that is to be ripped
// without an operator, with the identity of its source when the intent was made.

#include <cstdint>
#include <string>

#include "input/base/source_identity.h"

namespace ryn {

struct HotFolderAutoRipIntent {
  std::int32_t kind = 0;  // 1 nest, any other value loose file (new intents use 0)
  std::string id;         // the preparation row's id
  SourceIdentitySnapshot source_snapshot;
  std::int64_t created_at_unix_seconds = 0;

  friend bool operator==(const HotFolderAutoRipIntent&, const HotFolderAutoRipIntent&) = default;
};

// "N:" + id for a nest intent, "F:" + id otherwise. Two intents with one key are one intent.
std::string hotfolder_intent_key(const HotFolderAutoRipIntent& intent);
// What a RIP output made for the intent keeps of it ("<id>@<created_at>"): a start finds by it
// the intents whose outputs reached the RIP outputs' store though the hot folder's own state,
// saved after, still holds them as unfinished. One row's later intents have marks of their own.
std::string hotfolder_intent_output_mark(const HotFolderAutoRipIntent& intent);

// The path as two sources are compared: absolute and lexically normal, byte for byte (file names
// are case-sensitive here and "\\" is an ordinary name byte); empty for an empty path.
std::string normalize_for_match(const std::string& path);

// Both source-backed and of one kind, and then: the same non-empty match path, else the same
// non-empty fingerprint, else the same non-empty content signature with equal size and write
// time.
bool sources_equal(const SourceIdentitySnapshot& a, const SourceIdentitySnapshot& b);

// True only when ttl, created and now are all above 0 and now - created > ttl (an age equal to
// the TTL is not stale).
bool hot_folder_intent_is_stale(std::int64_t created_at_unix_seconds, std::int64_t now_unix_seconds,
                                std::int64_t ttl_seconds);

}  // namespace ryn
