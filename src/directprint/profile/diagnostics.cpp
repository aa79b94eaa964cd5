#include "directprint/profile/diagnostics.h"

#include <nlohmann/json.hpp>

#include "core/sha256.h"

namespace ryn::direct_print {

using nlohmann::json;

namespace {

std::uint16_t read_vid(const json& object, const std::string& base, std::string_view key) {
  return static_cast<std::uint16_t>(read_bounded_integer(object.at(key), member_path(base, key), 0, 65535));
}

void read_catalog(const std::string& bytes, const std::string& path, DirectPrintDiagnostics& out) {
  const json catalog = json::parse(bytes, nullptr, true, false);
  const std::string c = path + ".catalog";
  require_known_keys(catalog, {"schema_version", "source", "source_sha256", "record_count", "entries"}, {}, c);
  read_bounded_integer(catalog.at("schema_version"), c + ".schema_version", 1, 1);
  read_string(catalog.at("source"), c + ".source", false);
  const std::string source_digest = read_string(catalog.at("source_sha256"), c + ".source_sha256", false);
  if (!is_lower_sha256_hex(source_digest)) raise_profile_error(c + ".source_sha256", "expected lowercase SHA-256");
  const auto record_count = read_bounded_integer(catalog.at("record_count"), c + ".record_count", 1, 1000000);
  if (record_count != out.expected_entries) {
    raise_profile_error(c + ".record_count", "does not match the profile's expected entry count");
  }
  const json& entries = catalog.at("entries");
  if (!entries.is_array() || entries.size() != out.expected_entries) {
    raise_profile_error(c + ".entries", "entry count does not match the declared catalog count");
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string e = element_path(c + ".entries", i);
    const json& element = entries[i];
    require_known_keys(element, {"code", "source_code", "module", "type", "summary", "reason", "solution"}, {}, e);
    DirectPrintDiagnosticCatalogEntry entry;
    entry.code = static_cast<std::uint32_t>(read_bounded_integer(element.at("code"), e + ".code", 1, 1000000));
    entry.source_code = read_string(element.at("source_code"), e + ".source_code", false);
    entry.module = read_string(element.at("module"), e + ".module", false);
    entry.type = read_string(element.at("type"), e + ".type", false);
    entry.summary = read_string(element.at("summary"), e + ".summary", false);
    entry.reason = read_string(element.at("reason"), e + ".reason", true);
    entry.solution = read_string(element.at("solution"), e + ".solution", true);
    const std::uint32_t code = entry.code;
    if (!out.catalog.emplace(code, std::move(entry)).second) raise_profile_error(e + ".code", "duplicate diagnostic code");
  }
}

void read_handling(const json& handling, const std::string& path, DirectPrintDiagnostics& out) {
  const std::string list_path = path + ".handling";
  if (!handling.is_array() || handling.empty()) raise_profile_error(list_path, "expected a non-empty array");
  for (std::size_t i = 0; i < handling.size(); ++i) {
    const std::string h = element_path(list_path, i);
    const json& element = handling[i];
    require_known_keys(element, {"code", "action", "operator_message_key"}, {}, h);
    const auto code = static_cast<std::uint32_t>(read_bounded_integer(element.at("code"), h + ".code", 1, 1000000));
    const auto entry = out.catalog.find(code);
    if (entry == out.catalog.end()) raise_profile_error(h + ".code", "references an unknown diagnostic catalog code");
    DirectPrintDiagnosticHandling handled;
    handled.action = read_string(element.at("action"), h + ".action", false);
    if (handled.action != "pause_active_print") raise_profile_error(h + ".action", "unsupported diagnostic handling action");
    handled.operator_message_key = read_string(element.at("operator_message_key"), h + ".operator_message_key", false);
    if (handled.operator_message_key != "media_empty") {
      raise_profile_error(h + ".operator_message_key", "unsupported concise operator message key");
    }
    if (entry->second.module != "Error") {
      raise_profile_error(h + ".code", "recoverable handling must reference a catalogued Error");
    }
    if (!out.handling.emplace(code, std::move(handled)).second) {
      raise_profile_error(h + ".code", "duplicates a diagnostic handling code");
    }
  }
}

}  // namespace

bool is_lower_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

DirectPrintDiagnostics parse_direct_print_diagnostics(const json& value, const std::string& path,
                                                      const std::filesystem::path& profile_file) {
  require_known_keys(value,
                     {"decoder", "tuple", "message_record_vid", "level_record_vid", "code_record_vid",
                      "parameter_record_vid", "catalog_relative_path", "catalog_sha256", "expected_entries"},
                     {"handling"}, path);
  DirectPrintDiagnostics out;
  out.decoder = read_string(value.at("decoder"), path + ".decoder", false);
  if (out.decoder != "printexp-6-0-0-error-catalog-v1") {
    raise_profile_error(path + ".decoder", "unsupported printer diagnostic decoder");
  }
  out.tuple = read_semantic_tuple(value.at("tuple"), path + ".tuple");
  out.message_record_vid = read_vid(value, path, "message_record_vid");
  out.level_record_vid = read_vid(value, path, "level_record_vid");
  out.code_record_vid = read_vid(value, path, "code_record_vid");
  out.parameter_record_vid = read_vid(value, path, "parameter_record_vid");
  const std::uint16_t vids[] = {out.message_record_vid, out.level_record_vid, out.code_record_vid,
                                out.parameter_record_vid};
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = i + 1; j < 4; ++j) {
      if (vids[i] == vids[j]) raise_profile_error(path, "diagnostic record VIDs must be distinct");
    }
  }
  const std::string relative_path = path + ".catalog_relative_path";
  out.catalog_relative_path =
      read_profile_relative_path(value.at("catalog_relative_path"), relative_path, DrivePrefix::refuse_with_separator);
  out.catalog_sha256 = read_string(value.at("catalog_sha256"), path + ".catalog_sha256", false);
  if (!is_lower_sha256_hex(out.catalog_sha256)) raise_profile_error(path + ".catalog_sha256", "expected lowercase SHA-256");
  out.expected_entries =
      static_cast<std::uint32_t>(read_bounded_integer(value.at("expected_entries"), path + ".expected_entries", 1, 1000000));

  const std::string bytes = read_profile_asset(profile_file.parent_path() / out.catalog_relative_path, relative_path);
  // The pin is checked before the bytes are parsed; a failed hash (empty text) never matches.
  if (sha256_hex(bytes) != out.catalog_sha256) {
    raise_profile_error(path + ".catalog_sha256", "diagnostic catalog SHA-256 mismatch");
  }
  read_catalog(bytes, path, out);
  if (value.contains("handling")) read_handling(value.at("handling"), path, out);
  return out;
}

}  // namespace ryn::direct_print
