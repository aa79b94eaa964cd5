/*
 * Unpacks the pictures of a ZIP archive into a folder of the managed cache, and tells which
 * archive such a folder came from. An extraction fills a stage directory beside its destination,
 * writes the origin record there, then the ready marker, and only then renames the stage into
 * place; a destination with a valid marker is reused without opening the archive. Probing runs the
 * same catalog, space and limit checks but extracts nothing. The catalog must be filtered to
 * importable entries before those checks, because they judge the total that the filter recomputes.
 * The state shared between calls is a name counter and a replaceable volume space probe, both
 * atomic.
 */
#include "input/import/import_cache.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <thread>

#include "core/ascii.h"
#include "core/file_ops.h"
#include "core/json_file_io.h"
#include "core/file_time.h"
#include "core/hash.h"
#include "core/logger.h"
#include "core/platform_paths.h"
#include "core/utf8_path.h"
#include "input/base/byte_source.h"
#include "input/base/file_content.h"
#include "input/base/source_paths.h"
#include "input/zip/zip_entry_names.h"
#include "input/zip/zip_extract.h"
#include "input/zip/zip_reader.h"
#include "settings/settings_paths.h"

namespace ryn {
namespace {

// Shared by every caller in the process, so two threads that read the same clock value still try
// different directory names.
std::atomic<std::uint64_t> g_unique_name_counter{0};

// On failure errno stays as statvfs left it, and check_free_space_for_extraction puts it into its
// message.
bool system_volume_space(const std::filesystem::path& path, VolumeSpace& space) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return false;
  // f_bavail counts the blocks an unprivileged caller may use.
  space.available =
      static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
  // Both counts are in units of f_frsize. The total covers the whole volume, since the margin kept
  // free is a share of that and not of what is free now.
  space.total = static_cast<std::uint64_t>(st.f_blocks) * static_cast<std::uint64_t>(st.f_frsize);
  return true;
}

// Never null: set_volume_space_probe_for_testing puts the system's probe back when it is given
// null, so callers load and call it without a test.
std::atomic<VolumeSpaceProbe> g_volume_space_probe{&system_volume_space};

std::string error_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return system_error_text(ec.value());
  }
  return ec.message();
}

// For cleanup on failure paths: a removal that fails is ignored, so that it does not hide the
// error already being reported.
void remove_tree_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// Errors that can pass by themselves once another process lets go of a file. rename_with_retry
// gives up at once on any other.
bool is_transient(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::device_or_resource_busy ||
         ec == std::errc::resource_unavailable_try_again || ec == std::errc::text_file_busy;
}

// Collects files depth first, with a folder's files standing where its name sorts: "a.png",
// "b/1.png", "c.png". An unreadable directory makes the iterator throw filesystem_error, which is
// not caught here or in list_importable_extracted_files.
void walk_sorted(const std::filesystem::path& directory, const std::filesystem::path& base,
                 std::vector<std::string>& out) {
  std::vector<std::filesystem::directory_entry> entries;
  for (std::filesystem::directory_iterator it(directory), end; it != end; ++it) {
    entries.push_back(*it);
  }
  // Directory iteration has no defined order. Sorting by the names' bytes gives the same list on
  // each run, with "B.png" before "a.png".
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  for (const std::filesystem::directory_entry& entry : entries) {
    // The status of the entry itself, not of what a link points to: a link is neither a directory
    // nor a regular file here, so it is skipped and the walk can neither leave the folder nor run
    // in a circle.
    const std::filesystem::file_status status = entry.symlink_status();
    if (std::filesystem::is_directory(status)) {
      walk_sorted(entry.path(), base, out);
      continue;
    }
    if (!std::filesystem::is_regular_file(status)) continue;
    // Judged relative to the folder walked, so the names of the cache's own parent directories
    // cannot make a file count as archive metadata.
    const std::string relative = path_utf8(entry.path().lexically_relative(base));
    if (is_archive_metadata_path(relative)) continue;
    std::string full = path_utf8(entry.path());
    if (is_supported_image_extension(full)) out.push_back(std::move(full));
  }
}

