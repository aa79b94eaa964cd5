/*
 * Loads the job settings from the user's config folder over defaults derived from the RIP
 * settings, and saves them by merging into the file already there. A load validates the document
 * before reading its fields; only when the file is missing does the legacy ICC settings file get a
 * say. Load failures travel as a status with default settings until job_settings_or_throw turns
 * them into an exception, while a save logs the reason and returns false. A load may also write:
 * when values had to be dropped, the file is rewritten from what was read.
 */
#include "settings/job_settings_store.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/json_file_io.h"
#include "core/platform_paths.h"
#include "settings/effective_job_settings.h"
#include "settings/job_settings_fields.h"
#include "settings/job_settings_log.h"
#include "settings/rip_settings.h"
#include "settings/settings_unreadable_values.h"
#include "settings/settings_value_readers.h"

namespace ryn {

namespace {

// The field reader has a floor of the same value; keep the two equal, or a derived size and a read
// size would obey different limits.
constexpr float kMinSheetLengthIn = 0.01f;
// At most this many mistyped values are taken out of one file, as the settings repair resets.
constexpr int kMaxUnreadableValues = 256;

// A path that resolved only to a fallback folder counts as failure. Settings saved there could go
// unseen once the proper folder resolves again.
bool is_canonical(const AppPathResult& resolved) {
  return resolved.ok && !resolved.used_fallback && !resolved.path.empty();
}

std::string with_detail(std::string text, const std::string& detail) {
  if (!detail.empty()) text += ": " + detail;
  return text;
}

AppPathResult job_settings_path() {
  return config_file_path(product_app_dir_name(), "job_settings.json");
}

// Sets every member the writer owns; members it does not set stay as they were. The package
// format has neither the schema version nor the screening policy; this file keeps the "icc"
// members it does not know.
void write_members(nlohmann::json& root, const JobSettings& s) {
  root["schema_version"] = 1;
  write_job_settings_fields(root, s);
  root["screening_phase_policy"] = screening_phase_policy_name(s.screening_phase_policy);

  nlohmann::json icc = nlohmann::json::object();
  // Starting from a copy of the object on disk is what keeps its unknown members, as the loop
  // below replaces only the keys the section has. An "icc" of another type cannot be merged into
  // and gives way to a new object.
  if (const auto* existing = find_json_member(root, "icc"); existing && existing->is_object())
    icc = *existing;
  const nlohmann::json section = icc_settings_to_json(s.icc);
  for (auto it = section.begin(); it != section.end(); ++it) icc[it.key()] = it.value();
  root["icc"] = std::move(icc);
}

bool refuse(const std::string& line) {
  job_settings_log::error(line);
  return false;
}

// Writes `settings` merged into `root` (the file's document, or an empty object).
bool write_job_settings_document(const std::string& path, nlohmann::json root, const JobSettings& normalized) {
  const std::string quoted = "'" + path + "'";
  write_members(root, normalized);

  std::string error;
  // Checks the merged document, not just the record, since members kept from the file are part of
  // it. Without this a save could leave a file that the next load rejects.
  if (!validate_job_settings_json(root, normalized, &error))
    return refuse("JobSettings: refusing to save invalid settings to " + quoted + ": " + error);
  // This text serves only to measure the size, with the same indent of 2 as the write below; a
  // file above the cap would come back as Oversized. The strict handler throws on invalid UTF-8,
  // which save_job_settings turns into a failed save.
  const std::string text = root.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  if (text.size() > kJobSettingsFileCap) {
    return refuse("JobSettings: refusing to save settings larger than " +
                  std::to_string(kJobSettingsFileCap) + " bytes to " + quoted + ".");
  }
  // Like settings.json, a link into a synced or shared folder: its saves follow it.
  if (!write_json_file_atomically(path, root, 2, &error, LinkAtName::written_through))
    return refuse("JobSettings: save failed for " + quoted + ": " + error);
  return true;
}

bool save_job_settings_unguarded(const std::string& path, const JobSettings& settings) {
  const JobSettings normalized = normalize_job_settings_for_device(settings);
  const std::string quoted = "'" + path + "'";

  nlohmann::json root;
  const JsonReadResult read = read_json_file(path, kJobSettingsFileCap, root, FileNames::any);
  // An existing file is replaced only if it can be read, is an object and validates; otherwise it
  // stays untouched, so that a save does not wipe settings that may still be repaired. Only a
  // missing file starts from an empty object.
  if (read.status == JsonReadStatus::ok) {
    if (!root.is_object())
      return refuse("JobSettings: refusing to overwrite non-object settings at " + quoted + ".");
    std::string error;
    if (!validate_job_settings_json(root, normalized, &error)) {
      return refuse("JobSettings: refusing to overwrite incompatible settings at " + quoted + ": " +
                    error);
    }
  } else if (read.status == JsonReadStatus::not_found) {
    root = nlohmann::json::object();
  } else {
    return refuse("JobSettings: refusing to overwrite unreadable settings at " + quoted + ": " +
                  read.message);
  }
  return write_job_settings_document(path, std::move(root), normalized);
}

// The job settings were read with values that could not be read taken out of `root`: each is
// logged, the file as it was is kept beside it and the file is rewritten from `root`, so the next
// load reads it whole.
void settle_unreadable_job_values(const std::string& path, const nlohmann::json& root,
                                  const std::vector<UnreadableSettingValue>& unreadable,
                                  JobSettingsLoadResult& result) {
  const auto warn = [](const std::string& line) { job_settings_log::warn(line); };
  log_unreadable_setting_values(path, "JobSettings", unreadable, result.unreadable_values, warn);
  // `root` has lost the dropped members and result.settings holds the values used in their place,
  // so the writer puts each key it owns back in readable form. The settings must therefore be
  // filled in before this call.
  result.unreadable_copy = keep_and_rewrite_settings_file(
      path, "JobSettings",
      [&] { return write_job_settings_document(path, root, normalize_job_settings_for_device(result.settings)); },
      warn);
}

}  // namespace

// The result is both what a failed load hands out and the base a document is laid over, so device,
// print mode and channel map are filled in here instead of being left empty.
JobSettings derive_job_settings_from_rip_settings(const RipSettings& rip, const IccSettings& icc) {
  JobSettings s;
  s.device = DeviceSelection{};
  s.icc = icc;
  s.print_mode = default_print_mode(s.device);
  s.output_channel_map = default_output_channel_map(s.device);
  s.nesting_gap_in = rip.nesting_gap_in > 0.0f ? rip.nesting_gap_in : 0.0f;
  // Written as a comparison with the floor as the other branch, so that NaN ends at 0.01 as well.
  s.sheet_width_in =
      rip.sheet_width_in > kMinSheetLengthIn ? rip.sheet_width_in : kMinSheetLengthIn;
  s.max_length_in = rip.max_length_in > kMinSheetLengthIn ? rip.max_length_in : kMinSheetLengthIn;
  s.sheet_margin_left_in = s.sheet_margin_right_in = 0.0f;
  s.sheet_margin_top_in = s.sheet_margin_bottom_in = 0.0f;
  s.sheet_placement_mode = SheetPlacementMode::AlignCenter;
  // Has to follow the device and the default mode: the id is looked up for that device, and an
  // unknown one leaves the default mode from above in force.
  read_print_mode_id(rip.print_mode_id, s);
  if (s.color_resampling_mode == ResamplingMode::hard) s.color_resampling_linear_light = false;
  return s;
}

JobSettingsLoadResult parse_job_settings(const std::string& path, const RipSettings& rip,
                                         const IccSettings& icc_defaults) {
  const JobSettings base = derive_job_settings_from_rip_settings(rip, icc_defaults);
  auto result = [&](JobSettingsLoadStatus status, const JobSettings& settings,
                    std::string message) {
    return make_job_settings_load_result(status, path, settings, std::move(message),
                                         JobSettingsLoadSource::JobSettingsFile);
  };

  nlohmann::json root;
  std::string text;
  std::vector<UnreadableSettingValue> unreadable;
  const JsonReadResult read = read_settings_document(path, kJobSettingsFileCap, root, text, unreadable);
  switch (read.status) {
    case JsonReadStatus::ok:
      break;
    // Missing is the one outcome after which load_job_settings goes on to the legacy file; with
    // the other failures the load ends here.
    case JsonReadStatus::not_found:
      return result(JobSettingsLoadStatus::Missing, base, {});
    case JsonReadStatus::too_large:
      return result(JobSettingsLoadStatus::Oversized, base, read.message);
    case JsonReadStatus::parse_error:
      return result(JobSettingsLoadStatus::Invalid, base, read.message);
    default:
      return result(JobSettingsLoadStatus::IoError, base, read.message);
  }
  if (!root.is_object())
    return result(JobSettingsLoadStatus::Invalid, base, "Job settings root must be a JSON object.");
  std::string error;
  // A value of another type than its field's takes its default, as one that cannot be read.
  // Bounded: each pass takes one member out.
  bool valid = false;
  // The error text of a failed check tells drop_mistyped_setting which member to take out, and
  // false from it means that removal does not help. Two mistyped values take three passes: two
  // that drop a member and one that succeeds. A document that has not passed by the last round is
  // Invalid.
  for (int pass = 0; pass < kMaxUnreadableValues && !valid; ++pass) {
    valid = validate_job_settings_json(root, base, &error);
    if (!valid && !drop_mistyped_setting(root, text, error, unreadable)) break;
  }
  if (!valid) return result(JobSettingsLoadStatus::Invalid, base, std::move(error));

  JobSettingsLoadResult loaded = result(JobSettingsLoadStatus::Loaded, job_settings_from_json(root, base), {});
  loaded.values_out_of_range = job_settings_values_out_of_range(root, loaded.settings);
  // Comes last because the rewrite saves loaded.settings. Values that were merely out of range do
  // not trigger it; they are reported, and the file stays as it is.
  if (!unreadable.empty()) settle_unreadable_job_values(path, root, unreadable, loaded);
  return loaded;
}

JobSettings job_settings_from_json(const nlohmann::json& root, const JobSettings& base) {
  JobSettings settings = base;
  read_job_settings_fields(root, settings);
  if (const auto* icc = find_json_member(root, "icc"); icc && icc->is_object())
    settings.icc = icc_settings_from_json(*icc, settings.icc);
  // Has to come after the fields, which may just have changed the device that print mode and
  // channel map are fitted to.
  apply_job_settings_read_rules(settings);
  return settings;
}

// Lets the legacy file supply the ICC part of a result that has no job settings file behind it.
// Not found returns the result unchanged, while a failure returns a new one that names the legacy
// file as source and path but keeps the derived settings.
JobSettingsLoadResult apply_legacy_icc_settings(JobSettingsLoadResult job_result,
                                                const IccSettingsLoadResult& legacy,
                                                const RipSettings& rip) {
  auto legacy_failure = [&](JobSettingsLoadStatus status, std::string message) {
    return make_job_settings_load_result(status, legacy.path, job_result.settings,
                                         std::move(message),
                                         JobSettingsLoadSource::LegacyIccSettingsFile);
  };
  switch (legacy.status) {
    case SettingsLoadStatus::not_found:
      return job_result;
    case SettingsLoadStatus::loaded: {
      const JobSettings candidate = derive_job_settings_from_rip_settings(rip, legacy.settings);
      std::string error;
      bool ok = false;
      // Both the conversion to JSON and the check run inside the try, so an exception from either
      // is reported as Invalid with its text and does not escape from the load.
      try {
        ok = validate_icc_section_json(
            icc_settings_to_json(legacy.settings),
            effective_output_channel_map(candidate.device, candidate.output_channel_map),
            candidate.icc, true, &error);
      } catch (const std::exception& e) {
        error = e.what();
      }
      if (!ok) return legacy_failure(JobSettingsLoadStatus::Invalid, std::move(error));
      // Only the settings are replaced. The status stays the Missing that load_job_settings passed
      // in, which counts as usable.
      job_result.settings = candidate;
      return job_result;
    }
    case SettingsLoadStatus::invalid:
      return legacy_failure(JobSettingsLoadStatus::Invalid, legacy.error);
    case SettingsLoadStatus::oversized:
      return legacy_failure(JobSettingsLoadStatus::Oversized, legacy.error);
    default:
      return legacy_failure(JobSettingsLoadStatus::IoError, legacy.error);
  }
}

JobSettingsLoadResult load_job_settings(const RipSettings& rip) {
  const IccSettings icc_defaults;
  const AppPathResult resolved = job_settings_path();
  if (!is_canonical(resolved)) {
    return make_job_settings_load_result(
        JobSettingsLoadStatus::IoError, resolved.path,
        derive_job_settings_from_rip_settings(rip, icc_defaults),
        with_detail("Cannot resolve canonical user-config path", resolved.error),
        JobSettingsLoadSource::JobSettingsFile);
  }
  JobSettingsLoadResult result = parse_job_settings(resolved.path, rip, icc_defaults);
  // A job settings file that exists, even a broken one, keeps the legacy file out of play, so old
  // ICC values cannot quietly take the place of newer settings.
  if (result.status != JobSettingsLoadStatus::Missing) return result;
  return apply_legacy_icc_settings(std::move(result), load_icc_settings_file(), rip);
}

JobSettings job_settings_or_throw(const JobSettingsLoadResult& result) {
  // Missing passes as well as Loaded, so a first start without a file runs on the derived
  // defaults. The other states end in an exception whose text is also logged and names the file to
  // repair.
  if (job_settings_load_usable(result.status)) return result.settings;
  const bool legacy = result.source == JobSettingsLoadSource::LegacyIccSettingsFile;
  const char* kind = nullptr;
  switch (result.status) {
    case JobSettingsLoadStatus::Invalid:
      kind = legacy ? "invalid legacy ICC settings" : "invalid job settings";
      break;
    case JobSettingsLoadStatus::Oversized:
      kind = legacy ? "oversized legacy ICC settings" : "oversized job settings";
      break;
    default:
      kind = legacy ? "legacy ICC settings I/O error" : "job settings I/O error";
      break;
  }
  std::string text =
      std::string("JobSettings: cannot load ") + kind + " from '" + result.path + "'";
  if (!result.message.empty()) text += ": " + result.message;
  // Closes the sentence before the advice is added; a detail that already ends in a full stop does
  // not get a second one. `text` is never empty here.
  if (text.back() != '.') text += ".";
  text += legacy ? " Repair or replace the legacy ICC settings file, then retry."
                 : " Repair or replace the job settings file, then retry.";
  job_settings_log::error(text);
  throw std::runtime_error(text);
}

JobSettings load_job_settings_or_throw(const RipSettings& rip) {
  return job_settings_or_throw(load_job_settings(rip));
}

// Turns exceptions from the unguarded save into a log line and false, so callers have only the
// return value to check.
bool save_job_settings(const std::string& path, const JobSettings& settings) {
  try {
    return save_job_settings_unguarded(path, settings);
  } catch (const std::exception& e) {
    return refuse("JobSettings: save failed for '" + path + "': " + e.what());
  } catch (...) {
    return refuse("JobSettings: save failed for '" + path + "': unknown error");
  }
}

bool save_job_settings_to_user_config(const JobSettings& settings) {
  const AppPathResult resolved = job_settings_path();
  if (!is_canonical(resolved)) {
    return refuse(with_detail("JobSettings: refusing to save without a canonical user-config path",
                              resolved.error));
  }
  return save_job_settings(resolved.path, settings);
}

}  // namespace ryn
