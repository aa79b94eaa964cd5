#pragma once

// Why two hot-folder source identities count as one source (sources_equal, hot_folder_intent.h,
// holds exactly when the reason is not empty). A file under another name is another order: the
// content rule (same content signature, size and write second) holds only for one file, renamed
// (one of the two paths no longer exists) or under a second name (same device and inode).

#include <cstdint>
#include <string>

#include "input/base/source_identity.h"

namespace ryn {

// One side of the comparison made ready once: its match path worked out, and what the file
// system says of that path looked at only when the content rule needs it, then kept. A ready
// file compared with every row of a long list thus costs each row its path work once per batch
// rather than once per ready file.
class PreparedSource {
 public:
  explicit PreparedSource(SourceIdentitySnapshot identity);
  const SourceIdentitySnapshot& identity() const { return identity_; }
  // normalize_for_match of the identity's path.
  const std::string& key() const { return key_; }
  // Forgets what was seen of the file, so that the content rule looks at it again.
  void forget_look() { seen_ = Seen::not_yet; }
  // Whether the file was looked at since the last forget_look.
  bool looked() const { return seen_ != Seen::not_yet; }

  // What a look at the file found (looked at once, until forget_look), and the device and inode
  // of a file that exists.
  enum class Seen : std::uint8_t { not_yet, exists, gone, unknown };
  Seen seen() const { return look(); }
  std::uint64_t device() const { return device_; }
  std::uint64_t inode() const { return inode_; }

 private:
  friend std::string sources_equal_reason(const PreparedSource& a, const PreparedSource& b);
  Seen look() const;

  SourceIdentitySnapshot identity_;
  std::string key_;
  mutable Seen seen_ = Seen::not_yet;
  mutable std::uint64_t device_ = 0;
  mutable std::uint64_t inode_ = 0;
};

// "" when the two are not one source; else "same path", "same fingerprint", or "same content,
// size and modification time as <a's path>, " followed by "which is no longer there (renamed)"
// or "the same file under another name".
std::string sources_equal_reason(const SourceIdentitySnapshot& a, const SourceIdentitySnapshot& b);
std::string sources_equal_reason(const PreparedSource& a, const PreparedSource& b);

}  // namespace ryn