// The archive a ready folder was extracted from, kept beside its marker: outputs made from the
// extracted files go beside the archive, never into the cache.
bool write_origin_record(const std::filesystem::path& folder, const std::string& archive_path,
                         std::string& error) {
  // Stays as given when the absolute path cannot be formed.
  std::string absolute = archive_path;
  try {
    absolute = path_utf8(std::filesystem::absolute(utf8_path(archive_path)).lexically_normal());
  } catch (...) {
  }
  const std::filesystem::path record = folder / kManagedZipOriginFile;
  std::string current;
  // A record that already says the same is not written again; a folder reused for an archive at
  // another path gets the new path.
  if (read_origin_record(folder, current) && current == absolute) return true;
  FileWriteOptions options;
  options.create_parent_directories = true;
  // The closing newline is part of the format: read_origin_record refuses a record without it.
  const FileOpResult written = atomic_write_file(path_utf8(record), absolute + "\n", options);
  if (!written.ok) error = written.message;
  return written.ok;
}

// A ready folder is returned on the strength of its key alone, without a look at the archive's
// contents, so a caller must pass another key when the archive has changed.
ZipExtractResult reuse_or_extract(const std::string& root, const std::string& archive_path,
                                  const std::string& key) {
  ZipExtractResult result;
  if (!is_zip_path(archive_path)) {
    result.error = "Not a ZIP archive";
    return result;
  }
  if (root.empty()) {
    result.error = "Managed import cache root is unavailable";
    return result;
  }
  const std::filesystem::path destination = utf8_path(root) / managed_zip_folder_name(key);
  const std::filesystem::path marker = destination / ".ready";

  std::error_code ec;
  const std::filesystem::file_status marker_status = std::filesystem::symlink_status(marker, ec);
  if (!ec && std::filesystem::exists(marker_status) && is_valid_ready_marker(marker)) {
    // A folder extracted before origins were recorded learns its archive now.
    std::string origin_error;
    // Only a warning, because the extracted files are usable without the record. For a new
    // extraction the same failure ends the import.
    if (!write_origin_record(destination, archive_path, origin_error)) {
      Logger::warn("Managed ZIP import cannot record its archive: ", origin_error);
    }
    result.directory = path_utf8(destination);
    result.files = list_importable_extracted_files(destination);
    result.ok = true;
    return result;
  }

  ZipCatalog catalog;
  std::string message;
  if (!read_central_directory(archive_path, catalog, message)) {
    result.source_not_ready = classify_zip_failure(message) == 1;
    result.error = message.empty() ? "ZIP parse failed" : message;
    return result;
  }

  // From here on sizes, limits and extraction concern the pictures only: an archive with a 900 MB
  // video and a 10 MB PNG is judged as 10 MB.
  keep_importable_entries(catalog);

  std::filesystem::path stage;
  // The stage lies in the destination's own parent directory, so the final step can be a plain
  // rename and nobody sees a half-filled destination.
  if (!create_unique_sibling_directory(destination, kManagedZipStagePrefix, stage, message)) {
    result.error = message.empty() ? "Cannot create temp extraction directory" : message;
    return result;
  }

  // The order matters: the space is measured at the stage, which must exist by now, and nothing is
  // extracted until both checks have passed. The first one to fail leaves its text in message.
  if (!check_free_space_for_extraction(stage, catalog.total_uncompressed, message) ||
      !check_zip_import_limits(catalog, message) ||
      !extract_zip_catalog(archive_path, catalog, stage, message)) {
    remove_tree_quietly(stage);
    result.source_not_ready = classify_zip_failure(message) == 1;
    result.error = message.empty() ? "ZIP entry extract failed" : message;
    return result;
  }

  // Written before the marker, so a folder does not become ready without having had its origin
  // recorded.
  if (!write_origin_record(stage, archive_path, message)) {
    result.error = "Cannot record the archive of a managed ZIP import: " + message;
    remove_tree_quietly(stage);
    return result;
  }
  // The marker is the last file written to the stage. An extraction that stops earlier leaves a
  // folder without a valid one, which is not reused.
  FileWriteOptions options;
  options.create_parent_directories = true;
  options.flush_parent_directory = true;
  const FileOpResult sealed =
      atomic_write_file(path_utf8(stage / ".ready"), kManagedZipReadyMarker, options);
  if (!sealed.ok) {
    result.error = "Cannot commit managed ZIP ready marker: " + sealed.message;
    remove_tree_quietly(stage);
    return result;
  }

  if (!commit_extraction_directory(stage, destination, message)) {
    result.error = message.empty() ? "Cannot finalize extraction directory" : message;
    // commit_extraction_directory removes the stage on some of its failures and leaves it on
    // others, so what is left of it is removed here.
    if (std::filesystem::exists(std::filesystem::symlink_status(stage, ec))) {
      remove_tree_quietly(stage);
    }
    return result;
  }
  // Listed only after the rename, so that the paths returned lie in the destination and not in the
  // stage, which is gone.
  result.directory = path_utf8(destination);
  result.files = list_importable_extracted_files(destination);
  result.ok = true;
  return result;
}

}  // namespace

