#include "directprint/profile/profile_loader.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/platform_paths.h"
#include "core/sha256.h"
#include "core/utf8_path.h"
#include "directprint/profile/profile_readers.h"

namespace ryn::direct_print {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

struct TestProfileFolder {
  std::mutex mutex;
  fs::path folder;
};

TestProfileFolder& test_profile_folder() {
  static TestProfileFolder instance;
  return instance;
}

void read_root_sections(const json& document, DirectPrintProfile& p) {
  p.schema_version = static_cast<std::int32_t>(read_bounded_integer(document.at("schema_version"), "profile.schema_version", 1, 1));
  p.profile_id = read_string(document.at("profile_id"), "profile.profile_id", false);
  p.display_name = read_string(document.at("display_name"), "profile.display_name", false);

  const json& support = read_required_object(document, "support", "profile");
  require_known_keys(support, {"transmission_enabled", "evidence_contract", "evidence_commit", "scope"}, {}, "profile.support");
  p.support.transmission_enabled = read_bool(support.at("transmission_enabled"), "profile.support.transmission_enabled");
  p.support.evidence_contract = read_string(support.at("evidence_contract"), "profile.support.evidence_contract", false);
  p.support.evidence_commit = read_string(support.at("evidence_commit"), "profile.support.evidence_commit", false);
  p.support.scope = read_string(support.at("scope"), "profile.support.scope", false);

  const json& endpoint = read_required_object(document, "endpoint_suggestion", "profile");
  require_known_keys(endpoint, {"host", "port"}, {}, "profile.endpoint_suggestion");
  p.endpoint_suggestion.host = read_string(endpoint.at("host"), "profile.endpoint_suggestion.host", false);
  p.endpoint_suggestion.port =
      static_cast<std::uint16_t>(read_bounded_integer(endpoint.at("port"), "profile.endpoint_suggestion.port", 1, 65535));

  const std::string names_path = "profile.process_interlock.image_names";
  const json& interlock = read_required_object(document, "process_interlock", "profile");
  require_known_keys(interlock, {"image_names"}, {}, "profile.process_interlock");
  const json& names = interlock.at("image_names");
  if (!names.is_array() || names.empty()) raise_profile_error(names_path, "expected non-empty array");
  std::vector<std::string> lowered;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string name = read_string(names[i], element_path(names_path, i), false);
    std::string lower = name;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (std::ranges::find(lowered, lower) != lowered.end()) raise_profile_error(names_path, "duplicate process image");
    lowered.push_back(std::move(lower));
    p.process_interlock.image_names.push_back(std::move(name));
  }
}

// A ".json" extension: from the last "." of the name, where a leading "." does not count.
bool is_profile_file_name(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot, std::string::npos, ".json") == 0 && name != "profile.schema.json";
}

}  // namespace

const DirectPrintStartupVariant* find_startup_variant(const DirectPrintProtocol& protocol, DirectPrintProbeOutcome outcome) {
  const DirectPrintStartupVariant* found = nullptr;
  for (const DirectPrintStartupVariant& variant : protocol.startup.variants) {
    if (variant.probe_result != outcome) continue;
    if (found != nullptr) return nullptr;
    found = &variant;
  }
  return found;
}

