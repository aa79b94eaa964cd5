#pragma once

// The records of one update check (what is sent, what came back), the update manager's verdict,
// and the pure version order and status decision. Versions follow Semantic Versioning precedence
// for the core numbers and pre-release identifiers, with any number of core numbers (missing
// ones count as 0), a validity flag (an unparsable version ranks below every valid one) and a
// plain text order between two unparsable versions.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ryn {

struct UpdateCheckRequest {
  std::string current_version;
  std::string channel;
  std::string platform;
  std::string arch;
  std::string build_id;
  std::string distribution_mode = "installer";
};

struct UpdateComponentFile {
  std::string path;  // "/"-separated inside the component folder
  std::string sha256;
  std::uint64_t size_bytes = 0;
};

struct UpdateComponent {
  std::string id;
  std::string version;
  std::string display_name;
  std::string install_dir;
  std::string download_url;
  std::string fallback_download_url;
  std::string sha256;
  std::uint64_t size_bytes = 0;
  bool required = false;
  std::vector<UpdateComponentFile> files;
};

struct UpdateCheckResult {
  bool response_received = false;  // an origin answered with an HTTP status
  bool manifest_verified = false;  // the signed manifest was verified and read into this record
  bool ok = false;                 // verified and HTTP status 200..299
  std::int32_t http_status = 0;
  bool update_available = false;
  bool mandatory = false;
  std::int64_t size_bytes = 0;  // never negative
  std::string latest_version;
  std::string latest_build_id;
  std::string minimum_supported_version;
  std::string download_url;
  std::string fallback_download_url;
  std::string sha256;
  std::string release_notes;
  std::string published_at;
  std::string channel;
  std::string platform;
  std::string arch;
  std::string artifact_kind = "installer_update_package";
  bool portable_supported = false;
  bool migration_required = false;
  std::string distribution_mode = "installer";
  std::string error;
  std::string origin;
  std::vector<std::string> required_files;
  std::vector<UpdateComponent> components;
};

struct UpdateStatusInput {
  bool check_ok = false;
  bool update_available = false;
  bool mandatory = false;
  std::string current_version;
  std::string current_build_id;
  std::string latest_version;
  std::string latest_build_id;
};

struct UpdateStatusDecision {
  std::uint32_t status = 0;  // 0 no update, 1 update available, 2 mandatory update
  bool update_available = false;
  bool newer_build = false;  // same version as the running one, another build id
  std::string message;
};

struct MandatoryUpdateGraceState {
  bool update_available = false;
  bool mandatory = false;
  std::uint64_t active_usage_seconds = 0;
  std::uint64_t remaining_seconds = 0;
  // 0 none; 1, 2, 3 grace running (more than 14400 s, more than 3600 s, at most 3600 s left);
  // 4 grace used up.
  std::int32_t level = 0;
  std::string latest_version;
  std::string latest_build_id;
};

enum class UpdateGuardKind : std::int32_t {
  up_to_date = 0,
  update_available = 1,
  mandatory_blocked = 2,
  check_unavailable = 3,
};

struct UpdateGuardResult {
  bool allowed = true;  // false only for mandatory_blocked
  UpdateGuardKind kind = UpdateGuardKind::up_to_date;
  UpdateCheckResult result;
  UpdateStatusDecision decision;
  MandatoryUpdateGraceState grace;
  std::string message;
};

struct ParsedVersion {
  bool valid = false;
  std::string normalized;  // trimmed, ASCII capitals lowered
  std::vector<std::int32_t> numbers;
  std::vector<std::string> prerelease;
  std::vector<bool> prerelease_numeric;
};

// Never throws; failures show as valid == false.
ParsedVersion parse_version(std::string_view text);
// -1, 0 or 1 for a below, equal to or above b.
int compare_versions(std::string_view a, std::string_view b);
bool is_same_version_newer_build(std::string_view current_version,
                                 std::string_view current_build_id,
                                 std::string_view latest_version,
                                 std::string_view latest_build_id);
UpdateStatusDecision decide_update_status(const UpdateStatusInput& input);

// Like repeated line reading with `delimiter`: a trailing delimiter adds no empty piece, two in a
// row add one, an empty text gives none.
std::vector<std::string> split_on_char(std::string_view text, char delimiter);
// Non-empty and ASCII digits only.
bool is_all_digits(std::string_view text);

}  // namespace ryn