// The path is handed over only on success; on any refusal archive_path is left empty, not with its
// earlier value.
bool read_origin_record(const std::filesystem::path& folder, std::string& archive_path) {
  archive_path.clear();
  // A path, one line; anything longer than a path can be is not a record of ours. Read as the
  // program's own files are: never waiting on a FIFO, never through a link at its name.
  std::string text;
  if (read_text_file_capped(path_utf8(folder / kManagedZipOriginFile), 4096, text, FileNames::at_its_name).status !=
      JsonReadStatus::ok) {
    return false;
  }
  // A missing newline marks a record that is not whole. "/in/a.zip" with its newline gives
  // "/in/a.zip"; a lone newline, a second line or a NUL byte inside is refused.
  if (text.empty() || text.back() != '\n') return false;
  text.pop_back();
  if (text.empty() || text.find('\n') != std::string::npos || text.find('\0') != std::string::npos) {
    return false;
  }
  archive_path = std::move(text);
  return true;
}

// There are three outcomes: a path outside the cache comes back unchanged, one in a folder with an
// origin record gives its archive, and any other path under the root gives nullopt, meaning a
// cache copy whose archive is unknown.
std::optional<std::string> managed_import_origin_in(const std::string& root,
                                                    const std::string& path) {
  if (root.empty() || path.empty()) return path;
  try {
    // Both paths are made absolute and normalized by their text alone, so ".." is folded away but
    // links are not followed.
    const std::filesystem::path base =
        std::filesystem::absolute(utf8_path(root)).lexically_normal();
    const std::filesystem::path file =
        std::filesystem::absolute(utf8_path(path)).lexically_normal();
    // With the root "/c/managed_imports", "/c/managed_imports/zip_k/x/1.png" becomes
    // "zip_k/x/1.png", whose first part names the folder to ask. "/c/art/1.png" becomes
    // "../art/1.png" and is therefore outside.
    const std::filesystem::path relative = file.lexically_relative(base);
    if (relative.empty() || *relative.begin() == "..") return path;
    // Everything under the cache root is the system's copy; only a ready folder knows its archive.
    std::string archive;
    // A file directly under the root has one part only, and so no extraction folder whose record
    // could be read.
    if (std::distance(relative.begin(), relative.end()) >= 2 &&
        read_origin_record(base / *relative.begin(), archive)) {
      return archive;
    }
    return std::nullopt;
  } catch (...) {
    return path;
  }
}

std::optional<std::string> managed_import_origin(const std::string& path) {
  return managed_import_origin_in(managed_import_cache_root(), path);
}

