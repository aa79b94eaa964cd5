/*
 * Answers requests for interface texts by going from the language's JSON file to the built-in
 * tables and, where that gives nothing, to English. The free lookup functions pass the request to
 * one process-wide UiTextCatalogs; its text and text_by_key resolve the language first, while its
 * other methods take it as given. A lookup must call load before it reads a catalogue, because
 * load fills it once under the mutex and the read that follows takes no lock. The remaining
 * functions turn typed words, locale variables and raw values into a UiLanguage and find the
 * language folder.
 */
#include "core/ui_text.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "core/ascii.h"
#include "core/platform_paths.h"
#include "core/utf8.h"

namespace ryn {
namespace {

// Language 0 becomes the desktop's language; values outside 1..5 become English.
UiLanguage effective_language(UiLanguage language) {
  // System has to be resolved before the sanitizing step, which lets 0 through; otherwise 0 would
  // reach catalog() and be served as English.
  if (language == UiLanguage::System) return system_ui_language();
  return sanitize_ui_language(language);
}

// The gate for a single entry of a language file. An empty translation is refused, so the lookup
// falls through to another source instead of showing a blank label.
bool acceptable_text(const std::string& text) {
  return !text.empty() && is_complete_utf8(text) && !contains_mojibake(text);
}

const char* language_file_name(UiLanguage language) {
  switch (language) {
    case UiLanguage::Russian:
      return "ru.json";
    case UiLanguage::French:
      return "fr.json";
    case UiLanguage::Spanish:
      return "es.json";
    case UiLanguage::SimplifiedChinese:
      return "zh.json";
    default:
      return "en.json";
  }
}

const std::unordered_map<std::string, UiTextId>& ui_text_key_index() {
  static const std::unordered_map<std::string, UiTextId> index = [] {
    std::unordered_map<std::string, UiTextId> map;
    const auto& table = ui_text_table();
    for (UiTextId id = 0; id < kUiTextIdCount; ++id) {
      // Unassigned ids have a null key, which must not reach the std::string constructor. If two
      // ids shared a key, emplace would keep the first.
      if (table[static_cast<std::size_t>(id)].key)
        map.emplace(table[static_cast<std::size_t>(id)].key, id);
    }
    return map;
  }();
  return index;
}

bool is_language_name_id(UiTextId id) { return id >= 137 && id <= 142; }

}  // namespace

std::string english_ui_texts(UiTextId id) {
  if (id < 0 || id >= kUiTextIdCount) return {};
  const char* text = ui_text_table()[static_cast<std::size_t>(id)].english;
  return text ? text : "";
}

// Needs no range check, unlike its neighbours: the Russian table is a switch, not an array, and
// answers null for an id it lacks.
std::string russian_ui_texts(UiTextId id) {
  const char* text = russian_ui_text_or_null(id);
  return text ? text : "";
}

std::string ui_text_key(UiTextId id) {
  if (id < 0 || id >= kUiTextIdCount) return {};
  const char* key = ui_text_table()[static_cast<std::size_t>(id)].key;
  return key ? key : "";
}

// System and values outside the enum share the English catalogue, as they share "en.json" in
// language_file_name. The two switches have to agree, or one language's file would fill another's
// catalogue.
UiTextCatalogs::Catalog& UiTextCatalogs::catalog(UiLanguage language) {
  switch (language) {
    case UiLanguage::Russian:
      return catalogs_[1];
    case UiLanguage::French:
      return catalogs_[2];
    case UiLanguage::Spanish:
      return catalogs_[3];
    case UiLanguage::SimplifiedChinese:
      return catalogs_[4];
    default:
      return catalogs_[0];
  }
}

// Each early return after the flag is set leaves the catalogue empty but loaded, so the built-in
// texts answer from then on. One mutex serves all languages: a lookup that arrives while a file is
// being read waits for it.
void UiTextCatalogs::load(UiLanguage language) {
  std::lock_guard<std::mutex> lock(mutex_);
  Catalog& target = catalog(language);
  if (target.loaded) return;
  target.loaded = true;
  target.texts_by_key.clear();
  target.inline_texts.clear();

  const std::string folder = ui_language_dir();
  if (folder.empty()) return;
  std::string path = folder;
  if (path.back() != '/') path += '/';
  path += language_file_name(language);
  std::ifstream file(path, std::ios::binary);
  if (!file) return;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (text.empty()) return;
  // One bad byte or double-encoded sequence anywhere discards the whole file.
  if (!is_complete_utf8(text) || contains_mojibake(text)) return;
  // With exceptions switched off, a malformed file yields a discarded value instead of a throw out
  // of a text lookup.
  const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return;

  const auto inline_member = document.find("InlineUiText");
  if (inline_member != document.end() && inline_member->is_object()) {
    for (const auto& [english, value] : inline_member->items()) {
      if (!value.is_string()) continue;
      const std::string& translation = value.get_ref<const std::string&>();
      if (acceptable_text(english) && acceptable_text(translation)) {
        target.inline_texts[english] = translation;
      }
    }
  }
  const auto& index = ui_text_key_index();
  for (const auto& [key, value] : document.items()) {
    // Passes over the "InlineUiText" object as well, since it is not a string. A misspelt key is
    // dropped without notice.
    if (!value.is_string() || index.find(key) == index.end()) continue;
    const std::string& translation = value.get_ref<const std::string&>();
    if (acceptable_text(translation)) target.texts_by_key[key] = translation;
  }
}

std::string UiTextCatalogs::file_text(UiLanguage language, UiTextId id) {
  load(language);
  const std::string key = ui_text_key(id);
  if (key.empty()) return {};
  const Catalog& source = catalog(language);
  const auto it = source.texts_by_key.find(key);
  return it == source.texts_by_key.end() ? std::string() : it->second;
}

std::string UiTextCatalogs::file_inline_text(UiLanguage language, const std::string& english_text) {
  load(language);
  const Catalog& source = catalog(language);
  const auto it = source.inline_texts.find(english_text);
  return it == source.inline_texts.end() ? std::string() : it->second;
}

// Does not resolve System, which would read the English file here. Russian may come back empty,
// and that is how text learns that it has to go on to English.
std::string UiTextCatalogs::text_in_language(UiTextId id, UiLanguage language) {
  // The English interface never takes its language names from a file.
  if (language == UiLanguage::English && is_language_name_id(id)) return english_ui_texts(id);
  std::string text = file_text(language, id);
  if (!text.empty()) return text;
  return language == UiLanguage::Russian ? russian_ui_texts(id) : english_ui_texts(id);
}

// Example: id 24 in Russian without a ru.json entry has no built-in Russian, so the second pass
// tries en.json and then the table, "Bundled color config imported." For French, Spanish and
// Chinese the first pass has already ended in built-in English.
std::string UiTextCatalogs::text(UiTextId id, UiLanguage language) {
  language = effective_language(language);
  std::string text = text_in_language(id, language);
  if (!text.empty() || language == UiLanguage::English) return text;
  return text_in_language(id, UiLanguage::English);
}

// The key is itself readable English and so serves as the last answer. No built-in Russian is
// consulted on this path.
std::string UiTextCatalogs::text_by_key(const std::string& english_text, UiLanguage language) {
  if (english_text.empty()) return {};
  language = effective_language(language);
  std::string text = file_inline_text(language, english_text);
  if (text.empty() && language != UiLanguage::English) {
    text = file_inline_text(UiLanguage::English, english_text);
  }
  return text.empty() ? english_text : text;
}

UiTextCatalogs& process_ui_text_catalogs() {
  static UiTextCatalogs catalogs;
  return catalogs;
}

std::string ui_text(UiTextId id, UiLanguage language) {
  return process_ui_text_catalogs().text(id, language);
}

std::string ui_text_by_key(const std::string& english_text, UiLanguage language) {
  return process_ui_text_catalogs().text_by_key(english_text, language);
}

std::string ui_text_in_language(UiTextId id, UiLanguage language) {
  return process_ui_text_catalogs().text_in_language(id, language);
}

std::string language_file_ui_text(UiLanguage language, UiTextId id) {
  return process_ui_text_catalogs().file_text(language, id);
}

std::string language_file_inline_text(UiLanguage language, const std::string& english_text) {
  return process_ui_text_catalogs().file_inline_text(language, english_text);
}

void load_ui_language_file(UiLanguage language) { process_ui_text_catalogs().load(language); }

std::string normalize_ui_language_token(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_ascii_space(c) || c == '-' || c == '_') continue;
    out += ascii_lower(c);
  }
  return out;
}

