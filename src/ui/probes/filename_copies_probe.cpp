#include "ui/probes/filename_copies_probe.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/platform_paths.h"
#include "core/utf8_path.h"
#include "settings/filename_copies.h"
#include "settings/settings_file.h"
#include "settings/settings_file_load.h"
#include "ui/probes/probe_report.h"

namespace ryn::gui::runtime {
namespace {

nlohmann::json section_json(const FilenameCopiesSettings& section) {
  nlohmann::json value;
  value["enabled"] = section.enabled;
  value["markers"] = normalize_filename_copy_markers(section.markers);
  value["position"] = filename_copies_position_token(section.position);
  return value;
}

std::string probe_file_path(const FilenameCopiesProbeStore& store) {
  const std::string folder = store.temp_folder();
  const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  const std::string name = "ryn_filename_copies_persistence_probe_" + std::to_string(ticks) + ".json";
  return path_utf8(utf8_path(folder) / name);
}

}  // namespace

FilenameCopiesProbeStore default_filename_copies_probe_store() {
  FilenameCopiesProbeStore store;
  store.load_current = [] { return load_rip_settings(); };
  store.write = [](const RipSettings& settings, const std::string& path) { return write_rip_settings(settings, path); };
  store.load_from_file = [](const std::string& path) { return load_rip_settings_from_path(path); };
  store.temp_folder = [] {
    const AppPathResult folder = temp_home(product_app_dir_name());
    if (!folder.ok) throw std::runtime_error("private temporary folder unavailable: " + folder.error);
    return folder.path;
  };
  return store;
}

int ProbeFilenameCopiesFullPersistenceJson(const FilenameCopiesProbeStore& store, std::ostream& out) {
  nlohmann::json report;
  bool ok = false;
  std::string details;
  try {
    const std::string path = probe_file_path(store);
    RipSettings current = store.load_current();
    current.filename_copies.enabled = false;
    current.filename_copies.markers = {"copies"};
    current.filename_copies.position = FilenameCopiesPosition::MarkerBeforeNumber;
    if (!store.write(current, path)) throw std::runtime_error("initial save_to_file failed");

    // The Filename Copies dialog's accepted edit, set directly.
    RipSettings edited = store.load_from_file(path);
    edited.filename_copies.enabled = true;
    edited.filename_copies.position = FilenameCopiesPosition::NumberBeforeMarker;
    edited.filename_copies.markers = normalize_filename_copy_markers({"copies", "batch"});
    report["dialog_probe"] = {{"details", "Qt release path: settings persistence is verified directly."},
                              {"ok", true}};
    report["dialog_model"] = section_json(edited.filename_copies);
    if (!store.write(edited, path)) throw std::runtime_error("post-dialog save_to_file failed");

    const RipSettings reloaded = store.load_from_file(path);
    report["reloaded"] = section_json(reloaded.filename_copies);
    const FilenameCopiesSettings& section = reloaded.filename_copies;
    const bool matched = section.enabled && section.position == FilenameCopiesPosition::NumberBeforeMarker &&
                         section.markers == std::vector<std::string>{"copies", "batch"};
    if (!matched) throw std::runtime_error("reloaded settings did not match dialog model");

    report["reload_page_probe"] = {
        {"details", "Qt release path: reloaded filename-copies settings match persisted model."}, {"ok", true}};
    report["saved_file"] = path;
    std::error_code ignored;
    std::filesystem::remove(utf8_path(path), ignored);
    details = "ok";
    ok = true;
  } catch (const std::exception& e) {
    details = e.what();
  }
  report["ok"] = ok;
  report["details"] = details;
  std::string text;
  try {
    text = qtui::dump_probe_json(report);
  } catch (const std::exception&) {
    // A text that is not valid UTF-8 (a path or a message) is written with replacements.
    text = report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  out << text << '\n';
  out.flush();
  return ok ? 0 : 1;
}

int ProbeFilenameCopiesFullPersistenceJson() {
  return ProbeFilenameCopiesFullPersistenceJson(default_filename_copies_probe_store(), std::cout);
}

}  // namespace ryn::gui::runtime
