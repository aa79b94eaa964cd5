#pragma once

// Every user-visible text is asked for by a numeric id and a language. A text comes from the
// language's file in the language folder ("en.json", "ru.json", "fr.json", "es.json",
// "zh.json"), then from the built-in table (Russian for Russian, else English), and for a
// language other than English finally from the English chain. French, Spanish and Chinese come
// only from language files. Any thread may ask; each file is read at most once per process.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/ui_language.h"
#include "core/ui_text_tables.h"

namespace ryn {

// The text of an id in a language; empty when no table has it.
std::string ui_text(UiTextId id, UiLanguage language);
// The translation of an English source text (a language file's "InlineUiText"); the English text
// itself when there is none; empty for an empty key.
std::string ui_text_by_key(const std::string& english_text, UiLanguage language);
// One language's answer with its built-in fallback (no English chain for other languages).
std::string ui_text_in_language(UiTextId id, UiLanguage language);
std::string language_file_ui_text(UiLanguage language, UiTextId id);
std::string language_file_inline_text(UiLanguage language, const std::string& english_text);
void load_ui_language_file(UiLanguage language);

// The built-in tables; an id outside a table gives "".
std::string english_ui_texts(UiTextId id);
std::string russian_ui_texts(UiTextId id);
// The key name of an id ("CommonOk" for 0); "" for an unassigned id.
std::string ui_text_key(UiTextId id);

// Lower-case, then white space, "-" and "_" removed.
std::string normalize_ui_language_token(const std::string& text);
// "ru", "Russian", "zh-CN", "Simplified Chinese", "EN", ... ; anything else is System.
UiLanguage parse_ui_language(const std::string& text);
// System becomes the desktop's language; other values are returned unchanged.
UiLanguage resolve_ui_language(UiLanguage value);
// 0..5 unchanged, anything else English.
UiLanguage sanitize_ui_language(UiLanguage value);
// The desktop's language from the first non-empty of LC_ALL, LC_MESSAGES and LANG: its language
// part (before "_", "." or "@") "zh", "es", "fr" or "ru"; anything else English.
UiLanguage system_ui_language();
// "en", "ru", "fr", "es", "zh", else "system".
const char* ui_language_code(UiLanguage value);
// The language's name (text ids 137..142) in `ui_language`.
std::string ui_language_display_name(UiLanguage value, UiLanguage ui_language);
// System, English, Russian, French, Spanish, Simplified Chinese: the language dialog's order.
std::vector<UiLanguage> selectable_ui_languages();
// False in this build (its channel text is "testers").
bool is_public_build();
// RYN_UI_LANG_DIR when set and not empty, else "lang" beside the program, else "".
std::string ui_language_dir();
// The folder of the running program; "" on failure.
std::string program_directory_utf8();

// The language-file catalogues behind the functions above. The process uses one instance;
// tests make their own to read files afresh.
class UiTextCatalogs {
 public:
  std::string text(UiTextId id, UiLanguage language);
  std::string text_by_key(const std::string& english_text, UiLanguage language);
  std::string text_in_language(UiTextId id, UiLanguage language);
  std::string file_text(UiLanguage language, UiTextId id);
  std::string file_inline_text(UiLanguage language, const std::string& english_text);
  // Reads the language's file once; later calls return at once.
  void load(UiLanguage language);

 private:
  struct Catalog {
    bool loaded = false;  // set before the file is read: a failed attempt is not repeated
    std::unordered_map<std::string, std::string> texts_by_key;
    std::unordered_map<std::string, std::string> inline_texts;
  };
  Catalog& catalog(UiLanguage language);

  std::mutex mutex_;  // held while a catalogue loads; a loaded catalogue never changes
  std::array<Catalog, 5> catalogs_;  // English, Russian, French, Spanish, Chinese
};

UiTextCatalogs& process_ui_text_catalogs();

}  // namespace ryn