// Compares whole tokens: "zh-CN" becomes "zhcn" and is Chinese, whereas "zh-TW" becomes "zhtw",
// matches nothing and gives System.
UiLanguage parse_ui_language(const std::string& text) {
  const std::string t = normalize_ui_language_token(text);
  if (t == "rutest" || t == "russiantest" || t == "ruqa" || t == "ru" || t == "russian" ||
      t == "rus") {
    return UiLanguage::Russian;
  }
  if (t == "fr" || t == "french" || t == "fra") return UiLanguage::French;
  if (t == "es" || t == "spanish" || t == "spa") return UiLanguage::Spanish;
  if (t == "zh" || t == "zhcn" || t == "chinese" || t == "simplifiedchinese") {
    return UiLanguage::SimplifiedChinese;
  }
  if (t == "en" || t == "english" || t == "eng") return UiLanguage::English;
  return UiLanguage::System;
}

// The first variable that is not empty decides, even if its language is not supported: LC_ALL=C
// with LANG=ru_RU.UTF-8 gives "C" and so English. "ru_RU.UTF-8" is cut at the first "_" to "ru";
// without a separator the whole value is compared.
UiLanguage system_ui_language() {
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = get_environment_variable_utf8(name);
    if (!locale.empty()) break;
  }
  const std::string language = locale.substr(0, locale.find_first_of("_.@"));
  if (language == "zh") return UiLanguage::SimplifiedChinese;  // simplified and traditional alike
  if (language == "es") return UiLanguage::Spanish;
  if (language == "fr") return UiLanguage::French;
  if (language == "ru") return UiLanguage::Russian;
  return UiLanguage::English;
}

