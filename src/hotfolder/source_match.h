#pragma once

// Why two hot-folder source identities count as one source (sources_equal, hot_folder_intent.h,
// holds exactly when the reason is not empty). A file under another name is another order: the
// content rule (same content signature, size and write second) holds only for one file, renamed
// (one of the two paths no longer exists) or under a second name (same device and inode).

#include <string>

#include "input/base/source_identity.h"

namespace ryn {

// "" when the two are not one source; else "same path", "same fingerprint", or "same content,
// size and modification time as <a's path>, " followed by "which is no longer there (renamed)"
// or "the same file under another name".
std::string sources_equal_reason(const SourceIdentitySnapshot& a, const SourceIdentitySnapshot& b);

}  // namespace ryn