// Creates the directory as a side effect. A failure to create it is not reported here but met by
// the first write into it; an empty result means that no path could be formed, and the extraction
// and the probe refuse that.
std::string managed_import_cache_root() {
  try {
    const std::filesystem::path settings = utf8_path(rip_settings_path());
    const std::filesystem::path root = settings.parent_path() / "managed_imports";
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    return path_utf8(root);
  } catch (...) {
    return {};
  }
}

// Makes one path component of any key, so a separator in it cannot lead out of the root: "a/b.zip"
// becomes "zip_a_b_zip", and an empty key "zip_archive". Keys that differ only in replaced
// characters share a folder, as "a.b" and "a_b" do.
std::string managed_zip_folder_name(const std::string& key) {
  std::string name = key;
  for (char& c : name) {
    const bool keep = is_ascii_alnum(c) || c == '-' || c == '_';
    if (!keep) c = '_';
  }
  if (name.empty()) name = "archive";
  return "zip_" + name;
}

bool is_valid_ready_marker(const std::filesystem::path& path) {
  const std::unique_ptr<FileByteSource> in = FileByteSource::open(path_utf8(path));
  if (!in) return false;
  // Leaves out the NUL that ends the literal. The buffer is one byte longer than the marker, so a
  // file that goes on after the marker reads as too long and is refused.
  static constexpr std::size_t kLength = sizeof kManagedZipReadyMarker - 1;
  char buffer[kLength + 1];
  const std::size_t got = in->read(buffer, sizeof buffer);
  return got == kLength && std::equal(buffer, buffer + kLength, kManagedZipReadyMarker);
}

ZipExtractResult extract_zip_to_managed_cache(const std::string& archive_path,
                                              const std::string& key) {
  // Refused before the root is resolved, because resolving it would create the cache directory for
  // a file that is no archive. The empty root is not what gets reported: the name is tested first.
  if (!is_zip_path(archive_path)) return reuse_or_extract({}, archive_path, key);
  return reuse_or_extract(managed_import_cache_root(), archive_path, key);
}

ZipExtractResult extract_zip_to_managed_cache_in(const std::string& root,
                                                 const std::string& archive_path,
                                                 const std::string& key) {
  return reuse_or_extract(root, archive_path, key);
}

// Empty when the file cannot be opened or does begin as a ZIP: the trouble then lies elsewhere and
// the caller's own reason stands. A JPEG named "a.zip" is said to hold a JPEG picture and to need
// that extension.
std::string not_an_archive_words(const std::string& archive_path, ArchiveMetIn met_in) {
  const std::unique_ptr<FileByteSource> file = FileByteSource::open(archive_path);
  if (!file) return {};
  const bool hot_folder = met_in == ArchiveMetIn::hot_folder;
  // What a copy that did not finish, or a page a download saved in the archive's place, needs.
  const std::string again = hot_folder ? "; copy or download the whole archive into the hot folder again"
                                       : "; copy or download the archive again, whole, and add it again";
  // Tested before the contents, since a file of no bytes has no beginning to tell its kind by.
  if (file->size() == 0) return "it is empty (0 bytes)" + again;
  const FileContentKind held = file_content_kind(archive_path);
  if (held.extension == "zip") return {};
  const std::string words = "it is not a ZIP archive, whatever its name says";
  // Nothing read, or bytes of no kind known here.
  if (held.words.empty()) return words + " (it does not begin as one)" + again;
  const std::string holds = words + ": it holds " + std::string(held.words);
  // The kind is known but has no extension to suggest, so renaming cannot be the advice.
  if (held.extension.empty()) return holds + again;
  return holds + "; give it the ." + std::string(held.extension) + " extension" +
         (hot_folder ? " to have it taken" : " and add it again");
}

