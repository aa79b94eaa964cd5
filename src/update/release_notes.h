#pragma once

// Release notes (the running build's "release_notes.json" and the notes of an offered update)
// and the update texts shown to the operator: the status message, the policy line and the
// details text of the update dialog. Every user-visible word comes from the UI text catalogue.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/build_identity.h"
#include "core/ui_language.h"
#include "update/update_check.h"

namespace ryn {

struct LocalizedText {
  std::string default_text;  // the file format's "default" key
  std::string en;
  std::string ru;
  std::string fr;
  std::string es;
  std::string zh;
};

struct ReleaseNotes {
  std::int32_t schema_version = 1;
  std::string version;
  std::string build_id;
  LocalizedText title;
  LocalizedText body;
};

inline constexpr std::uint64_t kMaxReleaseNotesBytes = 1048576;

// Readers: false with one English message in `error` (when given); never throw.
bool load_release_notes(const std::string& path, ReleaseNotes& out, std::string* error = nullptr);
bool parse_release_notes_json(std::string_view text, ReleaseNotes& out,
                              std::string* error = nullptr);
// Also accepts the object written as a JSON string (double-encoded).
bool parse_release_notes_text(std::string_view text, ReleaseNotes& out,
                              std::string* error = nullptr);
bool read_localized_text(const nlohmann::json& object, const char* key, LocalizedText& out,
                         std::string* error = nullptr);

bool release_notes_match_build(const ReleaseNotes& notes, const BuildIdentity& identity);
std::string select_localized_text(const LocalizedText& text, UiLanguage language);

std::string update_check_status_message(const UpdateGuardResult& guard, UiLanguage language);
std::string update_policy_text(const UpdateGuardResult& guard, UiLanguage language);
std::string format_version_build(const std::string& version, const std::string& build_id,
                                 UiLanguage language);
// Remaining seconds rounded up to the minute: "1h 07m" ("1ч 07м" in Russian).
std::string format_remaining_active_time(const MandatoryUpdateGraceState& grace,
                                         UiLanguage language);
std::string format_remaining_active_seconds(std::uint64_t seconds, UiLanguage language);
// Lines separated by "\r\n".
std::string build_release_notice_text(const BuildIdentity& identity,
                                      const std::optional<UpdateGuardResult>& guard,
                                      UiLanguage language);

}  // namespace ryn
