/*
 * Classifies the running copy as installer, archive or unknown. detect_installation_kind passes
 * the program's path to probe_installation, which does the file system lookups, and
 * decide_installation_kind turns the resulting probe into a verdict without touching the disk, so
 * it also works on a hand-filled probe. The rules are tried in a fixed order and the first match
 * wins, so moving one can change the verdict. Folders are compared as text keys, which is why both
 * sides go through normalized_path_key.
 */
#include "update/installation_kind.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "core/ascii.h"
#include "core/platform_paths.h"

namespace ryn {
namespace fs = std::filesystem;

namespace {

fs::path utf8_path_of(const std::string& text) { return fs::path(text); }

// A lookup error counts as "not there" instead of throwing, and a folder with the marker's name
// does not count.
bool regular_file_in(const fs::path& folder, const char* name) {
  std::error_code ec;
  return fs::is_regular_file(folder / name, ec);
}

// The link itself is examined, not its target, so a dangling link exists here. Files and folders
// both count, which matters for ".git", a plain file in a linked Git work tree.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Works on its own copy of `info`, so the executable_dir filled in earlier is kept. Only the
// archive kind changes the two flags; the others keep the defaults of the struct.
InstallationInfo with_kind(InstallationInfo info, InstallationKind kind, const char* reason) {
  info.kind = kind;
  info.reason = reason;
  if (kind == InstallationKind::archive) {
    info.migration_required = true;
    info.productive_use_allowed = false;
  }
  return info;
}

}  // namespace

std::string installation_kind_name(InstallationKind kind) {
  switch (kind) {
    case InstallationKind::installer:
      return "installer";
    case InstallationKind::archive:
      return "archive";
    default:
      return "unknown";
  }
}

bool is_archive_installation(InstallationKind kind) { return kind == InstallationKind::archive; }

std::string archive_migration_message() {
  return "QELVO now uses the standard Windows installer.\n"
         "\n"
         "To continue receiving updates and use this version, you need to migrate to the installed "
         "version.\n"
         "\n"
         "Your settings and other user data will be migrated "
         "automatically.\n"
         "Your old folder will not be deleted automatically.\n"
         "After migration, use the Start Menu/Desktop shortcut.";
}

std::string normalized_path_key(const std::string& path) {
  std::string key = path;
  for (char& c : key) {
    if (c == '\\') c = '/';
  }
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

std::string find_developer_root(const std::string& start_folder) {
  if (start_folder.empty()) return {};
  std::error_code ec;
  // Resolves links for the part of the path that exists; if that fails, the walk continues on the
  // purely textual form.
  fs::path folder = fs::weakly_canonical(utf8_path_of(start_folder), ec);
  if (ec) folder = utf8_path_of(start_folder).lexically_normal();
  while (true) {
    if (entry_exists(folder / ".git") && entry_exists(folder / "CMakeLists.txt")) {
      return folder.string();
    }
    // A trailing slash leaves an empty last component, and the parent of "/src/app/" is
    // "/src/app", the same folder again. Dropping it first makes each round climb a real level.
    fs::path trimmed = folder;
    if (trimmed.has_relative_path() && trimmed.filename().empty()) trimmed = trimmed.parent_path();
    const fs::path parent = trimmed.parent_path();
    // The root is its own parent and a single relative name has an empty one; both end the walk,
    // after that folder has been checked.
    if (parent.empty() || parent == trimmed) return {};
    folder = parent;
  }
}

std::string executable_dir_key(const InstallationProbe& probe) {
  // An empty key switches off both folder comparisons in decide_installation_kind, so a relative
  // path can never match them.
  if (probe.executable_path.empty() || probe.executable_path.front() != '/') return {};
  const fs::path normal = utf8_path_of(probe.executable_path).lexically_normal();
  return normalized_path_key(normal.parent_path().string());
}

std::string executable_file_name_lower(const InstallationProbe& probe) {
  return to_ascii_lower(utf8_path_of(probe.executable_path).filename().string());
}

bool is_known_product_executable_name(const std::string& lower_name) {
  static const std::set<std::string> kNames = {"qelvo.exe",         "qelvo_gui.exe",
                                               "qelvo_updater.exe", "ryn_rip.exe",
                                               "ryn_rip_gui.exe",   "ryn_updater.exe"};
  return kNames.count(lower_name) != 0;
}

InstallationInfo decide_installation_kind(const InstallationProbe& probe) {
  InstallationInfo info;
  info.executable_dir = executable_dir_key(probe);
  const std::string name = executable_file_name_lower(probe);
  const std::string expected =
      probe.local_app_data.empty()
          ? std::string()
          : normalized_path_key((utf8_path_of(probe.local_app_data) / "Programs" / "QELVO")
                                    .lexically_normal()
                                    .string());
  const std::string dev =
      probe.developer_root.empty()
          ? std::string()
          : normalized_path_key(utf8_path_of(probe.developer_root).lexically_normal().string());
  const std::string& dir = info.executable_dir;

  if (probe.has_install_marker)
    return with_kind(info, InstallationKind::installer, "install marker present");
  if (probe.has_uninstaller)
    return with_kind(info, InstallationKind::installer, "installer uninstaller present");
  // Comes before the archive marker, so a copy in the standard folder counts as installed even
  // with that marker beside it.
  if (!dir.empty() && !expected.empty() && dir == expected) {
    return with_kind(info, InstallationKind::installer, "standard per-user installer directory");
  }
  if (probe.has_archive_migration_marker) {
    return with_kind(info, InstallationKind::archive, "archive migration marker present");
  }
  // The added "/" keeps the match on whole folder names: with "/src/app" as root, "/src/app/build"
  // is inside but "/src/app2" is not. Standing before the name rules, it keeps a local build with
  // a product name from being taken for an archive copy.
  if (!dev.empty() && !dir.empty() && (dir == dev || dir.rfind(dev + "/", 0) == 0)) {
    return with_kind(info, InstallationKind::unknown, "developer tree or local build output");
  }
  // These names are also in the known set below; testing them first only gives them their own
  // reason text.
  if (name == "ryn_rip.exe" || name == "ryn_rip_gui.exe" || name == "ryn_updater.exe") {
    return with_kind(info, InstallationKind::archive, "legacy archive executable name");
  }
  if (is_known_product_executable_name(name)) {
    return with_kind(info, InstallationKind::archive,
                     "product executable outside installer directory");
  }
  return with_kind(info, InstallationKind::unknown,
                   "path does not match installer or archive signals");
}

InstallationProbe probe_installation(const std::string& executable_path) {
  InstallationProbe probe;
  probe.executable_path = executable_path;
  probe.local_app_data = local_app_data_utf8();
  const fs::path folder = utf8_path_of(executable_path).parent_path();
  probe.developer_root = find_developer_root(folder.string());
  probe.has_install_marker = regular_file_in(folder, kInstallMarkerName);
  probe.has_uninstaller = regular_file_in(folder, kUninstallerMarkerName);
  probe.has_archive_migration_marker = regular_file_in(folder, kArchiveMigrationMarkerName);
  return probe;
}

InstallationInfo detect_installation_kind() {
  return decide_installation_kind(probe_installation(module_path_utf8()));
}

std::string module_path_utf8() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

std::string local_app_data_utf8() { return local_data_home(); }

}  // namespace ryn