DirectPrintProfile parse_direct_print_profile(const json& document, const fs::path& file, const std::string& text) {
  require_known_keys(document,
                     {"schema_version", "profile_id", "display_name", "support", "endpoint_suggestion",
                      "process_interlock", "fingerprint", "ready_file", "protocol", "encoder", "job_start_records",
                      "pass_info_records", "pass_end_records", "wire_protocol_dialects", "nozzle_check", "operations",
                      "settings", "eclosion_engine", "service_strip", "live_print_geometry"},
                     {"media_feed"}, "profile");
  DirectPrintProfile p;
  read_root_sections(document, p);
  p.fingerprint = parse_fingerprint(document);
  p.ready_file = parse_ready_file(document);
  p.protocol = parse_direct_print_protocol(document, file);
  p.encoder = parse_encoder(document.at("encoder"), "profile.encoder");
  p.live_print_geometry = parse_live_print_geometry(document.at("live_print_geometry"), "profile.live_print_geometry");
  if (document.contains("media_feed")) p.media_feed = parse_media_feed(document.at("media_feed"), "profile.media_feed");
  p.service_strip = parse_service_strip(document.at("service_strip"), "profile.service_strip", file);
  p.job_start_records = parse_record_array(document.at("job_start_records"), "profile.job_start_records");
  p.pass_info_records = parse_record_array(document.at("pass_info_records"), "profile.pass_info_records");
  p.pass_end_records = parse_record_array(document.at("pass_end_records"), "profile.pass_end_records");
  p.wire_protocol_dialects = parse_wire_protocol_dialects(document, p.protocol);
  p.nozzle_check = parse_nozzle_check(document.at("nozzle_check"), "profile.nozzle_check");
  check_nozzle_check_commands(p.nozzle_check, p.protocol);
  p.settings = parse_profile_settings(document);
  check_encoder_margin_setting(p.encoder, p.settings);
  check_service_strip_settings(p.service_strip, p.settings);
  validate_profile_settings(p.settings, p.protocol);
  check_protective_alarm_reset_selectors(p.protocol, p.settings);
  check_nozzle_check_references(p.nozzle_check, p.settings, p.encoder, p.ready_file);
  p.eclosion_engine = parse_eclosion_engine(document.at("eclosion_engine"), "profile.eclosion_engine", file);
  check_eclosion_pass_mode(p.eclosion_engine, p.ready_file);
  p.operations = parse_profile_operations(document, p.protocol, p.settings, p.encoder);
  validate_runtime_actions(p.settings, p.operations);
  p.source_path = file;
  p.source_sha256 = sha256_hex(text);
  return p;
}

DirectPrintProfileLoadResult load_direct_print_profile(const fs::path& file) {
  DirectPrintProfileLoadResult result;
  std::string text;
  switch (read_profile_file(file, text)) {
    case ProfileFileRead::ok:
      break;
    case ProfileFileRead::cannot_open:
      result.error = "Cannot open direct-print profile: " + file.string();
      return result;
    case ProfileFileRead::cannot_read:
      result.error = "Cannot read direct-print profile: " + file.string();
      return result;
  }
  try {
    const json document = json::parse(text, nullptr, true, false);
    result.profile = parse_direct_print_profile(document, file, text);
  } catch (const std::exception& e) {
    result.profile.reset();
    result.error = "Invalid direct-print profile '" + file.string() + "': " + e.what();
  }
  return result;
}

std::vector<DirectPrintProfile> enumerate_direct_print_profiles(const fs::path& folder, std::vector<std::string>* errors) {
  const auto report = [&](std::string text) {
    if (errors != nullptr) errors->push_back(std::move(text));
  };
  std::error_code ec;
  if (!fs::is_directory(fs::status(folder, ec)) || ec) {
    report("Direct-print profile directory is unavailable: " + folder.string());
    return {};
  }
  std::vector<fs::path> files;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    const fs::file_status status = fs::status(it->path(), entry_ec);  // follows symbolic links
    if (entry_ec || !fs::is_regular_file(status)) continue;
    if (is_profile_file_name(it->path().filename().string())) files.push_back(it->path());
  }
  if (ec) {
    report("Cannot enumerate direct-print profiles: " + system_error_text(ec.value()));
    return {};
  }
  // Byte order of the UTF-8 names, case-sensitive: B.json before a.json.
  std::ranges::sort(files, [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });

  std::vector<DirectPrintProfile> profiles;
  for (const fs::path& file : files) {
    DirectPrintProfileLoadResult loaded = load_direct_print_profile(file);
    if (!loaded.profile) {
      report(std::move(loaded.error));
      continue;
    }
    const std::string& id = loaded.profile->profile_id;
    if (std::ranges::any_of(profiles, [&](const DirectPrintProfile& taken) { return taken.profile_id == id; })) {
      report("Duplicate direct-print profile_id: " + id);
      continue;
    }
    profiles.push_back(std::move(*loaded.profile));
  }
  return profiles;
}

fs::path direct_print_profile_folder() {
  {
    TestProfileFolder& test = test_profile_folder();
    const std::lock_guard lock(test.mutex);
    if (!test.folder.empty()) return test.folder;
  }
  return utf8_path(executable_directory().path) / "direct_print_profiles";
}

void set_direct_print_profile_folder_for_testing(fs::path folder) {
  TestProfileFolder& test = test_profile_folder();
  const std::lock_guard lock(test.mutex);
  test.folder = std::move(folder);
}

}  // namespace ryn::direct_print