// Chooses the advice by looking for pieces of the failure texts, case included, and the first
// match wins. Rewording a message here or in the ZIP code can therefore change its advice without
// any error: a text that matches nothing is treated as a damaged archive.
std::string archive_refusal_what_to_do(std::string_view reason, ArchiveMetIn met_in) {
  const bool hot_folder = met_in == ArchiveMetIn::hot_folder;
  const std::string again = hot_folder ? " and copy it into the hot folder again" : " and add it again";
  const auto says = [reason](std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) {
      if (reason.find(word) != std::string_view::npos) return true;
    }
    return false;
  };
  // These say nothing about the archive, so there is nothing the operator could do to it.
  if (reason.empty() || says({"cancelled", "callback is unavailable"})) return {};
  if (says({"encrypted"})) return "; make the archive again without a password" + again;
  if (says({"compression method"})) {
    return "; make the archive again with ordinary (Deflate) compression" + again;
  }
  if (says({"multi-disk"})) return "; make it again as one archive, not split in parts," + again;
  if (says({"entries, more than the", "folders; an archive may hold"})) {
    return hot_folder ? "; make smaller archives of its files and copy them into the hot folder"
                      : "; make smaller archives of its files and add them, or add its files as a "
                        "folder";
  }
  if (says({"folders deep", "name is "})) {
    return "; make the archive again with fewer folders in each path and shorter names," + again;
  }
  // Names no file can be extracted by (outside the archive's folder, or one name twice).
  if (says({"unsafe ZIP entry path", "path collision", "conflicts with a child entry",
            "escapes extraction root", "resolved outside"})) {
    return "; make the archive again from its files" + again;
  }
  // Matches all three refusals of check_zip_import_limits. They concern archives only, so adding
  // the unpacked files is the way round them.
  if (says({"expands beyond"})) {
    return std::string("; unpack it and ") +
           (hot_folder ? "copy its files into the hot folder" : "add its files or folders") + " instead";
  }
  // Meets the "not enough disk space" of check_available_space. "cannot determine free space" does
  // not contain these words and falls to the folder troubles below.
  if (says({"disk space"})) return "; free space on the disk of the configuration folder" + again;
  // The cache's own folders and files, which the operator does not name.
  if (says({"cannot create", "Cannot create", "cannot write", "cannot flush", "cannot close extracted",
            "Cannot record", "Cannot commit", "Cannot finalize", "Cannot stage", "Cannot inspect",
            "Cannot allocate", "cannot resolve", "cannot determine free space", "root is unavailable",
            "directory identity changed"})) {
    return "; check that the disk of the configuration folder has room and can be written" + again;
  }
  // The archive's own records: damaged, or cut short by a copy or download that did not finish.
  return hot_folder ? "; copy or download the whole archive into the hot folder again"
                    : "; copy or download the archive again, whole, and add it again";
}

ZipProbeResult probe_zip_archive(const std::string& archive_path) {
  // The root is resolved only for archives; the catalog is still judged before it is used.
  return probe_zip_archive_in(is_zip_path(archive_path) ? managed_import_cache_root() : "",
                              archive_path);
}

// A ready result is no promise that extraction will succeed: the entries' data are not unpacked
// here, and the free space can change before the import. A broken catalog is reported ahead of a
// missing root.
ZipProbeResult probe_zip_archive_in(const std::string& root, const std::string& archive_path) {
  if (!is_zip_path(archive_path)) return {kZipProbeRejected, "not a ZIP archive"};
  ZipCatalog catalog;
  std::string message;
  if (!read_central_directory(archive_path, catalog, message)) {
    return {classify_zip_failure(message), message.empty() ? "ZIP parse failed" : message};
  }
  if (root.empty()) return {kZipProbeRejected, "Managed import cache root is unavailable"};
  keep_importable_entries(catalog);
  if (!check_free_space_for_extraction(utf8_path(root), catalog.total_uncompressed, message) ||
      !check_zip_import_limits(catalog, message)) {
    return {kZipProbeRejected, message};
  }
  return {kZipProbeReady, "ok"};
}

