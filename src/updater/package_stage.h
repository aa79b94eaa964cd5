#pragma once

// The package stages of the update run: the fallback rule and the checksum stage of the
// download, the ZIP test, the extraction into the workspace's stage folder and the payload
// layout contract (the required files at the ZIP root or inside one wrapper folder).

#include <string>
#include <vector>

#include "update/package_download.h"
#include "update/updater_launch.h"

namespace ryn::updater {

class UpdaterUi;

// A failed attempt is retried from the mirror after transport, timeout and stall failures and
// HTTP statuses of 500 and more; never after file errors, other statuses or none.
bool should_try_fallback(const UpdateDownloadResult& primary);

// "Verifying update package..." at 100 %, "checksum_verify" start, the SHA-256 comparison, then
// "checksum_verify" ok or fail (with the error in `error`). The package stays in place.
bool verify_package_checksum_stage(UpdaterUi& ui, const UpdaterLaunchRequest& request,
                                   const std::string& package_path, const std::string& origin_role,
                                   std::string& error);

// The last four characters, ASCII-lowercased, are ".zip".
bool url_has_zip_extension(const std::string& url);
// The file starts with 50 4B 03 04.
bool file_has_zip_signature(const std::string& path);

// Extracts the whole archive into `destination` (which must not exist yet) through a uniquely
// named staging folder beside it. A file entry made on Unix whose mode has an execute bit
// becomes 0755, every other file 0644; links and other modes are never made.
bool extract_zip_to_directory(const std::string& archive_path, const std::string& destination,
                              std::string& error);

std::vector<std::string> default_required_payload_files();
std::vector<std::string> effective_required_payload_files(const std::vector<std::string>& requested);

// Every name is a regular file (no folder, no link) directly in `folder`; `missing` gets the
// others in list order.
bool all_required_files_present(const std::string& folder, const std::vector<std::string>& names,
                                std::vector<std::string>& missing);

// The stage itself when the files lie at its root, else its single folder when they lie there.
bool validate_package_layout(const std::string& stage, const std::vector<std::string>& requested,
                             std::string& payload_root, std::string& error);

}  // namespace ryn::updater
