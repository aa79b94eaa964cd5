#pragma once

// The managed import cache: each ZIP archive is extracted once into a folder the system owns,
// "managed_imports/zip_<key>" in the configuration folder. An extraction is built in a private
// staging folder, sealed with the ".ready" marker and only then moved under its final name; a
// folder with a valid marker is reused without touching the archive. Hot folders probe an
// archive (complete? would it fit?) before handing it on.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace ryn {

struct ZipCatalog;

// The 25 bytes of a valid ".ready" marker.
inline constexpr char kManagedZipReadyMarker[] = "ryn-managed-zip-cache-v3\n";
inline constexpr char kManagedZipStagePrefix[] = ".qelvo-zip-stage";
inline constexpr char kManagedZipBackupPrefix[] = ".qelvo-zip-backup";
// Beside the marker: the absolute path (UTF-8) of the archive the folder was extracted from,
// one line.
inline constexpr char kManagedZipOriginFile[] = ".source";

struct ZipExtractResult {
  bool ok = false;
  bool source_not_ready = false;   // the failure may pass once the archive is complete
  std::string directory;           // the ready folder (UTF-8), on success
  std::vector<std::string> files;  // importable files in it, full paths (UTF-8), on success
  std::string error;
};

enum ZipProbeVerdict : int { kZipProbeReady = 0, kZipProbeNotReady = 1, kZipProbeRejected = 2 };

struct ZipProbeResult {
  int status = kZipProbeRejected;
  std::string message;  // "ok" when ready
};

// "managed_imports" beside the settings file, created when missing; empty only when the
// configuration folder cannot be resolved at all.
std::string managed_import_cache_root();

// "zip_" + the key with every byte other than an ASCII letter, digit, '-' or '_' made '_'
// ("archive" for an empty key).
std::string managed_zip_folder_name(const std::string& key);

bool is_valid_ready_marker(const std::filesystem::path& path);

// `key` identifies the archive's content (the import passes its file identity signature).
ZipExtractResult extract_zip_to_managed_cache(const std::string& archive_path,
                                              const std::string& key);
// The same with the cache root given (an empty root is unavailable).
ZipExtractResult extract_zip_to_managed_cache_in(const std::string& root,
                                                 const std::string& archive_path,
                                                 const std::string& key);

// Where the operator's file behind `path` is, for outputs that go "beside the source": for a file
// extracted into the cache, the archive it came from; any path outside the cache, unchanged.
// Nothing for a path inside the cache whose archive is not recorded: the cache is never an
// output folder.
std::optional<std::string> managed_import_origin(const std::string& path);
// The same with the cache root given (an empty root: the path unchanged).
std::optional<std::string> managed_import_origin_in(const std::string& root,
                                                    const std::string& path);
// The archive recorded in a ready folder; false when there is no readable record.
bool read_origin_record(const std::filesystem::path& folder, std::string& archive_path);

ZipProbeResult probe_zip_archive(const std::string& archive_path);
// Why a file under an archive's name that does not open as one is none at all, and what to do,
// for where it was met: empty ("it is empty (0 bytes)"), or of another kind whatever its name says
// ("it is not a ZIP archive, whatever its name says: it holds text"), with what it holds when its
// first bytes tell (file_content.h); then "give it the .png extension" for a kind the program
// reads, else "copy or download the archive again, whole" (a copy that did not finish, or a page
// a download saved in the archive's place), each ending as the import or the hot folder needs.
// Empty when it begins as a ZIP archive (one cut short or damaged) or cannot be read.
enum class ArchiveMetIn { import, hot_folder };
std::string not_an_archive_words(const std::string& archive_path, ArchiveMetIn met_in);
// What to do about an archive the ZIP reader, the extraction or the cache refused, for its
// reason (ZipExtractResult::error, ZipProbeResult::message) and where it was met: "; make the
// archive again without a password and add it again" for an encrypted one, "; copy or download
// the archive again, whole, and add it again" for one damaged or cut short, and so on. Empty for
// a reason that asks nothing of the operator (an extraction that was cancelled).
std::string archive_refusal_what_to_do(std::string_view reason, ArchiveMetIn met_in);
ZipProbeResult probe_zip_archive_in(const std::string& root, const std::string& archive_path);

