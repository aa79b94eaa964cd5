/*
 * Converts between the settings record and its JSON document, and writes that document to disk.
 * Parsing checks the keys, reads the flat values, applies the rules that span several values and
 * then reads the nested sections, all into a local record that replaces the caller's only at the
 * end. Saving checks the record, builds the document, parses it again as a test and only then
 * writes the file. A new setting therefore has to be added to the known-key list, to a reader and
 * to build_document together; otherwise the test parse refuses the save or the value is lost.
 */
#include "settings/settings_file.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/build_identity.h"
#include "core/display_units.h"
#include "core/json_file_io.h"
#include "core/logger.h"
#include "core/platform_paths.h"
#include "settings/device_catalog.h"
#include "settings/rip_performance.h"
#include "settings/settings_sections.h"
#include "settings/settings_tokens.h"
#include "settings/settings_value_readers.h"
#include "settings/sheet_annotation.h"

namespace ryn {
namespace {

using json = nlohmann::json;

// Lets callers pass null when they only want the verdict. An earlier message is replaced.
void set_error(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
}

bool read_port(const json& root, std::string_view key, std::int32_t& port, std::string* error) {
  // Works on an unsigned copy, so the port changes only after the read has succeeded. 0 is within
  // the limit here; check_top_level_rules decides where it is allowed.
  auto value = static_cast<std::uint32_t>(port);
  if (!read_uint_setting(root, key, value, 65535, error, "")) return false;
  port = static_cast<std::int32_t>(value);
  return true;
}

// The mode is compared in canonical form, so a record edited to "User" is checked like one
// holding "custom".
bool custom_extension_applies(const RipSettings& s) {
  // Leftover custom text counts even when the mode is auto or prt, so an invalid text blocks
  // loading and saving until it is cleared or corrected. The canonical mode goes into a local
  // string and leaves the record as it is.
  std::string mode;
  return (canonical_output_extension_mode(s.output_file_extension_mode, mode) &&
          mode == "custom") ||
         !trim_whitespace(s.output_file_custom_extension).empty();
}

// Exactly one of "host empty" and "port 0": an endpoint that is neither the operator's own
// nor the profile's suggestion.
bool direct_endpoint_incomplete(const RipSettings& s) {
  // A host with port 0 gives false != true, so it is incomplete. An empty host with port 0 gives
  // true != true, so it is complete and left to the profile. A host of white space alone counts as
  // empty.
  const bool no_host = trim_whitespace(s.output_direct_host).empty();
  const bool no_port = s.output_direct_port == 0;
  return no_host != no_port;
}

bool read_top_level_values(const json& root, RipSettings& s, std::string* error) {
  // The chain stops at the first value that cannot be read, so its message is the one the caller
  // gets. Only single values are judged here; rules that compare several wait for
  // check_top_level_rules, which also reads display_units.
  return read_string_setting(root, "last_tiff_path", s.last_tiff_path, error, "") &&
         read_string_setting(root, "print_mode_id", s.print_mode_id, error, "") &&
         read_float_setting(root, "nesting_gap_in", s.nesting_gap_in, 0.0f, 100.0f, error, "") &&
         read_float_setting(root, "sheet_width_in", s.sheet_width_in, 0.01f, 500.0f, error, "") &&
         read_float_setting(root, "max_length_in", s.max_length_in, 0.01f, 10000.0f, error, "") &&
         read_string_setting(root, "default_nesting_mode", s.default_nesting_mode, error, "") &&
         read_string_setting(root, "width_policy", s.width_policy, error, "") &&
         read_bool_setting(root, "custom_output_folder_enabled", s.custom_output_folder_enabled,
                           error, "") &&
         read_string_setting(root, "custom_output_folder_path", s.custom_output_folder_path, error,
                             "") &&
         read_string_setting(root, "output_file_extension_mode", s.output_file_extension_mode,
                             error, "") &&
         read_string_setting(root, "output_file_custom_extension", s.output_file_custom_extension,
                             error, "") &&
         read_string_setting(root, "output_target", s.output_target, error, "") &&
         read_string_setting(root, "output_tcp_host", s.output_tcp_host, error, "") &&
         read_port(root, "output_tcp_port", s.output_tcp_port, error) &&
         read_bool_setting(root, "output_tcp_auto_send", s.output_tcp_auto_send, error, "") &&
         read_bool_setting(root, "output_tcp_delete_after_send", s.output_tcp_delete_after_send,
                           error, "") &&
         read_bool_setting(root, "output_tcp_safe_transfer_speed", s.output_tcp_safe_transfer_speed,
                           error, "") &&
         read_bool_setting(root, "output_tcp_printexp_diagnostics_enabled",
                           s.output_tcp_printexp_diagnostics_enabled, error, "") &&
         read_string_setting(root, "output_tcp_printexp_folder", s.output_tcp_printexp_folder,
                             error, "") &&
         read_string_setting(root, "output_direct_profile_id", s.output_direct_profile_id, error,
                             "") &&
         read_string_setting(root, "output_direct_host", s.output_direct_host, error, "") &&
         read_port(root, "output_direct_port", s.output_direct_port, error) &&
         read_string_setting(root, "output_direct_local_bind_address",
                             s.output_direct_local_bind_address, error, "") &&
         read_string_map_setting(root, "output_direct_options", s.output_direct_options, error) &&
         read_string_setting(root, "ui_language", s.ui_language, error, "") &&
         read_string_setting(root, "last_seen_release_notes_key", s.last_seen_release_notes_key,
                             error, "");
}

// The rules across members, in the order their messages take precedence.
bool check_top_level_rules(const json& root, RipSettings& s, std::string* error) {
  // The same member is input and output, so the record ends up with the canonical spelling. This
  // has to come before the tests for "tcp" and "hoson_direct" further down, which compare exact
  // text.
  if (!canonical_output_target(s.output_target, s.output_target)) {
    set_error(error, "output_target must be file, tcp, or hoson_direct.");
    return false;
  }
  if (!canonical_output_extension_mode(s.output_file_extension_mode,
                                       s.output_file_extension_mode)) {
    set_error(error, "output_file_extension_mode must be auto, prt, prn, or custom.");
    return false;
  }
  if (custom_extension_applies(s)) {
    std::string normalized;
    std::string reason;
    if (!validate_custom_output_extension(s.output_file_custom_extension, normalized, reason)) {
      set_error(error, "output_file_custom_extension must be valid: " + reason);
      return false;
    }
    // Keeps the normalised form, so the record holds the text that was accepted and not the one
    // that was typed.
    s.output_file_custom_extension = normalized;
  }
  // Only a value from the document is looked up. When the key is absent, the record's default
  // stands untested.
  if (root.contains("print_mode_id") && !is_known_print_mode_id(s.print_mode_id)) {
    set_error(error, "print_mode_id is not recognized.");
    return false;
  }
  // Any ASCII case is accepted, and the lower-case form is stored.
  if (to_ascii_lower(s.width_policy) != "content_bounds") {
    set_error(error, "width_policy must be content_bounds.");
    return false;
  }
  s.width_policy = "content_bounds";
  // Port 0 is refused only where the document names the key. Because build_document writes the key
  // into every document, a record with port 0 is stopped by the test parse when it is saved.
  if (root.contains("output_tcp_port") && s.output_tcp_port == 0) {
    set_error(error, "output_tcp_port must be in range 1..65535.");
    return false;
  }
  // An empty host matters only when the target is tcp and sending is automatic; with another
  // target the TCP fields may stay unfinished.
  if (s.output_target == "tcp" && s.output_tcp_auto_send &&
      trim_whitespace(s.output_tcp_host).empty()) {
    set_error(error, "output_tcp_host must not be empty when TCP auto-send is enabled.");
    return false;
  }
  // Leaving both host and port unset passes, and so does setting both. An endpoint that is half
  // set is tolerated while another target is selected.
  if (s.output_target == "hoson_direct" && direct_endpoint_incomplete(s)) {
    set_error(error,
              "Direct Print host and port must both be set or both use the selected profile "
              "suggestion.");
    return false;
  }
  if (s.custom_output_folder_enabled && trim_whitespace(s.custom_output_folder_path).empty()) {
    set_error(error, "custom_output_folder_path must not be empty when enabled.");
    return false;
  }
  // The type is tested before get_ref, which throws for a value that is not a string. Unknown text
  // has no failure path here: the unit that parse_display_units yields is stored by its symbol.
  if (const auto it = root.find("display_units"); it != root.end()) {
    if (!it->is_string()) {
      set_error(error, "display_units must be a string.");
      return false;
    }
    s.display_units = display_units_symbol(parse_display_units(it->get_ref<const std::string&>()));
  }
  if (!canonical_nesting_mode(s.default_nesting_mode, s.default_nesting_mode)) {
    set_error(error, "default_nesting_mode must be box, vector, or vector_grouped.");
    return false;
  }
  return true;
}

bool read_channels(const json& channels, LinearizationChannels& records, std::string* error,
                   std::vector<std::string>* unrecognised) {
  // Also turns away null and arrays, which have no channel names to look up.
  if (!channels.is_object()) {
    set_error(error, "channels must be an object.");
    return false;
  }
  // All keys are checked before any channel is read, so an unknown name is reported ahead of a bad
  // value in a known channel. Names are compared exactly: "c" is not "C". The inner loop ends as
  // soon as a match is found.
  for (auto it = channels.begin(); it != channels.end(); ++it) {
    bool known = false;
    for (std::size_t i = 0; i < kLinearizationChannelCount && !known; ++i) {
      known = linearization_channel_name(i) == it.key();
    }
    if (known) continue;
    const std::string path = "channels." + it.key();
    // Without a list to collect into, an unknown channel is an error. With one, its path, such as
    // "channels.Gold", is noted and reading goes on.
    if (unrecognised == nullptr) {
      set_error(error, path + " is not a recognized setting.");
      return false;
    }
    unrecognised->push_back(path);
  }
  for (std::size_t i = 0; i < kLinearizationChannelCount; ++i) {
    const std::string name(linearization_channel_name(i));
    const auto it = channels.find(name);
    // A channel the document leaves out keeps the values already in its record.
    if (it == channels.end()) continue;
    // The copy starts from the existing values and is stored only after a full read, so a failed
    // channel leaves its own record as it was. Channels before it are already stored by then;
    // parse_rip_settings_json passes its local record and drops it on failure.
    LinearizationChannel copy = records[i];
    if (!read_linearization_channel(*it, copy, error, "channels." + name, unrecognised)) {
      return false;
    }
    records[i] = std::move(copy);
  }
  return true;
}

// build_document ignores the results of its canonical_ calls, so a bad token has to be caught here
// before a save builds the document. The token is scratch space: the record itself is not
// rewritten.
bool enum_domains_valid(const RipSettings& s) {
  std::string token;
  return canonical_nesting_mode(s.default_nesting_mode, token) &&
         canonical_output_target(s.output_target, token) &&
         canonical_output_extension_mode(s.output_file_extension_mode, token) &&
         to_ascii_lower(s.width_policy) == "content_bounds" &&
         canonical_label_placement(s.sheet_annotations.item_label_placement, token) &&
         canonical_label_placement(s.sheet_annotations.sheet_label_placement, token) &&
         canonical_autotune_workload(s.rip_performance.autotune_inputs.workload, token) &&
         canonical_autotune_preset(s.rip_performance.autotune_inputs.preset, token);
}

bool in_range(std::int32_t value, std::int32_t low, std::int32_t high) {
  return value >= low && value <= high;
}

bool typed_codes_valid(const RipSettings& s) {
  // A cast can put a number into an enum class that no enumerator stands for, so the enumerations
  // are checked as plain integers. A new enumerator or halftone pattern beyond these bounds needs
  // its upper limit raised, or saving a record that uses it is refused.
  const ImageProcessingSettings& ip = s.image_processing;
  const RipPerformanceSettings& rp = s.rip_performance;
  return in_range(static_cast<std::int32_t>(ip.ai_upscale_device), 0, 2) &&
         in_range(static_cast<std::int32_t>(ip.preview_background_mode), 0, 1) &&
         in_range(ip.halftone_pattern, 0, 13) &&
         in_range(static_cast<std::int32_t>(rp.mode), 0, 1) &&
         in_range(static_cast<std::int32_t>(rp.parallel_sheets), 0, 2) &&
         in_range(static_cast<std::int32_t>(rp.parallel_channels), 0, 2) &&
         in_range(static_cast<std::int32_t>(rp.parallel_rows), 0, 2) &&
         in_range(static_cast<std::int32_t>(rp.final_dropmap_reuse), 0, 2) &&
         rp.final_dropmap_cache_mib <= 65536 &&
         in_range(static_cast<std::int32_t>(s.filename_copies.position), 0, 1);
}

// Builds the document of an already checked record (enumerations parse, extension validated).
json build_document(const RipSettings& s, const std::string& extension) {
  // One scratch string serves several members in turn, so each canonical_ call has to stand before
  // the assignment that uses its result. Swapping two such pairs halfway would write one setting's
  // token under another's key.
  std::string token;
  json root = json::object();
  root["last_tiff_path"] = s.last_tiff_path;
  root["print_mode_id"] = s.print_mode_id;
  root["nesting_gap_in"] = static_cast<double>(s.nesting_gap_in);
  root["sheet_width_in"] = static_cast<double>(s.sheet_width_in);
  root["max_length_in"] = static_cast<double>(s.max_length_in);
  canonical_nesting_mode(s.default_nesting_mode, token);
  root["default_nesting_mode"] = token;
  // Written as a literal because reading accepts no other value, whatever case the record uses.
  root["width_policy"] = "content_bounds";
  root["custom_output_folder_enabled"] = s.custom_output_folder_enabled;
  root["custom_output_folder_path"] = s.custom_output_folder_path;
  canonical_output_extension_mode(s.output_file_extension_mode, token);
  root["output_file_extension_mode"] = token;
  // Comes from the caller and not from the record. Callers pass the validated text or an empty
  // string, so a rejected extension does not reach the document.
  root["output_file_custom_extension"] = extension;
  canonical_output_target(s.output_target, token);
  root["output_target"] = token;
  root["output_tcp_host"] = s.output_tcp_host;
  // A negative port turns into a huge unsigned number here, -1 into 4294967295. That is over the
  // limit of 65535 which read_port sets, so the test parse of a save refuses it.
  root["output_tcp_port"] = static_cast<std::uint32_t>(s.output_tcp_port);
  root["output_tcp_auto_send"] = s.output_tcp_auto_send;
  root["output_tcp_delete_after_send"] = s.output_tcp_delete_after_send;
  root["output_tcp_safe_transfer_speed"] = s.output_tcp_safe_transfer_speed;
  root["output_tcp_printexp_diagnostics_enabled"] = s.output_tcp_printexp_diagnostics_enabled;
  root["output_tcp_printexp_folder"] = s.output_tcp_printexp_folder;
  root["output_direct_profile_id"] = s.output_direct_profile_id;
  root["output_direct_host"] = s.output_direct_host;
  root["output_direct_port"] = static_cast<std::uint32_t>(s.output_direct_port);
  root["output_direct_local_bind_address"] = s.output_direct_local_bind_address;
  root["output_direct_options"] = output_direct_options_to_json(s.output_direct_options);
  root["ui_language"] = s.ui_language;
  root["display_units"] = display_units_symbol(parse_display_units(s.display_units));
  root["last_seen_release_notes_key"] = s.last_seen_release_notes_key;

  // The record is const, so the canonical spellings are applied to a copy of the section. The
  // annotations below are handled in the same way.
  RipPerformanceSettings performance = s.rip_performance;
  canonical_autotune_workload(performance.autotune_inputs.workload,
                              performance.autotune_inputs.workload);
  canonical_autotune_preset(performance.autotune_inputs.preset, performance.autotune_inputs.preset);
  root["rip_performance"] = rip_performance_settings_to_json(performance);
  root["filename_copies"] = filename_copies_section_json(s.filename_copies);
  root["image_processing"] = image_processing_section_json(s.image_processing);
  SheetAnnotationSettings annotations = s.sheet_annotations;
  canonical_label_placement(annotations.item_label_placement, annotations.item_label_placement);
  canonical_label_placement(annotations.sheet_label_placement, annotations.sheet_label_placement);
  root["sheet_annotations"] = sheet_annotation_settings_to_json(annotations);
  json channels = json::object();
  // Writes an entry for each of the 20 channels, including those still at their defaults, under
  // the names that read_channels looks up.
  for (std::size_t i = 0; i < kLinearizationChannelCount; ++i) {
    channels[std::string(linearization_channel_name(i))] =
        linearization_channel_json(s.channels[i]);
  }
  root["channels"] = std::move(channels);
  return root;
}

bool write_checked(const RipSettings& s, const std::string& path) {
  // Each stage below logs its reason and returns false at the first failure, and the disk is not
  // touched before write_file_atomically. Exceptions are left to write_rip_settings.
  const std::string target = "'" + path + "'";
  if (!enum_domains_valid(s)) {
    Logger::error("RipSettings: refusing to save invalid enum-domain settings to ", target, ".");
    return false;
  }
  if (!typed_codes_valid(s)) {
    Logger::error("RipSettings: refusing to save invalid typed settings to ", target, ".");
    return false;
  }
  // Stays empty when no custom extension applies, and the document then holds an empty string.
  std::string extension;
  if (custom_extension_applies(s)) {
    std::string reason;
    if (!validate_custom_output_extension(s.output_file_custom_extension, extension, reason)) {
      Logger::error("RipSettings: refusing to save invalid File Output extension to ", target, ": ",
                    reason);
      return false;
    }
  }
  // The record may hold another spelling of the target, so the comparison uses the canonical one.
  // Testing the endpoint here gives a failure its own log message ahead of the general one from
  // the test parse.
  std::string target_token;
  canonical_output_target(s.output_target, target_token);
  if (target_token == "hoson_direct" && direct_endpoint_incomplete(s)) {
    Logger::error("RipSettings: refusing to save an incomplete Direct Print endpoint to ", target,
                  ".");
    return false;
  }
  const json document = build_document(s, extension);
  // This record is thrown away; only the verdict counts. The null passed as the last argument
  // gives no place to collect unknown keys, so a channel name that read_channels does not know,
  // for example, fails the save instead of reaching the file.
  RipSettings reloaded;
  std::string reload_error;
  if (!parse_rip_settings_json(document, reloaded, &reload_error, nullptr)) {
    Logger::error("RipSettings: refusing to save settings that fail checked reload for ", target,
                  ": ", reload_error);
    return false;
  }
  // Strict UTF-8: a string that is not valid UTF-8 throws here, before anything is written.
  const std::string text = document.dump(2, ' ', false, json::error_handler_t::strict);
  // Measured in bytes on the final text, indentation included. A text of exactly the limit is
  // still written.
  if (text.size() > kRipSettingsMaxBytes) {
    Logger::error("RipSettings: refusing to save oversized settings (", text.size(), " bytes > ",
                  kRipSettingsMaxBytes, ") to ", target, ".");
    return false;
  }
  std::string write_error;
  // settings.json may be a link into a synced or shared folder: its saves follow it.
  if (!write_file_atomically(path, text, &write_error, LinkAtName::written_through)) {
    Logger::error("RipSettings: save failed for ", target, ": ", write_error);
    return false;
  }
  return true;
}

}  // namespace

bool parse_rip_settings_json(const json& root, RipSettings& out, std::string* error,
                             std::vector<std::string>* unrecognised) {
  // Comes first because everything below looks values up by key, which needs an object.
  if (!root.is_object()) {
    set_error(error, "top-level JSON must be an object.");
    return false;
  }
  // This list has to name each key that build_document writes at the top level. It is checked
  // before any value is read. The nested sections receive the same unrecognised list for their own
  // keys, so one list gathers the findings of the whole document.
  if (!check_known_settings(root,
                            {"last_tiff_path",
                             "print_mode_id",
                             "nesting_gap_in",
                             "sheet_width_in",
                             "max_length_in",
                             "default_nesting_mode",
                             "width_policy",
                             "custom_output_folder_enabled",
                             "custom_output_folder_path",
                             "output_file_extension_mode",
                             "output_file_custom_extension",
                             "output_target",
                             "output_tcp_host",
                             "output_tcp_port",
                             "output_tcp_auto_send",
                             "output_tcp_delete_after_send",
                             "output_tcp_safe_transfer_speed",
                             "output_tcp_printexp_diagnostics_enabled",
                             "output_tcp_printexp_folder",
                             "output_direct_profile_id",
                             "output_direct_host",
                             "output_direct_port",
                             "output_direct_local_bind_address",
                             "output_direct_options",
                             "ui_language",
                             "display_units",
                             "last_seen_release_notes_key",
                             "rip_performance",
                             "filename_copies",
                             "image_processing",
                             "sheet_annotations",
                             "channels"},
                            "", error, unrecognised)) {
    return false;
  }
  // Starts from the defaults, which keys absent from the document keep. The caller's record is not
  // touched before the end, so a failed parse leaves it whole. The unrecognised list is different:
  // it may already hold entries when the parse fails.
  RipSettings s;
  // The rules need the flat values in place, and the || runs them only after the reading has
  // succeeded.
  if (!read_top_level_values(root, s, error) || !check_top_level_rules(root, s, error)) {
    return false;
  }
  // Each section is optional, and an absent one keeps its defaults. An explicit null is not
  // absence: find returns it, and the section's reader has to judge it. For channels, null fails
  // as not being an object.
  if (const auto it = root.find("rip_performance"); it != root.end()) {
    if (!parse_rip_performance_settings(*it, s.rip_performance, error, unrecognised)) return false;
  }
  if (const auto it = root.find("filename_copies"); it != root.end()) {
    if (!read_filename_copies_section(*it, s.filename_copies, error, unrecognised)) return false;
  }
  if (const auto it = root.find("image_processing"); it != root.end()) {
    if (!read_image_processing_section(*it, s.image_processing, error, unrecognised)) return false;
  }
  if (const auto it = root.find("sheet_annotations"); it != root.end()) {
    if (!parse_sheet_annotation_settings(*it, s.sheet_annotations, error, unrecognised)) {
      return false;
    }
  }
  if (const auto it = root.find("channels"); it != root.end()) {
    if (!read_channels(*it, s.channels, error, unrecognised)) return false;
  }
  // The single point where a parse takes effect, reached only when each section present has been
  // read.
  out = std::move(s);
  return true;
}

bool write_rip_settings(const RipSettings& settings, const std::string& path) {
  const std::string target = "'" + path + "'";
  // Turns exceptions into a logged false, such as the one the strict dump throws for text that is
  // not valid UTF-8. Callers therefore have only the result to test.
  try {
    return write_checked(settings, path);
  } catch (const std::exception& e) {
    Logger::error("RipSettings: save failed before commit for ", target, ": ", e.what());
  } catch (...) {
    Logger::error("RipSettings: save failed before commit for ", target, ": unknown exception.");
  }
  return false;
}

bool save_rip_settings(const RipSettings& settings) {
  const AppPathResult resolved = config_file_path(product_app_dir_name(), "settings.json");
  // All three conditions are needed: a path that was resolved through a fallback is refused even
  // when it is not empty, so settings are not written to a place other than the canonical one.
  if (resolved.ok && !resolved.used_fallback && !resolved.path.empty()) {
    return write_rip_settings(settings, resolved.path);
  }
  // The resolver may give no reason, and the message then ends without a dangling colon.
  if (resolved.error.empty()) {
    Logger::error("RipSettings: refusing to save without a canonical user-config path");
  } else {
    Logger::error("RipSettings: refusing to save without a canonical user-config path: ",
                  resolved.error);
  }
  return false;
}

// Builds the document without writing a file. An invalid custom extension is no error here and
// becomes an empty string, whereas write_checked refuses to save it.
json rip_settings_to_json(const RipSettings& settings) {
  std::string extension;
  if (custom_extension_applies(settings)) {
    std::string reason;
    if (!validate_custom_output_extension(settings.output_file_custom_extension, extension,
                                          reason)) {
      // Drops anything the validator may have left in the output, so a rejected text cannot end up
      // in the document.
      extension.clear();
    }
  }
  return build_document(settings, extension);
}

json output_direct_options_to_json(const std::map<std::string, std::string>& options) {
  // Starting from an explicit object makes an empty map come out as {}; a default-constructed json
  // value would be null.
  json out = json::object();
  for (const auto& [name, value] : options) out[name] = value;
  return out;
}

RipSettingsLoadResult make_rip_settings_load_result(RipSettingsLoadStatus status, std::string path,
                                                    std::string message) {
  // The settings member keeps its factory defaults here, so code that has read a record has to
  // fill it in afterwards.
  RipSettingsLoadResult result;
  result.status = status;
  result.path = std::move(path);
  result.message = std::move(message);
  return result;
}

RipSettings rip_settings_from_load_result(RipSettingsLoadResult&& result) {
  // Missing counts as success, so a first start without a file goes on with the defaults. The
  // settings are moved out, which leaves the result's own copy unusable as a record.
  if (rip_settings_load_succeeded(result.status)) return std::move(result.settings);
  // Successes have already returned, so the last label stands for IoError, the one status left.
  const char* kind = result.status == RipSettingsLoadStatus::Invalid     ? "invalid settings"
                     : result.status == RipSettingsLoadStatus::Oversized ? "oversized settings"
                                                                         : "settings I/O error";
  std::string text =
      std::string("RipSettings: cannot load ") + kind + " from '" + result.path + "'";
  if (!result.message.empty()) text += ": " + result.message;
  text += ". Repair or replace the settings file, then retry.";
  // The same text goes to the log and into the exception, so the reason stays on record even when
  // a caller catches the exception and drops it.
  Logger::error(text);
  throw std::runtime_error(text);
}

}  // namespace ryn