UiLanguage resolve_ui_language(UiLanguage value) {
  return value == UiLanguage::System ? system_ui_language() : value;
}

UiLanguage sanitize_ui_language(UiLanguage value) {
  const auto v = static_cast<std::int32_t>(value);
  return v >= 0 && v <= 5 ? value : UiLanguage::English;
}

const char* ui_language_code(UiLanguage value) {
  switch (value) {
    case UiLanguage::English:
      return "en";
    case UiLanguage::Russian:
      return "ru";
    case UiLanguage::French:
      return "fr";
    case UiLanguage::Spanish:
      return "es";
    case UiLanguage::SimplifiedChinese:
      return "zh";
    default:
      return "system";
  }
}

// Starts from the name of English, which therefore also stands for values outside the enum.
std::string ui_language_display_name(UiLanguage value, UiLanguage ui_language) {
  UiTextId id = 138;
  switch (value) {
    case UiLanguage::System:
      id = 137;
      break;
    case UiLanguage::Russian:
      id = 139;
      break;
    case UiLanguage::French:
      id = 140;
      break;
    case UiLanguage::Spanish:
      id = 141;
      break;
    case UiLanguage::SimplifiedChinese:
      id = 142;
      break;
    default:
      break;
  }
  return ui_text(id, ui_language);
}

std::vector<UiLanguage> selectable_ui_languages() {
  return {UiLanguage::System, UiLanguage::English, UiLanguage::Russian,
          UiLanguage::French, UiLanguage::Spanish, UiLanguage::SimplifiedChinese};
}

bool is_public_build() { return normalize_ui_language_token("testers") == "public"; }

// A folder from the environment is returned as given, with or without a closing slash; load adds
// one where it is missing.
std::string ui_language_dir() {
  std::string folder = get_environment_variable_utf8("RYN_UI_LANG_DIR");
  if (!folder.empty()) return folder;
  folder = program_directory_utf8();
  if (folder.empty()) return {};
  if (folder.back() != '/') folder += '/';
  return folder + "lang";
}

std::string program_directory_utf8() {
  const AppPathResult result = executable_directory();
  return result.ok ? result.path : std::string();
}

}  // namespace ryn
