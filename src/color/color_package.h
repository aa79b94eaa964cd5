#pragma once

// Colour-config packages (.ryncolor: linearisation, job settings and the embedded ICC profiles)
// and linearisation packages (.rynlin: linearisation and job settings, no profiles). Both are
// one pretty-printed JSON object with sorted keys. Packages are unsigned user-supplied files:
// the readers merge into copies of the current settings, never save or apply anything, and the
// only files they write are the verified profiles under the configuration folder.
//
// Writers and readers report failures as text and never throw for bad files, with the
// exceptions stated below (the JSON library's type errors and the linearisation writer).

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "settings/icc_settings.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

namespace ryn {

inline constexpr std::string_view kColorConfigPackageType = "ovu_ryn_rip_color_config";
inline constexpr std::string_view kLinearizationPackageType = "ovu_ryn_rip_linearization";
// Whole-file read caps of the two kinds and the largest profile a package embeds.
inline constexpr std::uint64_t kColorConfigPackageSizeCap = 100663296;
inline constexpr std::uint64_t kLinearizationPackageSizeCap = 2097152;
inline constexpr std::uint64_t kPackageProfileSizeCap = 33554432;

inline constexpr std::string_view kPackageAuthenticityNote =
    "Package authenticity was not verified; .ryncolor files are unsigned user-supplied packages.";

// ---- Writers -----------------------------------------------------------------------------

// Catches every exception and reports it as "Cannot export color config: " + reason. Nothing
// is written unless every profile could be embedded and the atomic write succeeds.
bool write_color_config_package(const std::string& path, const RipSettings& rip_settings,
                                const JobSettings& job_settings, std::string* error = nullptr);
// No profiles. Lets an invalid ICC section ("Invalid ICC settings: ...") and a string the JSON
// library refuses to serialise reach the caller as exceptions.
bool write_linearization_package(const std::string& path, const RipSettings& rip_settings,
                                 const JobSettings& job_settings, std::string* error = nullptr);

// {"channels": {name: entry}} for the listed ink channel ids (ids above 19 skipped).
nlohmann::json write_linearization_section(const RipSettings& rip_settings,
                                           const std::vector<int>& ink_channel_ids);
// "limit", "gamma" and "lut" (256 values, else null), written as stored.
nlohmann::json write_linearization_channel_entry(const LinearizationChannel& channel);
// The "job_settings" object of the settings normalised for their device: the fields of
// job_settings.json (write_job_settings_fields) with "print_mode_display" and "icc".
nlohmann::json write_package_job_settings(const JobSettings& job_settings);
// The "icc" object; throws std::runtime_error "Invalid ICC settings: " + reason.
nlohmann::json write_package_icc_settings(const IccSettings& icc_settings);
// The "profiles" object for every non-empty profile path, or null after a failure ("Cannot
// export ICC profile (" + key + "): " + reason in `error`).
nlohmann::json embed_icc_profiles(const IccSettings& icc_settings, std::string* error);
// A regular file (after following links) of at most kPackageProfileSizeCap bytes, read whole.
bool read_profile_file_bytes(const std::string& path, std::string& bytes, std::string* error);
// Every byte other than an ASCII letter, digit, '-', '.' or '_' becomes '_'; leading '.', '_'
// and '-' are dropped; an empty result is "profile.icc".
std::string sanitize_profile_file_name(std::string_view name);
// Seconds since 1970-01-01 UTC as decimal digits.
std::string package_created_at();

// ---- Section readers -----------------------------------------------------------------------

// Merges a package's "job_settings" value into a copy of `current` with the reader of
// job_settings.json (read_job_settings_fields and its rules): keys of the wrong type keep the
// current value, older key names count, tokens and values go through the store's parsers and
// clamps. Only "icc" has its own reader. Throws only what read_package_icc_settings throws.
JobSettings read_package_job_settings(const nlohmann::json& value, const JobSettings& current);
// Merges an "icc" value into a copy of `current`; unknown keys become the preserved extension
// fields. Throws std::runtime_error "Invalid imported ICC settings: " + reason when the merged
// section fails validation.
IccSettings read_package_icc_settings(const nlohmann::json& value, const IccSettings& current);

// ---- Readers and import ---------------------------------------------------------------------

struct ColorConfigImportReport {
  std::vector<std::string> imported_profile_paths;  // UTF-8, in key order
  bool authenticity_verified = false;               // always false: packages are unsigned
  std::string authenticity_note{kPackageAuthenticityNote};
};

// read_color_config_package into imported_profiles_folder().
bool import_color_config_package(const std::string& path, const RipSettings& current_rip,
                                 const JobSettings& current_job, RipSettings& rip_out,
                                 JobSettings& job_out, ColorConfigImportReport* report,
                                 std::string* error);
// Reads, checks and merges a colour-config package; the outputs are assigned only on success.
// Profiles go to <profiles_folder>/<first 16 hex digits of the file's SHA-256>/ (an empty
// folder means imported_profiles_folder()). The JSON library's type errors (a non-string
// "type" or "file_name", a "schema_version" that is no number) reach the caller.
bool read_color_config_package(const std::string& path, const RipSettings& current_rip,
                               const JobSettings& current_job, const std::string& profiles_folder,
                               RipSettings& rip_out, JobSettings& job_out,
                               ColorConfigImportReport* report, std::string* error);
// The same from the package text already read (the path version reads it, capped).
bool read_color_config_package_text(std::string_view text, const RipSettings& current_rip,
                                    const JobSettings& current_job,
                                    const std::string& profiles_folder, RipSettings& rip_out,
                                    JobSettings& job_out, ColorConfigImportReport* report,
                                    std::string* error);
// Merges only the channels of a linearisation package.
bool read_linearization_package(const std::string& path, const RipSettings& current_rip,
                                RipSettings& rip_out, std::string* error);
// The same from the parsed root.
bool read_linearization_package_value(const nlohmann::json& root, const RipSettings& current_rip,
                                      RipSettings& rip_out, std::string* error);

bool check_package_root(const nlohmann::json& root, std::string_view expected_type,
                        std::string* error);
bool read_linearization_channels(const nlohmann::json& value, const RipSettings& current_rip,
                                 RipSettings& rip_out, std::string* error);
bool read_linearization_channel_entry(const nlohmann::json& value, LinearizationChannel& channel,
                                      std::string* error);
// Verifies and writes the embedded profiles into <profiles_folder>/<package_folder_name>/ and
// points the matching fields of `icc` at them. Each profile is checked for its role and with
// the transforms the RIP builds (check_icc_profile_set, with the intent and black-point
// compensation of `icc`; input profiles without an embedded output profile also into the
// output profile `icc` names) before anything is written; a failed write removes what this
// call wrote before it.
bool extract_embedded_icc_profiles(const nlohmann::json& profiles,
                                   const std::string& package_folder_name,
                                   const std::string& profiles_folder, IccSettings& icc,
                                   std::vector<std::string>& written_paths, std::string* error);
// <folder of settings.json>/profiles/imported; "profiles/imported" if that cannot be resolved.
std::string imported_profiles_folder();
bool write_bytes_atomically(const std::string& path, std::string_view bytes, std::string* error);

}  // namespace ryn
