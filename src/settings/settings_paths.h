#pragma once

// Where settings.json lives: "settings.json" in the configuration folder "QELVO"
// (QELVO_CONFIG_HOME, else the XDG configuration folder). A settings.json left in the legacy
// folder "RYN_RIP" is copied over before first use when the current file is missing.

#include <string>

namespace ryn {

struct RipSettingsPathResult {
  bool ok = false;
  std::string path;   // settings.json, possibly empty
  std::string error;  // empty when ok
};

// For the loader: reports every problem instead of falling back (a temporary folder is never
// accepted). May migrate the legacy file. Never throws.
RipSettingsPathResult prepare_rip_settings_path();

// The file a read-only load reads, with the same checks as prepare_rip_settings_path but
// without migrating: when settings.json is missing and the legacy folder holds one, the path is
// the legacy file itself. Never throws, never writes.
RipSettingsPathResult find_rip_settings_path_read_only();

// Always returns a usable path: logs problems, may migrate the legacy file, and falls back to
// the temporary configuration folder or to "qelvo_settings.json" in the current folder.
std::string rip_settings_path();

// Copies the legacy file's bytes (at most 1 MiB) to a new file at `target`, never replacing an
// existing one (an existing target counts as success). The legacy file stays as it is.
bool migrate_legacy_rip_settings(const std::string& source, const std::string& target,
                                 std::string& error);

}  // namespace ryn
