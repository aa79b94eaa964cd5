/*
 * Converts the nested sections between JSON and settings records. Each reader checks the type and
 * the member names, reads the values into a copy of the caller's record, and assigns that copy
 * back as its last step, so a failure leaves the record untouched and members missing from the
 * JSON keep the values the record came with. Errors carry the dotted member path and go through
 * set_error or the shared value readers. The writers produce the same member names the readers
 * accept, so a new member has to be added to both sides.
 */
#include "settings/settings_sections.h"

#include <nlohmann/json.hpp>

#include "settings/job_settings_tokens.h"
#include "settings/settings_value_readers.h"

namespace ryn {
namespace {

using json = nlohmann::json;

constexpr std::string_view kImagePrefix = "image_processing";
constexpr std::string_view kCopiesPrefix = "filename_copies";

// Callers may pass a null error when they only need the true or false result.
void set_error(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
}

// Reads a token member as text, starting from `current` when the member is absent.
bool read_token_text(const json& object, std::string_view key, std::string& text,
                     std::string* error) {
  // The prefix is fixed, so this helper suits image_processing members only; another section would
  // get the wrong path in its errors.
  return read_string_setting(object, key, text, error, kImagePrefix);
}

}  // namespace

// Reads one channel object. The caller supplies the path because the same code serves every
// channel, and the path is what tells the channels apart in error messages.
bool read_linearization_channel(const json& value, LinearizationChannel& channel,
                                std::string* error, std::string_view path,
                                std::vector<std::string>* unrecognised) {
  if (!value.is_object()) {
    set_error(error, std::string(path) + " must be an object.");
    return false;
  }
  // Names are checked before any value is read, so a failure here is reported ahead of a bad
  // value.
  if (!check_known_settings(value, {"limit", "gamma", "lut"}, path, error, unrecognised)) {
    return false;
  }
  // The copy starts from the current channel: with only "gamma" present, limit and lut keep their
  // existing values.
  LinearizationChannel copy = channel;
  if (!read_float_setting(value, "limit", copy.limit, 0.0f, 255.0f, error, path) ||
      !read_float_setting(value, "gamma", copy.gamma, 0.1f, 5.0f, error, path)) {
    return false;
  }
  // A null lut is passed to the reader as well instead of being treated as absent. This matters
  // because linearization_channel_json writes null when a channel has no table of 256 entries.
  if (const auto it = value.find("lut"); it != value.end()) {
    if (!read_lut_setting(*it, copy.lut, error, setting_path(path, "lut"))) return false;
  }
  channel = std::move(copy);
  return true;
}

bool read_filename_copies_section(const json& value, FilenameCopiesSettings& settings,
                                  std::string* error, std::vector<std::string>* unrecognised) {
  if (!value.is_object()) {
    set_error(error, "filename_copies must be an object.");
    return false;
  }
  if (!check_known_settings(value, {"enabled", "position", "markers"}, kCopiesPrefix, error,
                            unrecognised)) {
    return false;
  }
  FilenameCopiesSettings copy = settings;
  if (!read_bool_setting(value, "enabled", copy.enabled, error, kCopiesPrefix)) return false;
  // The presence test is needed because text starts empty: an absent position must keep the
  // current one, not be matched as an empty token.
  if (value.contains("position")) {
    std::string text;
    if (!read_string_setting(value, "position", text, error, kCopiesPrefix)) return false;
    // The comparisons below use the normalised spelling without underscores, so the documented
    // number_before_marker is matched as "numberbeforemarker". A new alias must be written in that
    // folded form.
    const std::string token = normalize_token(text);
    if (token == "numberbeforemarker" || token == "beforemarker" || token == "numberbefore" ||
        token == "before") {
      copy.position = FilenameCopiesPosition::NumberBeforeMarker;
    } else if (token == "markerbeforenumber") {
      copy.position = FilenameCopiesPosition::MarkerBeforeNumber;
    } else {
      set_error(error,
                "filename_copies.position must be number_before_marker or marker_before_number.");
      return false;
    }
  }
  // Markers come in two shapes, a JSON array with one marker per entry or a single string that is
  // split. Either one replaces the whole list; nothing is merged with the markers already in the
  // record.
  if (const auto it = value.find("markers"); it != value.end()) {
    if (it->is_array()) {
      std::vector<std::string> markers;
      for (std::size_t i = 0; i < it->size(); ++i) {
        const json& entry = (*it)[i];
        // The index counts from zero, so a bad third entry is reported as
        // filename_copies.markers[2].
        const std::string element = "filename_copies.markers[" + std::to_string(i) + "]";
        if (!entry.is_string()) {
          set_error(error, element + " must be a string.");
          return false;
        }
        // get_ref throws when the stored type differs, so the is_string test has to come first.
        // The reference also lets the size be checked before the text is copied.
        const auto& text = entry.get_ref<const std::string&>();
        // The limit counts bytes, not characters, and applies to each entry on its own; a text of
        // exactly the maximum size is accepted.
        if (text.size() > kSettingsStringMaxBytes) {
          set_error(error, element + " is too large.");
          return false;
        }
        markers.push_back(text);
      }
      copy.markers = normalize_filename_copy_markers(markers);
    } else if (it->is_string()) {
      const auto& text = it->get_ref<const std::string&>();
      // In this form the limit covers the whole unsplit string, so all markers together must fit
      // in it.
      if (text.size() > kSettingsStringMaxBytes) {
        set_error(error, "filename_copies.markers is too large.");
        return false;
      }
      copy.markers = split_filename_copy_markers(text);
    } else {
      set_error(error, "filename_copies.markers must be a string or array.");
      return false;
    }
  }
  settings = std::move(copy);
  return true;
}

// Reads in three stages: plain values in one chain, then the members whose text must match a known
// word, then the fixed overrides and normalisation. The caller's settings change only after all
// three.
bool read_image_processing_section(const json& value, ImageProcessingSettings& settings,
                                   std::string* error, std::vector<std::string>* unrecognised) {
  if (!value.is_object()) {
    set_error(error, "image_processing must be an object.");
    return false;
  }
  // This list must name every member that image_processing_section_json writes; otherwise a file
  // saved by the program would contain members its own reader does not recognise.
  if (!check_known_settings(value,
                            {"auto_crop_enabled",
                             "transparency_threshold_pct",
                             "ai_upscale_enabled",
                             "ai_upscale_below_dpi",
                             "ai_upscale_preview_enabled",
                             "ai_upscale_pre_rip_enabled",
                             "ai_upscale_timeout_seconds",
                             "ai_upscale_device",
                             "ai_upscale_gpu_id",
                             "preview_background_mode",
                             "preview_background_color_rgb",
                             "post_upscale_alpha_cleanup_enabled",
                             "post_upscale_alpha_cutoff_pct",
                             "halftone_enabled",
                             "halftone_pattern",
                             "halftone_cell_px",
                             "halftone_angle_degrees",
                             "halftone_from_center",
                             "halftone_wave_amplitude_px",
                             "halftone_wave_length_px",
                             "halftone_wave_phase_degrees",
                             "color_knockout_enabled",
                             "knockout_color_rgb",
                             "knockout_tolerance_pct",
                             "knockout_softness_pct"},
                            kImagePrefix, error, unrecognised)) {
    return false;
  }
  ImageProcessingSettings s = settings;
  const std::string_view p = kImagePrefix;
  // The chain stops at the first member that fails, so with several bad values the error names the
  // earliest in this order, not in file order. Values read before the failure are in s only and
  // are dropped with it.
  const bool values_ok =
      read_bool_setting(value, "auto_crop_enabled", s.auto_crop_enabled, error, p) &&
      read_float_setting(value, "transparency_threshold_pct", s.transparency_threshold_pct, 0.0f,
                         100.0f, error, p) &&
      read_bool_setting(value, "ai_upscale_enabled", s.ai_upscale_enabled, error, p) &&
      read_float_setting(value, "ai_upscale_below_dpi", s.ai_upscale_below_dpi, 1.0f, 1200.0f,
                         error, p) &&
      read_bool_setting(value, "ai_upscale_preview_enabled", s.ai_upscale_preview_enabled, error,
                        p) &&
      read_bool_setting(value, "ai_upscale_pre_rip_enabled", s.ai_upscale_pre_rip_enabled, error,
                        p) &&
      read_uint_setting(value, "ai_upscale_timeout_seconds", s.ai_upscale_timeout_seconds, 3600,
                        error, p) &&
      read_bool_setting(value, "post_upscale_alpha_cleanup_enabled",
                        s.post_upscale_alpha_cleanup_enabled, error, p) &&
      read_float_setting(value, "post_upscale_alpha_cutoff_pct", s.post_upscale_alpha_cutoff_pct,
                         0.0f, 100.0f, error, p) &&
      read_bool_setting(value, "halftone_enabled", s.halftone_enabled, error, p) &&
      read_float_setting(value, "halftone_cell_px", s.halftone_cell_px, 2.0f, 128.0f, error, p) &&
      read_float_setting(value, "halftone_angle_degrees", s.halftone_angle_degrees, -180.0f, 180.0f,
                         error, p) &&
      read_bool_setting(value, "halftone_from_center", s.halftone_from_center, error, p) &&
      read_float_setting(value, "halftone_wave_amplitude_px", s.halftone_wave_amplitude_px, 0.0f,
                         128.0f, error, p) &&
      read_float_setting(value, "halftone_wave_length_px", s.halftone_wave_length_px, 200.0f,
                         2000.0f, error, p) &&
      read_float_setting(value, "halftone_wave_phase_degrees", s.halftone_wave_phase_degrees,
                         -180.0f, 180.0f, error, p) &&
      read_bool_setting(value, "color_knockout_enabled", s.color_knockout_enabled, error, p) &&
      read_rgb_setting(value, "knockout_color_rgb", s.knockout_color_rgb, error, p) &&
      read_float_setting(value, "knockout_tolerance_pct", s.knockout_tolerance_pct, 0.0f, 100.0f,
                         error, p) &&
      read_float_setting(value, "knockout_softness_pct", s.knockout_softness_pct, 0.0f, 100.0f,
                         error, p) &&
      read_rgb_setting(value, "preview_background_color_rgb", s.preview_background_color_rgb, error,
                       p);
  if (!values_ok) return false;

  std::string device = s.ai_upscale_device == AiUpscaleDevice::Gpu ? "gpu" : "auto";
  if (!read_token_text(value, "ai_upscale_device", device, error)) return false;
  // The word is compared as the reader returned it, with no normalize_token step like the one for
  // filename_copies.position.
  if (device == "auto") {
    s.ai_upscale_device = AiUpscaleDevice::Auto;
  } else if (device == "gpu") {
    s.ai_upscale_device = AiUpscaleDevice::Gpu;
  } else if (device == "cpu") {
    s.ai_upscale_device = AiUpscaleDevice::Cpu;
  } else {
    set_error(error, "image_processing.ai_upscale_device must be auto, gpu, or cpu.");
    return false;
  }
  if (!read_int_setting(value, "ai_upscale_gpu_id", s.ai_upscale_gpu_id, -1, 32, error, p)) {
    return false;
  }
  // Seeding the text with the current mode lets an absent member take the same path as a present
  // one: a Solid record without this member yields "solid" and stays Solid.
  std::string background =
      s.preview_background_mode == PreviewBackgroundMode::Solid ? "solid" : "checkerboard";
  if (!read_token_text(value, "preview_background_mode", background, error)) return false;
  if (background == "checkerboard") {
    s.preview_background_mode = PreviewBackgroundMode::Checkerboard;
  } else if (background == "solid") {
    s.preview_background_mode = PreviewBackgroundMode::Solid;
  } else {
    set_error(error, "image_processing.preview_background_mode must be checkerboard or solid.");
    return false;
  }
  std::string pattern = halftone_pattern_name(s.halftone_pattern);
  if (!read_token_text(value, "halftone_pattern", pattern, error)) return false;
  // The word is checked before parsing because parse_halftone_pattern returns a pattern directly,
  // with no failure result that could be tested here.
  if (!is_halftone_pattern_word(pattern)) {
    set_error(error, "image_processing.halftone_pattern is invalid.");
    return false;
  }
  s.halftone_pattern = parse_halftone_pattern(pattern);

  // AI upscale always runs for previews and before the RIP, and colour knockout is switched
  // off on every load: neither choice is kept between runs.
  s.ai_upscale_preview_enabled = true;
  // These three members were still read above, so a value the boolean reader rejects fails the
  // section even though an accepted one is replaced here. For example, a stored false for
  // ai_upscale_pre_rip_enabled is accepted and becomes true.
  s.ai_upscale_pre_rip_enabled = true;
  s.color_knockout_enabled = false;
  // Normalisation runs last so that it sees the overridden values too, and the caller's record
  // receives only its result.
  settings = normalize_image_processing_settings(std::move(s));
  return true;
}

// Floats are widened to double, which is exact, so a gamma of 2.2f appears in the file as about
// 2.2000000477 and narrows back to the same float.
json linearization_channel_json(const LinearizationChannel& channel) {
  json out = json::object();
  out["limit"] = static_cast<double>(channel.limit);
  out["gamma"] = static_cast<double>(channel.gamma);
  // Only a table of exactly 256 entries is written. Any other size, including an empty table,
  // becomes null, so the lut member is present either way.
  if (channel.lut.size() == 256) {
    json lut = json::array();
    for (const float entry : channel.lut) lut.push_back(static_cast<double>(entry));
    out["lut"] = std::move(lut);
  } else {
    out["lut"] = nullptr;
  }
  return out;
}

json filename_copies_section_json(const FilenameCopiesSettings& settings) {
  json out = json::object();
  out["enabled"] = settings.enabled;
  out["position"] = filename_copies_position_token(settings.position);
  // Markers are normalised on writing as well, since a record may have been filled by code other
  // than the reader.
  out["markers"] = normalize_filename_copy_markers(settings.markers);
  return out;
}

// Works on a normalised copy, so the caller's record is unchanged. The order of the assignments
// does not show in the output, because nlohmann::json keeps object members sorted by name.
json image_processing_section_json(const ImageProcessingSettings& settings) {
  const ImageProcessingSettings s = normalize_image_processing_settings(settings);
  json out = json::object();
  out["auto_crop_enabled"] = s.auto_crop_enabled;
  out["transparency_threshold_pct"] = static_cast<double>(s.transparency_threshold_pct);
  out["ai_upscale_enabled"] = s.ai_upscale_enabled;
  out["ai_upscale_below_dpi"] = static_cast<double>(s.ai_upscale_below_dpi);
  // Constants are written instead of the record's values to match what the reader forces on load;
  // changing one side alone would make the file disagree with the loaded settings.
  out["ai_upscale_preview_enabled"] = true;
  out["ai_upscale_pre_rip_enabled"] = true;
  out["ai_upscale_timeout_seconds"] = s.ai_upscale_timeout_seconds;
  out["ai_upscale_device"] = s.ai_upscale_device == AiUpscaleDevice::Gpu ? "gpu" : "auto";
  out["ai_upscale_gpu_id"] = s.ai_upscale_gpu_id;
  out["preview_background_mode"] =
      s.preview_background_mode == PreviewBackgroundMode::Solid ? "solid" : "checkerboard";
  out["preview_background_color_rgb"] = format_rgb_hex(s.preview_background_color_rgb);
  out["post_upscale_alpha_cleanup_enabled"] = s.post_upscale_alpha_cleanup_enabled;
  out["post_upscale_alpha_cutoff_pct"] = static_cast<double>(s.post_upscale_alpha_cutoff_pct);
  out["halftone_enabled"] = s.halftone_enabled;
  out["halftone_pattern"] = halftone_pattern_name(s.halftone_pattern);
  out["halftone_cell_px"] = static_cast<double>(s.halftone_cell_px);
  out["halftone_angle_degrees"] = static_cast<double>(s.halftone_angle_degrees);
  out["halftone_from_center"] = s.halftone_from_center;
  out["halftone_wave_amplitude_px"] = static_cast<double>(s.halftone_wave_amplitude_px);
  out["halftone_wave_length_px"] = static_cast<double>(s.halftone_wave_length_px);
  out["halftone_wave_phase_degrees"] = static_cast<double>(s.halftone_wave_phase_degrees);
  // Only the knockout switch is fixed to off; its colour, tolerance and softness below are written
  // from the record and so survive a save.
  out["color_knockout_enabled"] = false;
  out["knockout_color_rgb"] = format_rgb_hex(s.knockout_color_rgb);
  out["knockout_tolerance_pct"] = static_cast<double>(s.knockout_tolerance_pct);
  out["knockout_softness_pct"] = static_cast<double>(s.knockout_softness_pct);
  return out;
}

}  // namespace ryn
