#pragma once

// How the running copy was installed: by the per-user installer, from a portable archive, or
// neither (a developer build, an unknown layout). Decided from the program's path, three marker
// files beside it, the per-user data folder and the folders above the program; nothing is read
// from the markers and nothing is written.
//
// On this platform the per-user data folder ($XDG_DATA_HOME, else ~/.local/share) stands where
// the installer's "Programs/QELVO" folder lives, paths keep their letter case, and the programs
// are qelvo_gui and qelvo_updater: the known executable names below are those of Windows
// copies, so a copy here is told apart by its markers, the installer folder and a developer tree.

#include <cstdint>
#include <string>

namespace ryn {

enum class InstallationKind : std::int32_t { installer = 0, archive = 1, unknown = 2 };

struct InstallationInfo {
  InstallationKind kind = InstallationKind::unknown;
  std::string executable_dir;  // path key of the executable's folder
  std::string reason;
  bool migration_required = false;
  bool productive_use_allowed = true;
};

struct InstallationProbe {
  std::string executable_path;
  std::string local_app_data;  // the per-user data folder; empty when none
  std::string developer_root;  // empty when the program is in no developer tree
  bool has_install_marker = false;
  bool has_uninstaller = false;
  bool has_archive_migration_marker = false;
};

inline constexpr const char* kInstallMarkerName = "qelvo_installation.json";
inline constexpr const char* kUninstallerMarkerName = "unins000.exe";
inline constexpr const char* kArchiveMigrationMarkerName = "qelvo_archive_migration_required.json";

InstallationInfo detect_installation_kind();
InstallationInfo decide_installation_kind(const InstallationProbe& probe);
InstallationProbe probe_installation(const std::string& executable_path);

// "installer", "archive", else "unknown".
std::string installation_kind_name(InstallationKind kind);
bool is_archive_installation(InstallationKind kind);

// The explanation an archive copy shows (five lines; no line feed after the last).
std::string archive_migration_message();

// The nearest folder from `start_folder` upwards holding both ".git" and "CMakeLists.txt";
// empty when none.
std::string find_developer_root(const std::string& start_folder);

// "\" -> "/", trailing "/" dropped (the text keeps at least one character); letter case kept.
std::string normalized_path_key(const std::string& path);
// Empty unless the executable path is rooted ("/..."); else the key of its folder.
std::string executable_dir_key(const InstallationProbe& probe);
std::string executable_file_name_lower(const InstallationProbe& probe);
bool is_known_product_executable_name(const std::string& lower_name);

// The running program (readlink /proc/self/exe); empty when it cannot be read.
std::string module_path_utf8();
// The per-user data folder; empty when it cannot be determined.
std::string local_app_data_utf8();

}  // namespace ryn