// A missing folder, or a path that is no directory, gives an empty list instead of the exception
// the walk would throw.
std::vector<std::string> list_importable_extracted_files(const std::filesystem::path& directory) {
  std::vector<std::string> files;
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::status(directory, ec))) return files;
  walk_sorted(directory, directory, files);
  return files;
}

// Creates the directory as well as naming it. On success the caller owns it and has to rename or
// remove it.
bool create_unique_sibling_directory(const std::filesystem::path& base, const std::string& prefix,
                                     std::filesystem::path& out_path, std::string& error) {
  std::filesystem::path parent = base.parent_path();
  // A bare name such as "zip_k" has no parent part, and its siblings lie in the current directory.
  if (parent.empty()) parent = ".";
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) {
    error = "Cannot create extraction parent directory: " + error_text(ec);
    return false;
  }
  const auto t = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
  for (int attempt = 0; attempt < 128; ++attempt) {
    // Names read "<prefix>.<clock>.<counter>.<attempt>". The clock is read once, but the counter
    // moves on with each attempt.
    const std::uint64_t n = g_unique_name_counter.fetch_add(1);
    const std::string name =
        prefix + "." + std::to_string(t) + "." + std::to_string(n) + "." + std::to_string(attempt);
    const std::filesystem::path candidate = parent / name;
    // mkdir tests and creates in one step, so two processes that arrive at the same name cannot
    // both get it. Mode 0700 keeps other users out of the directory.
    if (::mkdir(candidate.c_str(), 0700) == 0) {
      out_path = candidate;
      return true;
    }
    // Only a taken name is worth another attempt; a missing permission or a full disk would fail
    // for the next name too.
    if (errno != EEXIST) {
      error = "Cannot create unique extraction directory: " + system_error_text(errno);
      return false;
    }
  }
  error = "Cannot allocate unique extraction directory";
  return false;
}

bool check_available_space(std::uint64_t available_bytes, std::uint64_t required_bytes,
                           std::string& error) {
  return check_available_space(available_bytes, required_bytes, 0, error);
}

bool check_available_space(std::uint64_t available_bytes, std::uint64_t required_bytes,
                           std::uint64_t margin_bytes, std::string& error) {
  // The sum stops at the largest value instead of wrapping. With 5 below the maximum required and
  // a margin of 10 it would wrap to 4 and pass on nearly any disk.
  const std::uint64_t needed = required_bytes > UINT64_MAX - margin_bytes
                                   ? UINT64_MAX
                                   : required_bytes + margin_bytes;
  if (available_bytes >= needed) return true;
  error = "not enough disk space for ZIP extraction: required " + std::to_string(needed) +
          " bytes, available " + std::to_string(available_bytes) + " bytes";
  // The required figure above already contains the margin, so the text says how much of it that
  // is.
  if (margin_bytes != 0) {
    error += " (including " + std::to_string(margin_bytes) + " bytes kept free)";
  }
  return false;
}

// A tenth of the volume, rounded down, up to the cap: a volume of 1,000,000,000 bytes keeps
// 100,000,000 free unless the cap is lower.
std::uint64_t zip_free_space_margin(std::uint64_t volume_bytes) {
  return std::min(volume_bytes / 10, kZipFreeSpaceMarginCap);
}

void set_volume_space_probe_for_testing(VolumeSpaceProbe probe) {
  g_volume_space_probe.store(probe != nullptr ? probe : &system_volume_space);
}

bool check_free_space_for_extraction(const std::filesystem::path& path,
                                     std::uint64_t required_bytes, std::string& error) {
  VolumeSpace space;
  // Cleared so that a probe that fails without setting errno does not report an error left over
  // from an earlier call.
  errno = 0;
  if (!g_volume_space_probe.load()(path, space)) {
    error = "cannot determine free space for ZIP extraction: " + system_error_text(errno);
    return false;
  }
  return check_available_space(space.available, required_bytes,
                               zip_free_space_margin(space.total), error);
}

