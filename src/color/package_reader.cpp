// Readers of colour-config and linearisation packages and the colour-config import.

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "color/color_package.h"
#include "color/icc_converter.h"
#include "color/icc_profile_check.h"
#include "core/base64.h"
#include "core/json_file_io.h"
#include "core/logger.h"
#include "core/sha256.h"
#include "core/utf8_path.h"
#include "settings/effective_job_settings.h"
#include "settings/linearization_channel.h"
#include "settings/settings_paths.h"

namespace ryn {
namespace {

using nlohmann::json;

// The profile slots a package can fill. Both the path filter and the extraction loop walk this
// list, so a new slot also needs a branch in profile_path_of and role_of_key, which otherwise
// treat it as the output profile.
constexpr const char* kProfileKeys[] = {"input_rgb_profile", "input_cmyk_profile",
                                        "output_profile"};

// A template so that the same lookup gives a writable reference for the merged settings and a
// const one for the current settings.
template <class Icc>
auto& profile_path_of(Icc& icc, std::string_view key) {
  if (key == "input_rgb_profile") return icc.input_rgb_profile;
  if (key == "input_cmyk_profile") return icc.input_cmyk_profile;
  return icc.output_profile;
}

// Always returns false, so a caller can report and leave in one statement; a null `error` drops
// the text.
bool fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

void reset_report(ColorConfigImportReport* report) {
  if (report != nullptr) *report = ColorConfigImportReport{};
}

// A JSON number as a 32-bit float; a finite value beyond the float range becomes infinite.
float as_float(const json& v) {
  // Callers test is_number first. The range tests come before the narrowing because C++ leaves an
  // out-of-range conversion undefined. 1e39 becomes infinity here, and the isfinite checks in
  // read_linearization_channel_entry then refuse it.
  const double d = v.get<double>();
  constexpr double kMax = std::numeric_limits<float>::max();
  if (d > kMax) return std::numeric_limits<float>::infinity();
  if (d < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

// "schema_version" read as an integer: a fraction truncates toward zero (1.9 is 1) and true is
// 1. A floating value is tested in double precision because converting one outside the integer
// range is undefined. Strings, null, arrays and objects raise the JSON library's type error.
bool schema_version_is_one(const json& v) {
  if (v.is_number_float()) {
    const double d = v.get<double>();
    return d >= 1.0 && d < 2.0;
  }
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() == 1;
  return v.get<std::int64_t>() == 1;  // throws the type error for non-numbers
}

bool is_hex_digest(const std::string& text) {
  if (text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Profile paths may only come from profiles the package carries: a package is an unsigned
// file, and a bare path in its "icc" object would make this machine open (and later embed in
// its own exports) whatever local file the package names. An empty path still clears.
void keep_current_paths_without_embedded_profile(const json& profiles, const IccSettings& current,
                                                 IccSettings& merged) {
  for (const char* key : kProfileKeys) {
    // Presence of the key is enough: extract_embedded_icc_profiles then either replaces the path
    // with that of the file it wrote or refuses the whole package.
    if (profiles.is_object() && profiles.contains(key)) continue;
    std::string& path = profile_path_of(merged, key);
    const std::string& current_path = profile_path_of(current, key);
    if (path.empty() || path == current_path) continue;
    path = current_path;
    Logger::warn("ColorConfigPackage: ignoring ", key,
                 " path without an embedded profile in imported package; keeping the current "
                 "path.");
  }
}

}  // namespace

// The folder sits beside the settings file: /cfg/rip.json gives /cfg/profiles/imported. If the
// settings path cannot be worked out, a path relative to the working directory is returned instead
// of an exception.
std::string imported_profiles_folder() {
  try {
    const std::filesystem::path settings(rip_settings_path());
    return (settings.parent_path() / "profiles" / "imported").string();
  } catch (...) {
    return "profiles/imported";
  }
}

bool write_bytes_atomically(const std::string& path, std::string_view bytes, std::string* error) {
  return write_file_atomically(path, bytes, error);
}

// The type is compared before the version, so a package of the other kind is reported as the wrong
// type even when its version is also unsupported. A missing type counts as empty text.
bool check_package_root(const json& root, std::string_view expected_type, std::string* error) {
  if (!root.is_object()) return fail(error, "Package root is not an object.");
  const auto type = root.find("type");
  const std::string type_text = type == root.end() ? std::string() : type->get<std::string>();
  if (type_text != expected_type) return fail(error, "Wrong package type.");
  const auto version = root.find("schema_version");
  if (version == root.end() || !schema_version_is_one(*version)) {
    return fail(error, "Unsupported package schema version.");
  }
  return true;
}

// `channel` is both input and output: an omitted limit or gamma keeps the value passed in, whereas
// an omitted or null LUT clears the old one. A failure can leave it half changed, so callers pass
// a copy.
bool read_linearization_channel_entry(const json& value, LinearizationChannel& channel,
                                      std::string* error) {
  if (!value.is_object()) return fail(error, "Channel entry is not an object.");
  if (const auto limit = value.find("limit"); limit != value.end()) {
    if (!limit->is_number()) return fail(error, "Channel limit is not numeric.");
    channel.limit = as_float(*limit);
  }
  if (const auto gamma = value.find("gamma"); gamma != value.end()) {
    if (!gamma->is_number()) return fail(error, "Channel gamma is not numeric.");
    channel.gamma = as_float(*gamma);
  }
  // Must come before the clamps, which would turn an infinite limit into a plausible 255. Finite
  // values outside the range are corrected rather than refused: a limit of 300 becomes 255 and a
  // gamma of 0 becomes 0.1.
  if (!std::isfinite(channel.limit) || !std::isfinite(channel.gamma)) {
    return fail(error, "Channel limit/gamma contains invalid values.");
  }
  channel.limit = std::clamp(channel.limit, 0.0f, 255.0f);
  channel.gamma = std::clamp(channel.gamma, 0.1f, 5.0f);
  // The old table goes even when the package has none, since it belonged to the previous limit and
  // gamma.
  channel.lut.clear();
  const auto lut = value.find("lut");
  if (lut == value.end() || lut->is_null()) return true;
  if (!lut->is_array() || lut->size() != 256) {
    return fail(error, "Channel LUT must contain exactly 256 values.");
  }
  channel.lut.reserve(256);
  for (const json& element : *lut) {
    if (!element.is_number()) return fail(error, "Channel LUT contains a non-numeric value.");
    const float v = as_float(element);
    if (!std::isfinite(v)) return fail(error, "Channel LUT contains an invalid value.");
    // Entries are device values on the same 0..255 scale as the limit, so -3 is stored as 0 and
    // 260 as 255.
    channel.lut.push_back(std::clamp(v, 0.0f, 255.0f));
  }
  return true;
}

// Merges the package's channels over the current settings. Base ink channels must be present;
// another channel that is absent keeps its current values, and names that match no ink channel are
// ignored. `rip_out` is assigned before the entries are checked, so a failure leaves it partly
// merged; the callers below pass a local and publish it only on success.
bool read_linearization_channels(const json& value, const RipSettings& current_rip,
                                 RipSettings& rip_out, std::string* error) {
  const json* channels = nullptr;
  if (value.is_object()) {
    const auto it = value.find("channels");
    if (it != value.end() && it->is_object()) channels = &*it;
  }
  if (channels == nullptr) return fail(error, "Linearization package does not contain channels.");
  rip_out = current_rip;
  for (int id = 0; id < kInkChannelCount; ++id) {
    const std::string name(ink_channel_name(id));
    const auto entry = channels->find(name);
    if (entry == channels->end()) {
      if (is_base_ink_channel(id)) {
        return fail(error, "Linearization package is missing channel " + name + ".");
      }
      continue;
    }
    // Starts from the current channel, so fields the entry omits, and members the entry reader
    // does not touch, survive the import.
    LinearizationChannel channel = rip_out.channels[static_cast<std::size_t>(id)];
    std::string message;
    if (!read_linearization_channel_entry(*entry, channel, &message)) {
      if (!message.empty()) fail(error, "Invalid channel " + name + ": " + message);
      return false;
    }
    rip_out.channels[static_cast<std::size_t>(id)] = std::move(channel);
  }
  return true;
}

namespace {

// "Embedded ICC profile <key> (<file name>) cannot be used: <reason>".
std::string unusable_profile_text(const std::string& key, const std::string& file_name,
                                  const std::string& reason) {
  return "Embedded ICC profile " + key + " (" + file_name + ") cannot be used: " + reason;
}

// Must agree with profile_path_of, so that a profile is checked for the same role as the settings
// slot it ends up in.
IccProfileRole role_of_key(std::string_view key) {
  if (key == "input_rgb_profile") return IccProfileRole::InputRgb;
  if (key == "input_cmyk_profile") return IccProfileRole::InputCmyk;
  return IccProfileRole::Output;
}

}  // namespace

// Every profile of the package is checked (well-formed entry, digest, size cap, then as a
// profile for its role and with the transforms the RIP builds from it) before any file is
// written, so a refused package leaves nothing behind. A failed write removes the files this
// import created before it.
bool extract_embedded_icc_profiles(const json& profiles, const std::string& package_folder_name,
                                   const std::string& profiles_folder, IccSettings& icc,
                                   std::vector<std::string>& written_paths, std::string* error) {
  // Without a profile object there is nothing to extract; `icc` and `written_paths` stay as they
  // were and the import goes on.
  if (!profiles.is_object()) return true;
  const std::filesystem::path base(profiles_folder.empty() ? imported_profiles_folder()
                                                           : profiles_folder);
  const std::filesystem::path target =
      base / (package_folder_name.empty() ? std::string("package") : package_folder_name);
  // A profile that has passed the entry checks, held in memory until the whole set is accepted. It
  // owns its bytes, which the profile set below points to.
  struct Checked {
    const char* key;
    std::string file_name;
    std::string path;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Checked> checked;
  for (const char* key : kProfileKeys) {
    const auto entry = profiles.find(key);
    if (entry == profiles.end()) continue;
    // For an entry that is not an object, end() is only a placeholder; the next condition tests
    // is_object first, so it is never dereferenced.
    const auto payload = entry->is_object() ? entry->find("bytes_base64") : entry->end();
    if (!entry->is_object() || payload == entry->end() || !payload->is_string()) {
      return fail(error, std::string("Embedded ICC profile is malformed: ") + key);
    }
    std::string bytes;
    std::string message;
    if (!decode_base64(payload->get_ref<const std::string&>(), bytes, &message)) {
      return fail(error, std::string("Cannot decode embedded ICC profile ") + key + ": " + message);
    }
    const auto digest = entry->find("sha256");
    if (digest == entry->end() || !digest->is_string()) {
      return fail(error, std::string("Embedded ICC profile is missing sha256: ") + key);
    }
    const std::string& digest_text = digest->get_ref<const std::string&>();
    if (!is_hex_digest(digest_text)) {
      return fail(error, std::string("Embedded ICC profile has invalid sha256: ") + key);
    }
    // The digest covers the decoded bytes, not the base64 text. Only the package's digest is
    // folded to lower case, so the comparison relies on sha256_hex writing lower case.
    if (ascii_lower(digest_text) != sha256_hex(bytes)) {
      return fail(error, std::string("Embedded ICC profile hash mismatch: ") + key);
    }
    if (bytes.size() > kPackageProfileSizeCap) {
      return fail(error, std::string("Embedded ICC profile exceeds size cap: ") + key + " (" +
                             std::to_string(bytes.size()) + " bytes > " +
                             std::to_string(kPackageProfileSizeCap) + ")");
    }
    const auto name = entry->find("file_name");
    const std::string file_name =
        name == entry->end() ? std::string(key) + ".icc" : name->get<std::string>();
    // The key is put before the file name so that profiles sharing a name stay apart: a.icc
    // becomes input_rgb_profile_a.icc for one slot and output_profile_a.icc for another.
    checked.push_back(
        {key, file_name,
         (target / sanitize_profile_file_name(std::string(key) + "_" + file_name)).string(),
         std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
  }
  // Filled in a second pass because the set stores pointers to the `bytes` members: growing
  // `checked` moves its elements and would leave earlier pointers dangling. Slots the package does
  // not carry stay null.
  IccProfileSet set;
  for (const Checked& profile : checked) {
    const IccProfileRole role = role_of_key(profile.key);
    (role == IccProfileRole::InputRgb    ? set.input_rgb
     : role == IccProfileRole::InputCmyk ? set.input_cmyk
                                         : set.output) = &profile.bytes;
  }
  // Turns the refused role back into the package's key and file name for the message. If no
  // embedded profile has that role, the bare reason is reported.
  const auto refused = [&](const IccProfileRefusal& refusal) {
    for (const Checked& profile : checked) {
      if (role_of_key(profile.key) == refusal.role) {
        return fail(error, unusable_profile_text(profile.key, profile.file_name, refusal.reason));
      }
    }
    return fail(error, refusal.reason);
  };
  IccProfileRefusal refusal;
  if (!check_icc_profile_set(set, icc, &refusal)) return refused(refusal);
  // Input profiles without an output profile of their own go into the output profile the
  // settings already name (the caller has reset any path the package named itself). A fault
  // of that profile is not the package's: only the inputs are judged against it.
  std::vector<std::uint8_t> current_output;
  // An unreadable current output profile skips this second check instead of failing the import.
  if (set.output == nullptr && (set.input_rgb != nullptr || set.input_cmyk != nullptr) &&
      !icc.output_profile.empty() &&
      read_icc_profile_file(icc.output_profile, current_output, nullptr)) {
    set.output = &current_output;
    if (!check_icc_profile_set(set, icc, &refusal) && refusal.role != IccProfileRole::Output) {
      return refused(refusal);
    }
  }
  std::vector<std::string> created;
  for (const Checked& profile : checked) {
    std::error_code ec;
    // Has to be asked before the write, after which the file exists either way. Files that were
    // there already are left out of `created`, so a rollback does not delete what an earlier
    // import put there.
    const bool existed = std::filesystem::exists(utf8_path(profile.path), ec);
    std::string message;
    const std::string_view bytes(reinterpret_cast<const char*>(profile.bytes.data()),
                                 profile.bytes.size());
    if (!write_bytes_atomically(profile.path, bytes, &message)) {
      for (const std::string& path : created) {
        // The error code is ignored: a file that cannot be removed must not hide the write error
        // reported below.
        std::filesystem::remove(utf8_path(path), ec);
      }
      if (!message.empty()) fail(error, "Cannot write imported ICC profile: " + message);
      return false;
    }
    if (!existed) created.push_back(profile.path);
  }
  // Settings are pointed at the new files only once all writes have succeeded, so a failed import
  // leaves both `icc` and `written_paths` unchanged.
  for (const Checked& profile : checked) {
    profile_path_of(icc, profile.key) = profile.path;
    written_paths.push_back(profile.path);
  }
  return true;
}

// Reads a whole colour-config package from text. Sections are merged into locals, then the
// profiles are extracted as the last step that can be refused, and only then are the outputs
// assigned. A refusal therefore leaves `rip_out` and `job_out` untouched, and the report stays
// empty.
bool read_color_config_package_text(std::string_view text, const RipSettings& current_rip,
                                    const JobSettings& current_job,
                                    const std::string& profiles_folder, RipSettings& rip_out,
                                    JobSettings& job_out, ColorConfigImportReport* report,
                                    std::string* error) {
  reset_report(report);
  // Parsed without exceptions and without accepting comments; a syntax error yields a discarded
  // value, tested next.
  const json root = json::parse(text, nullptr, false, false);
  if (root.is_discarded()) return fail(error, "Cannot parse color config JSON.");
  if (!check_package_root(root, kColorConfigPackageType, error)) return false;
  if (!root.contains("linearization") || !root.contains("job_settings")) {
    return fail(error, "Color config package is missing required sections.");
  }
  RipSettings rip;
  if (!read_linearization_channels(root["linearization"], current_rip, rip, error)) return false;

  JobSettings job;
  // The settings reader reports bad values by throwing; both handlers turn that into the ordinary
  // error text.
  try {
    job = read_package_job_settings(root["job_settings"], current_job);
  } catch (const std::exception& e) {
    const std::string reason = e.what();
    return fail(error, "Invalid ICC settings in color config: " +
                           (reason.empty() ? std::string("unknown validation error.") : reason));
  } catch (...) {
    return fail(error, "Invalid ICC settings in color config: unknown validation error.");
  }

  // Named after the content, so importing the same text again reuses the same folder and rewrites
  // the same files, while an edited package gets a folder of its own. 16 hex digits are 64 bits of
  // the digest.
  const std::string folder_name = sha256_hex(text).substr(0, 16);
  ColorConfigImportReport local;
  static const json kNoProfiles = json::object();
  const auto profiles = root.find("profiles");
  const json& profiles_value = profiles == root.end() ? kNoProfiles : *profiles;
  // Must run before the extraction, which opens the output path in `job.icc` to check embedded
  // input profiles against it. In the other order a path named by the package would be opened.
  keep_current_paths_without_embedded_profile(profiles_value, current_job.icc, job.icc);
  if (!extract_embedded_icc_profiles(profiles_value, folder_name, profiles_folder, job.icc,
                                     local.imported_profile_paths, error)) {
    return false;
  }

  rip_out = std::move(rip);
  // Normalised last, so that the result already includes the extracted profile paths.
  job_out = normalize_job_settings_for_device(job);
  if (report != nullptr) *report = std::move(local);
  return true;
}

bool read_color_config_package(const std::string& path, const RipSettings& current_rip,
                               const JobSettings& current_job, const std::string& profiles_folder,
                               RipSettings& rip_out, JobSettings& job_out,
                               ColorConfigImportReport* report, std::string* error) {
  // Repeated here because a file that cannot be read returns before the text reader resets the
  // report; otherwise the caller would see the paths of an earlier import.
  reset_report(report);
  std::string text;
  std::string message;
  bool not_found = false;
  if (!try_read_text_file(path, kColorConfigPackageSizeCap, text, &message, &not_found, FileNames::any)) {
    return fail(error, not_found ? std::string("Color config file does not exist.") : message);
  }
  return read_color_config_package_text(text, current_rip, current_job, profiles_folder, rip_out,
                                        job_out, report, error);
}

// The variant for the regular import folder; read_color_config_package lets the caller choose
// another one.
bool import_color_config_package(const std::string& path, const RipSettings& current_rip,
                                 const JobSettings& current_job, RipSettings& rip_out,
                                 JobSettings& job_out, ColorConfigImportReport* report,
                                 std::string* error) {
  return read_color_config_package(path, current_rip, current_job, imported_profiles_folder(),
                                   rip_out, job_out, report, error);
}

// Takes only the channels from the package; everything else in `rip_out` comes from `current_rip`.
// Job settings and profiles play no part here.
bool read_linearization_package_value(const json& root, const RipSettings& current_rip,
                                      RipSettings& rip_out, std::string* error) {
  if (!check_package_root(root, kLinearizationPackageType, error)) return false;
  const auto section = root.find("linearization");
  if (section == root.end()) {
    return fail(error, "Linearization file does not contain linearization data.");
  }
  // Merged into a local copy so that a refused package leaves the caller's output untouched.
  RipSettings merged;
  if (!read_linearization_channels(*section, current_rip, merged, error)) return false;
  rip_out = std::move(merged);
  return true;
}

// Reading and JSON parsing happen in one call, so `message` covers both kinds of failure; only a
// missing file gets its own wording.
bool read_linearization_package(const std::string& path, const RipSettings& current_rip,
                                RipSettings& rip_out, std::string* error) {
  json root;
  std::string message;
  bool not_found = false;
  if (!try_read_json_file(path, kLinearizationPackageSizeCap, root, &message, &not_found, FileNames::any)) {
    return fail(error, not_found ? std::string("Linearization file does not exist.") : message);
  }
  return read_linearization_package_value(root, current_rip, rip_out, error);
}

}  // namespace ryn