// Regular files below `directory` with an importable extension, archive metadata skipped, in
// walk order (each folder's entries in byte-wise name order, depth first). Walk errors throw
// std::filesystem::filesystem_error.
std::vector<std::string> list_importable_extracted_files(const std::filesystem::path& directory);

// Creates parent/<prefix>.<t>.<n>.<attempt> (mode 0700) beside `base`.
bool create_unique_sibling_directory(const std::filesystem::path& base, const std::string& prefix,
                                     std::filesystem::path& out_path, std::string& error);

// Limits of an archive import, beyond the ZIP reader's entry cap. The cache lives beside the
// configuration, and the printer files made from the import usually follow on the same volume:
// an archive may neither fill it nor expand without bound.
// - Only entries the import can use (image, PDF and Photoshop files) are extracted.
// - The images of one archive take at most kZipImportMaxTotalBytes in all.
// - An entry larger than kZipRatioCheckedBytes may expand at most kZipMaxExpansionRatio times
//   its compressed size (artwork stays far below; a deflate bomb goes to about 1000).
// - The volume keeps a margin free after the extraction: a tenth of its size, at most
//   kZipFreeSpaceMarginCap.
inline constexpr std::uint64_t kZipImportMaxTotalBytes = 34359738368ull;  // 32 GiB
inline constexpr std::uint64_t kZipRatioCheckedBytes = 67108864ull;       // 64 MiB
inline constexpr std::uint64_t kZipMaxExpansionRatio = 200;
inline constexpr std::uint64_t kZipFreeSpaceMarginCap = 1073741824ull;  // 1 GiB

// The free space to keep on a volume of this size.
std::uint64_t zip_free_space_margin(std::uint64_t volume_bytes);
// Drops every entry the import cannot use; the total uncompressed size follows.
void keep_importable_entries(ZipCatalog& catalog);
// The total and expansion-ratio limits above.
bool check_zip_import_limits(const ZipCatalog& catalog, std::string& error);
// The files an import of the archive extracts, counted from its catalog (nothing is extracted):
// all of them, and the PDFs among them. False with the reader's message when it cannot be listed.
bool count_zip_import_files(const std::string& archive_path, std::uint64_t& files,
                            std::uint64_t& pdfs, std::string& error);

// What the free-space check knows of a volume: bytes available to this user (quotas respected)
// and the volume's size.
struct VolumeSpace {
  std::uint64_t available = 0;
  std::uint64_t total = 0;
};
// Asks the system about the volume of `path`; false with errno set on failure.
using VolumeSpaceProbe = bool (*)(const std::filesystem::path& path, VolumeSpace& space);
// Replaces the system's answer (tests); nullptr restores it.
void set_volume_space_probe_for_testing(VolumeSpaceProbe probe);

// Bytes available on the volume of `path` >= required + the volume's free-space margin.
bool check_free_space_for_extraction(const std::filesystem::path& path,
                                     std::uint64_t required_bytes, std::string& error);
// The comparison and its message alone (no margin).
bool check_available_space(std::uint64_t available_bytes, std::uint64_t required_bytes,
                           std::string& error);
// The same with a margin that must stay free; the message names it.
bool check_available_space(std::uint64_t available_bytes, std::uint64_t required_bytes,
                           std::uint64_t margin_bytes, std::string& error);

// Moves the staging folder under the destination name, replacing an existing destination
// through a backup folder and rolling back when the final move fails.
bool commit_extraction_directory(const std::filesystem::path& stage,
                                 const std::filesystem::path& destination, std::string& error);

// Retries transient failures (permission denied, busy, try again, text file busy) every 50 ms,
// 41 attempts in all.
bool rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::error_code& error_code);

// The cache key the import uses for an archive: the decimal FNV-1a hash (system basis) of the
// path, then, when the path exists, "|" + its size (18446744073709551615 when unreadable) and,
// when readable, "|" + its last write time in 100-nanosecond units since 1601.
std::string file_identity_signature(const std::string& path);

// "code=<value>, message='<text>'".
std::string format_error_code(const std::error_code& error_code);

}  // namespace ryn
