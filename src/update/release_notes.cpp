#include "update/release_notes.h"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/error_catalogue.h"
#include "core/json_file_io.h"
#include "core/logger.h"
#include "core/ui_text.h"
#include "core/utf8.h"

namespace ryn {
namespace {

using json = nlohmann::json;

bool fail(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
  return false;
}

bool clean_text(std::string_view text) { return is_valid_utf8(text) && !contains_mojibake(text); }

UiLanguage effective_language(UiLanguage language) {
  return sanitize_ui_language(resolve_ui_language(sanitize_ui_language(language)));
}

}  // namespace

bool read_localized_text(const json& object, const char* key, LocalizedText& out,
                         std::string* error) {
  const std::string k(key);
  if (!object.is_object() || !object.contains(k))
    return fail(error, "Missing required release-notes field: " + k);
  const json& value = object.at(k);
  if (value.is_string()) {
    out.default_text = value.get<std::string>();
    if (!clean_text(out.default_text))
      return fail(error, "Release-notes field '" + k + "' contains invalid UTF-8 text.");
    if (out.default_text.empty())
      return fail(error, "Release-notes field '" + k + "' does not contain any non-empty text.");
    return true;
  }
  if (value.is_object()) {
    std::pair<const char*, std::string*> members[] = {{"default", &out.default_text},
                                                       {"en", &out.en},
                                                       {"ru", &out.ru},
                                                       {"fr", &out.fr},
                                                       {"es", &out.es},
                                                       {"zh", &out.zh}};
    for (auto& [name, target] : members) {
      const auto it = value.find(name);
      if (it != value.end() && it->is_string()) *target = it->get<std::string>();
    }
    bool any = false;
    for (const auto& [name, target] : members) {
      if (target->empty()) continue;
      if (!clean_text(*target))
        return fail(error, "Release-notes field '" + k + "' key '" + name +
                               "' contains invalid UTF-8 text.");
      any = true;
    }
    if (!any) return fail(error, "Release-notes field '" + k + "' does not contain any non-empty text.");
    return true;
  }
  return fail(error, "Release-notes field '" + k +
                         "' must be either string or object with language keys.");
}

bool parse_release_notes_json(std::string_view text, ReleaseNotes& out, std::string* error) {
  if (error != nullptr) error->clear();
  out = ReleaseNotes{};
  if (text.empty() || text.size() > kMaxReleaseNotesBytes || !clean_text(text))
    return fail(error, "Release notes JSON is not valid UTF-8.");
  const json doc = json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return fail(error, "Cannot parse release notes JSON.");
  const auto schema = doc.is_object() ? doc.find("schema_version") : doc.end();
  if (!doc.is_object() || schema == doc.end() || !schema->is_number_integer())
    return fail(error, "Missing or invalid release-notes schema_version.");
  // Compared whole before it is narrowed: 4294967297 must not pass as 1.
  const std::int64_t schema_value =
      schema->is_number_unsigned()
          ? static_cast<std::int64_t>(std::min<std::uint64_t>(schema->get<std::uint64_t>(), INT32_MAX + 1ull))
          : schema->get<std::int64_t>();
  if (schema_value < 1 || schema_value > INT32_MAX)
    return fail(error, "Unsupported release-notes schema_version.");
  out.schema_version = static_cast<std::int32_t>(schema_value);
  const auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return fail(error, "Missing release-notes version.");
  const auto build = doc.find("build_id");
  if (build == doc.end() || !build->is_string()) return fail(error, "Missing release-notes build_id.");
  out.version = version->get<std::string>();
  out.build_id = build->get<std::string>();
  if (out.version.empty() || out.build_id.empty())
    return fail(error, "Release-notes version/build_id must be non-empty.");
  if (!read_localized_text(doc, "title", out.title, error)) return false;
  return read_localized_text(doc, "body", out.body, error);
}

bool parse_release_notes_text(std::string_view text, ReleaseNotes& out, std::string* error) {
  std::string first;
  if (parse_release_notes_json(text, out, &first)) {
    if (error != nullptr) error->clear();
    return true;
  }
  const json doc = json::parse(text.begin(), text.end(), nullptr, false);
  if (!doc.is_discarded() && doc.is_string()) {
    std::string inner;
    if (parse_release_notes_json(doc.get_ref<const std::string&>(), out, &inner)) {
      if (error != nullptr) error->clear();
      return true;
    }
    return fail(error, inner.empty() ? first : inner);
  }
  return fail(error, first);
}

bool load_release_notes(const std::string& path, ReleaseNotes& out, std::string* error) {
  if (error != nullptr) error->clear();
  out = ReleaseNotes{};
  std::string text;
  std::string read_error;
  bool not_found = false;
  if (!try_read_text_file(path, kMaxReleaseNotesBytes, text, &read_error, &not_found)) {
    if (not_found) return fail(error, "Cannot open release notes file: " + path);
    Logger::error("ReleaseNotes: cannot read '", path, "': ", read_error);
    return fail(error, read_error);
  }
  if (text.empty() || !clean_text(text)) {
    Logger::error("ReleaseNotes: invalid UTF-8 in '", path, "'");
    return fail(error, "Release notes file is not valid UTF-8.");
  }
  if (!parse_release_notes_json(text, out, error)) {
    Logger::error("ReleaseNotes: JSON parse failed for '", path, "'");
    return false;
  }
  return true;
}

bool release_notes_match_build(const ReleaseNotes& notes, const BuildIdentity& identity) {
  return !notes.version.empty() && !notes.build_id.empty() && notes.version == identity.version &&
         notes.build_id == identity.build_id;
}

std::string select_localized_text(const LocalizedText& text, UiLanguage language) {
  switch (effective_language(language)) {
    case UiLanguage::Russian:
      if (!text.ru.empty()) return text.ru;
      break;
    case UiLanguage::French:
      if (!text.fr.empty()) return text.fr;
      break;
    case UiLanguage::Spanish:
      if (!text.es.empty()) return text.es;
      break;
    case UiLanguage::SimplifiedChinese:
      if (!text.zh.empty()) return text.zh;
      break;
    default:
      break;
  }
  for (const std::string* candidate : {&text.en, &text.default_text, &text.fr, &text.es, &text.zh}) {
    if (!candidate->empty()) return *candidate;
  }
  return text.ru;
}

std::string update_check_status_message(const UpdateGuardResult& guard, UiLanguage language) {
  UiTextId id = 460;
  switch (guard.kind) {
    case UpdateGuardKind::update_available:
      id = guard.grace.mandatory ? 462 : (guard.decision.newer_build ? 465 : 461);
      break;
    case UpdateGuardKind::mandatory_blocked:
      id = guard.decision.newer_build ? 464 : 463;
      break;
    case UpdateGuardKind::check_unavailable:
      id = 466;
      break;
    default:
      break;
  }
  return ui_text(id, language);
}

std::string update_policy_text(const UpdateGuardResult& guard, UiLanguage language) {
  UiTextId id = 471;
  switch (guard.kind) {
    case UpdateGuardKind::update_available:
      id = guard.grace.mandatory ? 468 : 469;
      break;
    case UpdateGuardKind::mandatory_blocked:
      id = 467;
      break;
    case UpdateGuardKind::check_unavailable:
      id = 470;
      break;
    default:
      break;
  }
  return ui_text(id, language);
}

std::string format_version_build(const std::string& version, const std::string& build_id,
                                 UiLanguage language) {
  return (version.empty() ? ui_text(3, language) : version) + " (build " +
         (build_id.empty() ? ui_text(4, language) : build_id) + ")";
}

std::string format_remaining_active_seconds(std::uint64_t seconds, UiLanguage language) {
  const std::uint64_t minutes_total = seconds / 60 + (seconds % 60 != 0 ? 1 : 0);
  const std::uint64_t minutes = minutes_total % 60;
  const bool russian = effective_language(language) == UiLanguage::Russian;
  return std::to_string(minutes_total / 60) + (russian ? "\xD1\x87 " : "h ") +
         (minutes < 10 ? "0" : "") + std::to_string(minutes) + (russian ? "\xD0\xBC" : "m");
}

std::string format_remaining_active_time(const MandatoryUpdateGraceState& grace,
                                         UiLanguage language) {
  return format_remaining_active_seconds(grace.remaining_seconds, language);
}

std::string build_release_notice_text(const BuildIdentity& identity,
                                      const std::optional<UpdateGuardResult>& guard,
                                      UiLanguage language) {
  const auto line = [language](UiTextId id, const std::string& value) {
    return ui_text(id, language) + ": " + value;
  };
  std::string text = line(479, format_version_build(identity.version, identity.build_id, language));
  const auto add = [&text](const std::string& l) { text += "\r\n" + l; };
  if (!guard) {
    add(ui_text(484, language));
    return text;
  }
  const UpdateGuardResult& g = *guard;
  const std::string& latest_version =
      g.result.latest_version.empty() ? g.grace.latest_version : g.result.latest_version;
  const std::string& latest_build =
      g.result.latest_build_id.empty() ? g.grace.latest_build_id : g.result.latest_build_id;
  add(line(480, format_version_build(latest_version, latest_build, language)));
  add(line(481, update_policy_text(g, language)));
  add(line(482, update_check_status_message(g, language)));
  if (g.grace.mandatory) add(line(483, format_remaining_active_time(g.grace, language)));
  if (g.result.ok) {
    if (!g.result.update_available) {
      add(ui_text(489, language));
    } else if (!g.result.download_url.empty() && !g.result.sha256.empty()) {
      add(ui_text(487, language));
      if (g.decision.newer_build) add(ui_text(490, language));
    } else {
      add(ui_text(488, language));
    }
  } else {
    const std::string error = g.result.error.empty()
                                  ? ui_text(3, language) + " " + ui_text(486, language)
                                  : g.result.error;
    add(line(485, format_recovery_error(RecoveryErrorFlow::update, error)));
  }
  return text;
}

}  // namespace ryn