// Entries are moved out and keep their order. Afterwards the catalog describes only what will be
// extracted, and its total no longer that of the whole archive.
void keep_importable_entries(ZipCatalog& catalog) {
  std::vector<ZipEntryRecord> kept;
  std::uint64_t total = 0;
  for (ZipEntryRecord& entry : catalog.entries) {
    if (!is_supported_image_extension(entry.name)) continue;
    // Sizes are never negative in a catalog, and their sum fitted when it was read.
    total += static_cast<std::uint64_t>(entry.uncompressed_size);
    kept.push_back(std::move(entry));
  }
  catalog.entries = std::move(kept);
  catalog.total_uncompressed = total;
}

// Both counts are taken after the filter, so pdfs is a part of files and not an addition to it.
// They are zero when the catalog cannot be read; space and limits are not checked.
bool count_zip_import_files(const std::string& archive_path, std::uint64_t& files,
                            std::uint64_t& pdfs, std::string& error) {
  files = 0;
  pdfs = 0;
  ZipCatalog catalog;
  if (!read_central_directory(archive_path, catalog, error)) return false;
  keep_importable_entries(catalog);
  files = catalog.entries.size();
  for (const ZipEntryRecord& entry : catalog.entries) pdfs += is_pdf_path(entry.name) ? 1 : 0;
  return true;
}

namespace {

// More than kZipMaxExpansionRatio bytes out for each byte in, counted exactly (a size a few
// bytes over the ratio is over it).
bool expands_beyond_ratio(std::uint64_t size, std::uint64_t packed) {
  // The size is divided because multiplying packed by the ratio could overflow. If the ratio were
  // 100, 1000 bytes from 10 give 10 with no remainder and pass, while 1001 leave a remainder of 1
  // and are over. Any size above zero from 0 packed bytes is over.
  const std::uint64_t whole = size / kZipMaxExpansionRatio;
  return whole > packed || (whole == packed && size % kZipMaxExpansionRatio != 0);
}

}  // namespace

// Expects a catalog already filtered by keep_importable_entries; otherwise files that are never
// extracted would count against the limits.
bool check_zip_import_limits(const ZipCatalog& catalog, std::string& error) {
  if (catalog.total_uncompressed > kZipImportMaxTotalBytes) {
    error = "ZIP archive expands beyond the import limit: " +
            std::to_string(catalog.total_uncompressed) + " bytes of images, the limit is " +
            std::to_string(kZipImportMaxTotalBytes) + " bytes";
    return false;
  }
  for (const ZipEntryRecord& entry : catalog.entries) {
    const auto size = static_cast<std::uint64_t>(entry.uncompressed_size);
    const auto packed = static_cast<std::uint64_t>(entry.compressed_size);
    // Entries up to kZipRatioCheckedBytes may pack at any ratio here; they still count in the
    // check of the sum below.
    if (size <= kZipRatioCheckedBytes || !expands_beyond_ratio(size, packed)) continue;
    error = "ZIP entry expands beyond the compression ratio limit: " +
            zip_entry_display_name(entry.name) + " (" + std::to_string(size) + " bytes from " +
            std::to_string(packed) + ", the limit is " + std::to_string(kZipMaxExpansionRatio) +
            " to 1)";
    return false;
  }
  // The ratio holds for the archive's images together as well, so many entries each just
  // under the checked size cannot make a small archive expand to gigabytes.
  std::uint64_t packed_total = 0;
  for (const ZipEntryRecord& entry : catalog.entries) {
    packed_total += static_cast<std::uint64_t>(entry.compressed_size);
  }
  if (catalog.total_uncompressed > kZipRatioCheckedBytes &&
      expands_beyond_ratio(catalog.total_uncompressed, packed_total)) {
    error = "ZIP archive expands beyond the compression ratio limit: " +
            std::to_string(catalog.entries.size()) + " image(s) of " +
            std::to_string(catalog.total_uncompressed) + " bytes from " +
            std::to_string(packed_total) + ", the limit is " +
            std::to_string(kZipMaxExpansionRatio) + " to 1";
    return false;
  }
  return true;
}

