/*
 * Carries settings and user data from a legacy config folder and an old archive folder into the
 * current config folder, without replacing anything already there. A manifest starts the run: it
 * is read, copied into the state folder, then the files follow, and a completion marker is written
 * only when no copy failed. Each copy is logged as an item in the shared result, whose counters
 * and ok flag steer the end of the run. The later functions judge whether a folder looks like an
 * old archive installation and store the decision about its cleanup.
 */
#include "update/archive_migration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/file_ops.h"
#include "core/json_file_io.h"
#include "core/platform_paths.h"

namespace fs = std::filesystem;

namespace ryn {
namespace {

// Limits both the manifest and the cleanup decision, so a change here touches both reads.
constexpr std::uint64_t kManifestCap = 0x100000;
constexpr const char* kSettingsFiles[] = {"settings.json",          "job_settings.json",
                                          "icc_settings.json",      "hotfolder_settings.json",
                                          "hotfolder_state.json",   "hotfolder_runtime_state.json",
                                          "hotfolder_history.json"};
// Copied with their whole subtree, whereas the settings files are looked up by name directly in
// the root.
constexpr const char* kUserDataFolders[] = {"profiles", "presets", "recent", "linearization",
                                            "color_configs"};
// One of these names in a folder is enough for looks_like_archive_installation.
constexpr const char* kArchiveMarkerNames[] = {"qelvo_archive_migration_required.json",
                                               "ryn_rip_gui.exe", "ryn_rip.exe", "ryn_updater.exe",
                                               "qelvo_gui.exe", "qelvo.exe"};

// Guards g_publish_hook, which may be replaced while another thread is copying.
std::mutex g_hook_mutex;
std::function<void(const fs::path&)> g_publish_hook;

// A missing key and a value of another type both read as empty, so a numeric version counts as not
// given.
std::string read_manifest_string(const nlohmann::json& json, const char* key) {
  const auto it = json.find(key);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Looks at the link itself, so a dangling symlink counts as existing and its name is treated as
// taken. A status that cannot be read counts as absent.
bool exists_any(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Copies source into a temporary file beside target, then publishes it only if nothing is at the
// target: 0 copied, EEXIST when something appeared meanwhile, another errno on failure.
int copy_no_replace(const fs::path& source, const fs::path& target) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  // The temporary file lies in the target's own directory so that publishing stays within one file
  // system. mkstemp replaces the X characters in place, after which the string holds the real
  // name.
  std::string temp = (target.parent_path() / ".qelvo_migration_XXXXXX").string();
  const int out = ::mkstemp(temp.data());
  if (out < 0) {
    const int code = errno;
    ::close(in);
    return code;
  }
  int code = copy_descriptor_bytes(in, out);
  struct stat st {};
  // Without this the copy would keep the owner-only mode that mkstemp gives. The mask carries over
  // the permission bits and drops setuid, setgid and sticky.
  if (code == 0 && ::fstat(in, &st) == 0) ::fchmod(out, st.st_mode & 0777);
  // The data is flushed before the file gets its final name, so a crash should not leave a
  // published but incomplete file that later runs would skip as existing.
  if (code == 0 && ::fsync(out) != 0) code = errno;
  ::close(in);
  // close can report a delayed write error; it counts only if no earlier step failed, so the first
  // cause is kept.
  if (::close(out) != 0 && code == 0) code = errno;
  if (code == 0) {
    std::function<void(const fs::path&)> hook;
    {
      // The hook is copied under the lock and called after its release. A hook that calls the
      // setter would otherwise lock the same non-recursive mutex twice.
      std::lock_guard<std::mutex> lock(g_hook_mutex);
      hook = g_publish_hook;
    }
    if (hook) hook(target);
    const FileOpResult published = publish_temp_file_no_replace(temp, target);
    // Only the name collision is turned into EEXIST, which copy_item reports as skipped and not as
    // a failure.
    if (!published.ok) code = published.error == FileOpError::already_exists ? EEXIST
                                                                              : static_cast<int>(published.system_error);
    // A refused publish that carries no system error must not come out as 0, the value for copied.
    if (!published.ok && code == 0) code = EIO;
  }
  if (code != 0) ::unlink(temp.c_str());
  return code;
}

// The copy of one file that must not overwrite: "copied", "skipped_existing" or "failed".
void copy_item(ArchiveInstallerMigrationResult& result, const std::string& relative, const fs::path& source,
               const fs::path& target) {
  // Spares the copy when the name is already taken. A file that appears after this test is still
  // caught by the publishing step.
  if (exists_any(target)) {
    record_copy_item(result, relative, source, target, "skipped_existing", "");
    return;
  }
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    record_copy_item(result, relative, source, target, "failed",
                     "cannot create target directory: " + system_error_text(ec.value()));
    return;
  }
  const int code = copy_no_replace(source, target);
  if (code == EEXIST) {
    record_copy_item(result, relative, source, target, "skipped_existing", "");
  } else if (code != 0) {
    record_copy_item(result, relative, source, target, "failed", system_error_text(code));
  } else {
    record_copy_item(result, relative, source, target, "copied", "");
  }
}

void fill_paths(ArchiveInstallerMigrationResult& r, const fs::path& current) {
  r.current_config_dir = current;
  // The other paths stay empty too, and an empty manifest_path is what check_archive_migration and
  // copy_manifest_to_state test for. Joining onto an empty folder would give relative paths
  // instead.
  if (current.empty()) return;
  r.state_dir = current / kMigrationStateDirName;
  r.manifest_path = r.state_dir / kMigrationManifestName;
  r.complete_marker_path = r.state_dir / kMigrationCompleteMarkerName;
}

}  // namespace

fs::path current_user_config_dir() {
  const AppPathResult home = config_home("QELVO");
  return home.path.empty() ? fs::path() : fs::path(home.path);
}

// The single place where items and counters change, which keeps them in step. Only "failed" clears
// ok, and the error keeps the message of the first failure; "missing" and "skipped_existing" leave
// the run successful.
void record_copy_item(ArchiveInstallerMigrationResult& result, const std::string& relative_path,
                      const fs::path& source, const fs::path& target, const std::string& status,
                      const std::string& message) {
  result.items.push_back({relative_path, source.string(), target.string(), status, message});
  if (status == "copied") ++result.copied_count;
  if (status == "skipped_existing") ++result.skipped_existing_count;
  if (status == "missing") ++result.missing_count;
  if (status == "failed") {
    ++result.failed_count;
    result.ok = false;
    if (result.error.empty()) result.error = message;
  }
}

bool read_migration_manifest(const fs::path& path, ArchiveMigrationManifest& manifest, std::string* error) {
  // Cleared first, so a failed read leaves no values from an earlier manifest.
  manifest = ArchiveMigrationManifest{};
  const auto fail = [error](std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
  };
  if (path.empty()) return fail("migration manifest path is empty");
  nlohmann::json doc;
  std::string read_error;
  bool not_found = false;
  if (!try_read_json_file(path.string(), kManifestCap, doc, &read_error, &not_found))
    return fail(not_found ? std::string("migration manifest does not exist") : read_error);
  if (!doc.is_object()) return fail("migration manifest must be a JSON object");
  manifest.manifest_path = path;
  manifest.source_archive_root = fs::path(read_manifest_string(doc, "source_archive_root"));
  manifest.source_version = read_manifest_string(doc, "source_version");
  // The shorter key is consulted only when the longer one is absent, empty or not a string. The
  // same holds for the build id below.
  if (manifest.source_version.empty()) manifest.source_version = read_manifest_string(doc, "version");
  manifest.source_build_id = read_manifest_string(doc, "source_build_id");
  if (manifest.source_build_id.empty()) manifest.source_build_id = read_manifest_string(doc, "build_id");
  manifest.old_executable_name = read_manifest_string(doc, "old_executable_name");
  manifest.migration_id = read_manifest_string(doc, "migration_id");
  manifest.user_context_marker = read_manifest_string(doc, "user_context_marker");
  // No field is required: an empty JSON object is accepted too, and the recorded path alone then
  // marks the manifest as present.
  return true;
}

// Looks for the manifest in the state folder, where an earlier run puts its copy, so a run that
// did not finish can be resumed from there. With no manifest the result comes back with required
// unset.
ArchiveInstallerMigrationResult check_archive_migration() {
  ArchiveInstallerMigrationResult result;
  fill_paths(result, current_user_config_dir());
  result.current_config_dir.clear();
  if (!result.manifest_path.empty() && exists_any(result.manifest_path))
    return run_pending_archive_migration(result.manifest_path);
  return result;
}

ArchiveInstallerMigrationResult run_pending_archive_migration(const fs::path& path) {
  ArchiveMigrationManifest manifest;
  std::string error;
  if (!read_migration_manifest(path, manifest, &error)) {
    ArchiveInstallerMigrationResult result;
    result.required = !path.empty();
    // An empty path means nothing to do: ok is true and required false although the error text is
    // set, so callers should go by the flags.
    result.ok = path.empty();
    result.error = error;
    return result;
  }
  return run_archive_installer_migration(manifest);
}

// When the run was started from the state folder's own manifest, source and target are the same
// file. copy_item then finds the target existing and counts one skipped item.
void copy_manifest_to_state(ArchiveInstallerMigrationResult& result, const fs::path& source) {
  if (source.empty() || result.manifest_path.empty()) return;
  copy_item(result, result.manifest_path.filename().string(), source, result.manifest_path);
}

void copy_relative_file(ArchiveInstallerMigrationResult& result, const fs::path& source_root,
                        const fs::path& target_root, const fs::path& relative) {
  if (source_root.empty() || target_root.empty()) return;
  const fs::path source = source_root / relative;
  const fs::path target = target_root / relative;
  std::error_code ec;
  // An absent settings file is normal and recorded as missing, not as a failure. The test follows
  // symlinks, so a link to a regular file is copied as its contents.
  if (!fs::is_regular_file(source, ec)) {
    record_copy_item(result, relative.string(), source, target, "missing", "");
    return;
  }
  copy_item(result, relative.string(), source, target);
}

void copy_settings_files(ArchiveInstallerMigrationResult& result, const fs::path& source, const fs::path& target) {
  if (source.empty()) return;
  for (const char* name : kSettingsFiles) copy_relative_file(result, source, target, name);
}

void copy_user_data_folders(ArchiveInstallerMigrationResult& result, const fs::path& source,
                            const fs::path& target) {
  if (source.empty() || target.empty()) return;
  for (const char* name : kUserDataFolders) {
    const fs::path folder = source / name;
    std::error_code ec;
    // Unlike an absent settings file, an absent folder leaves no item in the result.
    if (!fs::is_directory(folder, ec)) continue;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    // Records the folder itself as one failed item, which holds back the completion marker; files
    // copied before the error stay in place.
    const auto walk_failed = [&](const std::error_code& e) {
      record_copy_item(result, name, folder, target / name, "failed", system_error_text(e.value()));
    };
    if (ec) {
      walk_failed(ec);
      continue;
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code type_ec;
      // is_regular_file follows links, so the second test is needed to leave out symlinks to
      // files.
      if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
      std::error_code a, b;
      // Both sides are resolved so that a link in the path of the folder does not spoil the
      // relative path. For /old/profiles/a/b.icc the relative part is a/b.icc, and the name is put
      // back in front to give profiles/a/b.icc under the target.
      const fs::path file = fs::weakly_canonical(it->path(), a);
      const fs::path base = fs::weakly_canonical(folder, b);
      if (a || b) continue;
      const fs::path relative = file.lexically_relative(base);
      if (relative.empty()) continue;
      copy_relative_file(result, source, target, fs::path(name) / relative);
    }
    // A failing increment may leave the iterator at its end, so the loop can stop without reaching
    // the test inside it. The error is therefore looked at once more here.
    if (ec) walk_failed(ec);
  }
}

bool write_migration_complete_marker(const ArchiveMigrationManifest& manifest,
                                     ArchiveInstallerMigrationResult& result, const fs::path& current) {
  nlohmann::json marker = nlohmann::json::object();
  marker["schema"] = "qelvo.archive_installer_migration_complete.v1";
  marker["status"] = "complete";
  marker["migration_id"] = manifest.migration_id;
  marker["source_archive_root"] = manifest.source_archive_root.string();
  marker["source_version"] = manifest.source_version;
  marker["source_build_id"] = manifest.source_build_id;
  marker["old_executable_name"] = manifest.old_executable_name;
  marker["completed_at_unix_seconds"] = now_seconds();
  marker["old_folder_cleanup_decision"] = "pending";
  marker["copied_count"] = result.copied_count;
  marker["skipped_existing_count"] = result.skipped_existing_count;
  marker["failed_count"] = result.failed_count;
  marker["current_config_dir"] = current.string();
  std::string error;
  bool written = false;
  // The JSON library throws when it serializes a string that is not valid UTF-8, and a Linux path
  // may contain such bytes. The exception becomes an ordinary error text.
  try {
    written = write_json_file_atomically(result.complete_marker_path.string(), marker, 2, &error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (written) {
    result.marker_written = true;
    return true;
  }
  // The copied files stay, but the run counts as failed. With no marker present, the next run goes
  // through the files again and finds them existing.
  result.ok = false;
  result.error = "cannot write migration complete marker: " + error;
  return false;
}

ArchiveInstallerMigrationResult run_archive_installer_migration(const ArchiveMigrationManifest& m) {
  ArchiveInstallerMigrationResult result;
  result.migration_id = m.migration_id;
  // One filled field is enough. A manifest that read_migration_manifest accepted passes by its
  // path alone; a blank one returns with required unset and touches nothing on disk.
  result.has_manifest = !m.manifest_path.empty() || !m.source_archive_root.empty() ||
                        !m.source_version.empty() || !m.source_build_id.empty() ||
                        !m.old_executable_name.empty() || !m.migration_id.empty() ||
                        !m.user_context_marker.empty();
  if (!result.has_manifest) return result;
  result.required = true;
  const fs::path current = current_user_config_dir();
  // The legacy folder is only read: its path is resolved without creating it.
  const std::string legacy_text = config_home_path("RYN_RIP");
  const fs::path legacy = legacy_text.empty() ? fs::path() : fs::path(legacy_text);
  fill_paths(result, current);
  result.source_archive_root = m.source_archive_root;
  if (current.empty()) {
    result.ok = false;
    result.error = "current user config directory is empty";
    return result;
  }
  std::error_code ec;
  fs::create_directories(result.state_dir, ec);
  if (ec) {
    result.ok = false;
    result.error = "cannot create migration state directory: " + system_error_text(ec.value());
    return result;
  }
  // The marker is tested before any copying, so settings the user removed after a finished
  // migration are not brought back.
  if (fs::is_regular_file(result.complete_marker_path, ec)) {
    result.already_complete = true;
    return result;
  }
  // Copied ahead of the data, so an interrupted run leaves the manifest where
  // check_archive_migration finds it.
  copy_manifest_to_state(result, m.manifest_path);
  // The order sets the priority, because an existing target is not replaced: current files win
  // over legacy ones, and those over the archive. If settings.json is in both sources but not in
  // the current folder, the legacy one is copied and the archive's is counted as skipped.
  copy_settings_files(result, legacy, current);
  copy_user_data_folders(result, legacy, current);
  if (!m.source_archive_root.empty()) {
    copy_settings_files(result, m.source_archive_root, current);
    copy_user_data_folders(result, m.source_archive_root, current);
  }
  // A single failed item leaves the marker out, so a later run tries again; files already copied
  // then show up as skipped_existing.
  if (result.failed_count == 0) write_migration_complete_marker(m, result, current);
  return result;
}

// Resolves symlinks in the part of the path that exists and tidies the rest as text, so paths that
// do not exist can be compared too. If resolving fails, the absolute path is only tidied as text.
fs::path normalize_migration_path(const fs::path& path) {
  if (path.empty()) return {};
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  if (ec) return absolute.lexically_normal();
  return canonical;
}

// Two empty paths do not count as the same, so an unset folder matches nothing.
bool same_migration_path(const fs::path& a, const fs::path& b) {
  if (a.empty() || b.empty()) return false;
  return normalize_migration_path(a) == normalize_migration_path(b);
}

// True for the root and its direct children: /opt has the root as parent, while /opt/app has /opt
// and gives false. An empty path also gives true, which makes classify_archive_folder refuse it.
bool is_top_level_folder(const fs::path& path) {
  fs::path p = normalize_migration_path(path);
  if (!p.empty() && p.filename().empty() && p != p.root_path()) p = p.parent_path();  // "a/b/"
  if (p.empty() || p == p.root_path()) return true;
  const fs::path parent = p.parent_path();
  return parent.empty() || parent == p || parent == p.root_path();
}

bool is_protected_user_folder(const fs::path& path, const fs::path& extra_1, const fs::path& extra_2) {
  const fs::path p = normalize_migration_path(path);
  // A path that comes to nothing is treated as protected, the refusing answer.
  if (p.empty()) return true;
  if ((!extra_1.empty() && same_migration_path(p, extra_1)) ||
      (!extra_2.empty() && same_migration_path(p, extra_2))) {
    return true;
  }
  std::vector<fs::path> protected_folders;
  const std::string home = get_environment_variable_utf8("HOME");
  if (!home.empty()) {
    protected_folders.emplace_back(home);
    protected_folders.push_back(fs::path(home) / "Downloads");
    protected_folders.push_back(fs::path(home) / "Desktop");
  }
  for (const char* system : {"/usr", "/usr/local", "/opt"}) protected_folders.emplace_back(system);
  const std::string data = local_data_home();
  if (!data.empty()) protected_folders.emplace_back(data);
  // The roaming folder: $XDG_CONFIG_HOME, else ~/.config.
  const std::string xdg_config = get_environment_variable_utf8("XDG_CONFIG_HOME");
  if (!xdg_config.empty()) {
    if (xdg_config.front() == '/') protected_folders.emplace_back(xdg_config);
  } else if (!home.empty() && home.front() == '/') {
    protected_folders.push_back(fs::path(home) / ".config");
  }
  // Only the folder itself matches, not what lies below it: with Downloads in the list,
  // Downloads/app is not protected.
  for (const fs::path& folder : protected_folders) {
    if (normalize_migration_path(folder) == p) return true;
  }
  return false;
}

bool is_inside_git_work_tree(const fs::path& path) {
  fs::path p = normalize_migration_path(path);
  // Tests the folder itself and then up to 15 parents, stopping at the root, whose parent is the
  // root again. A .git file counts like a .git directory, since linked work trees and submodules
  // use one.
  for (int i = 0; i < 16 && !p.empty(); ++i) {
    if (exists_any(p / ".git")) return true;
    const fs::path parent = p.parent_path();
    if (parent == p) break;
    p = parent;
  }
  return false;
}

bool looks_like_archive_installation(const fs::path& folder) {
  for (const char* name : kArchiveMarkerNames) {
    if (exists_any(folder / name)) return true;
  }
  return false;
}

// Each condition can only refuse, and the marker names are looked at last. True therefore needs an
// existing directory that is neither top-level, protected nor in a git work tree and that holds
// one of the marker names.
bool classify_archive_folder(const fs::path& folder, const fs::path& extra_1, const fs::path& extra_2) {
  const fs::path p = normalize_migration_path(folder);
  if (p.empty()) return false;
  std::error_code ec;
  if (!fs::is_directory(p, ec)) return false;
  if (is_top_level_folder(p) || is_protected_user_folder(p, extra_1, extra_2) || is_inside_git_work_tree(p))
    return false;
  return looks_like_archive_installation(p);
}

fs::path cleanup_decision_path(const fs::path& config_dir) {
  return config_dir / kMigrationStateDirName / kCleanupDecisionName;
}

// Empty stands for no decision, whether the file is absent, unreadable, not an object or lacks a
// string under the key; callers cannot tell these apart.
std::string read_cleanup_decision(const fs::path& config_dir) {
  if (config_dir.empty()) return {};
  nlohmann::json doc;
  if (!try_read_json_file(cleanup_decision_path(config_dir).string(), kManifestCap, doc)) return {};
  if (!doc.is_object()) return {};
  return read_manifest_string(doc, "decision");
}

bool write_cleanup_decision(const fs::path& config_dir, const fs::path& archive_root,
                            const std::string& decision, std::string* error) {
  // Cleared at the start, so text from an earlier call does not survive a success. An empty
  // archive_root is accepted and stored as an empty string.
  if (error != nullptr) error->clear();
  if (config_dir.empty() || decision.empty()) {
    if (error != nullptr) *error = "cleanup decision target or decision is empty";
    return false;
  }
  nlohmann::json doc = nlohmann::json::object();
  doc["schema"] = "qelvo.archive_installer_old_folder_cleanup_decision.v1";
  doc["decision"] = decision;
  doc["source_archive_root"] = archive_root.string();
  doc["recorded_at_unix_seconds"] = now_seconds();
  try {
    return write_json_file_atomically(cleanup_decision_path(config_dir).string(), doc, 2, error);
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return false;
  }
}

// The hook runs just before each publish with the target path, which lets a test create that file
// and exercise the EEXIST path. Passing an empty function removes it.
void set_migration_publish_hook_for_testing(std::function<void(const fs::path&)> hook) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  g_publish_hook = std::move(hook);
}

}  // namespace ryn
