#include "updater/package_stage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "input/import/import_cache.h"
#include "input/zip/zip_extract.h"
#include "input/zip/zip_reader.h"
#include "update/update_trace.h"
#include "updater/updater_ui.h"

namespace ryn::updater {

namespace fs = std::filesystem;

namespace {

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Entries made on Unix (host 3) carry their st_mode in the high half of the external
// attributes; only an execute bit of a regular file is kept.
mode_t extracted_file_mode(const ZipEntryRecord& record) {
  const bool unix_host = (record.version_made_by >> 8) == 3;
  const auto mode = static_cast<mode_t>(record.external_attributes >> 16);
  const bool regular = (mode & S_IFMT) == S_IFREG || (mode & S_IFMT) == 0;
  return unix_host && regular && (mode & 0111) != 0 ? 0755 : 0644;
}

bool set_file_modes(const ZipCatalog& catalog, const fs::path& root, std::string& error) {
  for (const ZipEntryRecord& record : catalog.entries) {
    if (record.is_directory) continue;
    const fs::path file = root / fs::path(record.name);
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st{};
    const bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    ::fchmod(fd, extracted_file_mode(record)) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) {
      error = "Cannot set the mode of extracted file: " + record.name;
      return false;
    }
  }
  return true;
}

void remove_quietly(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace

bool should_try_fallback(const UpdateDownloadResult& primary) {
  if (primary.ok) return false;
  switch (primary.failure_kind) {
    case DownloadFailureKind::transport:
    case DownloadFailureKind::timeout:
    case DownloadFailureKind::stall:
      return true;
    case DownloadFailureKind::http_status:
      return primary.http_status >= 500;
    default:
      return false;
  }
}

bool verify_package_checksum_stage(UpdaterUi& ui, const UpdaterLaunchRequest& request,
                                   const std::string& package_path, const std::string& origin_role,
                                   std::string& error) {
  ui.set_phase("Verifying update package...", "Checking downloaded package SHA-256.", 100);
  write_update_trace_event("checksum_verify", {{"phase", "start"},
                                               {"checksum_stage", "start"},
                                               {"origin_role", origin_role},
                                               {"sha256_expected", request.sha256}});
  if (verify_package_sha256(package_path, request.sha256, &error)) {
    write_update_trace_event("checksum_verify",
                             {{"phase", "ok"}, {"checksum_stage", "ok"}, {"origin_role", origin_role}});
    return true;
  }
  write_update_trace_event("checksum_verify", {{"phase", "fail"},
                                               {"checksum_stage", "fail"},
                                               {"origin_role", origin_role},
                                               {"error", error}});
  return false;
}

bool url_has_zip_extension(const std::string& url) {
  return url.size() >= 4 && ascii_lower(url.substr(url.size() - 4)) == ".zip";
}

bool file_has_zip_signature(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  if (!in.read(magic, 4)) return false;
  return magic[0] == 0x50 && magic[1] == 0x4B && magic[2] == 0x03 && magic[3] == 0x04;
}

bool extract_zip_to_directory(const std::string& archive_path, const std::string& destination,
                              std::string& error) {
  error.clear();
  const std::size_t dot = archive_path.find_last_of('.');
  const std::size_t slash = archive_path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      ascii_lower(archive_path.substr(dot + 1)) != "zip") {
    error = "Not a ZIP archive";
    return false;
  }
  if (destination.empty()) {
    error = "Destination directory is empty";
    return false;
  }
  ZipCatalog catalog;
  if (!read_central_directory(archive_path, catalog, error)) {
    if (error.empty()) error = "ZIP parse failed";
    return false;
  }
  fs::path staging;
  if (!create_unique_sibling_directory(fs::path(destination), ".qelvo-zip-stage", staging, error)) {
    if (error.empty()) error = "Cannot create temporary extraction directory";
    return false;
  }
  if (!check_free_space_for_extraction(staging, catalog.total_uncompressed, error) ||
      !extract_zip_catalog(archive_path, catalog, staging, error) ||
      !set_file_modes(catalog, staging, error)) {
    remove_quietly(staging);
    if (error.empty()) error = "ZIP entry extract failed";
    return false;
  }
  if (!commit_extraction_directory(staging, fs::path(destination), error)) {
    remove_quietly(staging);
    if (error.empty()) error = "Cannot finalize extraction directory";
    return false;
  }
  return true;
}

std::vector<std::string> default_required_payload_files() { return {"qelvo_gui", "qelvo_updater"}; }

std::vector<std::string> effective_required_payload_files(const std::vector<std::string>& requested) {
  return requested.empty() ? default_required_payload_files() : requested;
}

bool all_required_files_present(const std::string& folder, const std::vector<std::string>& names,
                                std::vector<std::string>& missing) {
  missing.clear();
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    missing = names;
    return names.empty();
  }
  for (const std::string& name : names) {
    const fs::path file = fs::path(folder) / name;
    struct stat entry{};
    if (::lstat(file.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) missing.push_back(name);
  }
  return missing.empty();
}

bool validate_package_layout(const std::string& stage, const std::vector<std::string>& requested,
                             std::string& payload_root, std::string& error) {
  payload_root.clear();
  const std::vector<std::string> names = effective_required_payload_files(requested);
  if (!validate_required_payload_files(names, &error)) return false;
  std::vector<std::string> missing;
  if (all_required_files_present(stage, names, missing)) {
    payload_root = stage;
    return true;
  }
  std::vector<fs::path> folders;
  bool listing_failed = false;
  std::error_code ec;
  fs::directory_iterator it(stage, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code st;
      if (it->symlink_status(st).type() == fs::file_type::directory && !st) folders.push_back(it->path());
    }
    // An error while stepping through the listing ends the check as a mismatch.
    listing_failed = static_cast<bool>(ec);
  }
  if (!listing_failed && folders.size() == 1) {
    std::vector<std::string> wrapper_missing;
    if (all_required_files_present(folders[0].string(), names, wrapper_missing)) {
      payload_root = folders[0].string();
      return true;
    }
  }
  error = "Update package layout mismatch. Required files are missing: ";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) error += ", ";
    error += missing[i];
  }
  error += ".";
  if (!folders.empty()) {
    error += " Supported layout is either flat ZIP root or a single top-level wrapper folder "
             "containing those files.";
  }
  return false;
}

}  // namespace ryn::updater