// Makes up to 41 attempts with 40 pauses of 50 ms between them, so it can block for about two
// seconds. On failure error_code holds the error of the last attempt.
bool rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::error_code& error_code) {
  constexpr int kAttempts = 41;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    error_code.clear();
    std::filesystem::rename(from, to, error_code);
    if (!error_code) return true;
    // The last attempt leaves without a pause, since no other follows it.
    if (!is_transient(error_code) || attempt + 1 == kAttempts) break;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return false;
}

// Hashes the path, size and write time, not the contents, so a rewrite that keeps all three gives
// the same signature. When size and time cannot be had, the path alone is hashed.
std::string file_identity_signature(const std::string& path) {
  std::string text = path;
  std::uint64_t size = 0;
  std::int64_t write_time = 0;
  if (file_size_and_write_time(path, size, write_time)) {
    text += "|" + std::to_string(size) + "|" + std::to_string(write_time);
  }
  return std::to_string(fnv1a64(text));
}

std::string format_error_code(const std::error_code& error_code) {
  return "code=" + std::to_string(error_code.value()) + ", message='" + error_text(error_code) +
         "'";
}

// Replaces an existing destination by two renames, with the old folder kept in a backup until the
// new one is in place; between them the destination does not exist for a moment. On failures
// before the second rename the stage is left to the caller.
bool commit_extraction_directory(const std::filesystem::path& stage,
                                 const std::filesystem::path& destination, std::string& error) {
  error.clear();
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::symlink_status(destination, ec);
  // A destination that does not exist is the ordinary first import, not an error.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    error = "Cannot inspect extraction destination: " + error_text(ec);
    return false;
  }
  if (!std::filesystem::exists(status)) {
    if (rename_with_retry(stage, destination, ec)) return true;
    error = "Cannot finalize extraction directory: " + format_error_code(ec);
    return false;
  }
  std::filesystem::path backup;
  if (!create_unique_sibling_directory(destination, kManagedZipBackupPrefix, backup, error)) {
    return false;
  }
  // The backup directory was just created and is empty, so the old folder gets a name inside it
  // that cannot be taken.
  const std::filesystem::path previous = backup / "previous";
  if (!rename_with_retry(destination, previous, ec)) {
    // The rename failed, so the backup is still empty and the old folder still stands at the
    // destination.
    remove_tree_quietly(backup);
    error = "Cannot stage previous extraction directory: " + format_error_code(ec);
    return false;
  }
  std::error_code commit_ec;
  if (rename_with_retry(stage, destination, commit_ec)) {
    // The new folder is already in place, so a backup that cannot be removed costs only disk space
    // and the commit still counts as done.
    std::filesystem::remove_all(backup, ec);
    if (ec) {
      Logger::instance().log(
          LogCategory::diagnostics, LogLevel::WARN,
          "ZIP extraction committed successfully, but old backup cleanup failed at '",
          path_utf8(backup), "': ", error_text(ec));
    }
    return true;
  }
  std::error_code rollback_ec;
  // Puts the old folder back so that a failed commit leaves the earlier import usable.
  const bool rolled_back = rename_with_retry(previous, destination, rollback_ec);
  remove_tree_quietly(stage);
  error = "Cannot finalize extraction directory: " + format_error_code(commit_ec);
  if (rolled_back) {
    // After the rollback the backup is empty. Without it the backup holds the only copy of the old
    // folder, so it is kept and the error says where.
    remove_tree_quietly(backup);
  } else {
    error += "; rollback failed: " + format_error_code(rollback_ec) +
             "; previous destination preserved at " + path_utf8(previous);
  }
  return false;
}

}  // namespace ryn
