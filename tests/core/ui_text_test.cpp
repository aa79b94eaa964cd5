/*
 * Checks how a text is found from its numeric id or its English wording, and how the language is
 * chosen. Lookups go through the JSON files in the folder named by RYN_UI_LANG_DIR and fall back
 * to the built-in tables. A file test therefore creates a LanguageFolder and writes its files
 * before the first lookup, since a loaded file is kept. Most use a UiTextCatalogs of their own to
 * start with nothing loaded, while ryn::ui_text keeps its files for the whole process.
 */
#include "core/ui_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/ui_text_ids.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using qelvo_test::ScopedEnv;
using qelvo_test::TempDir;
using ryn::UiLanguage;
using ryn::UiTextCatalogs;

void write_file(const std::string& path, const std::string& text) {
  // The temporary stream closes at the end of the statement, so the text is in the file before a
  // lookup can read it.
  std::ofstream(path, std::ios::binary) << text;
}

// A language folder of its own, named by RYN_UI_LANG_DIR for the test's scope.
struct LanguageFolder {
  // Must stay declared before env, whose initializer reads its path; members are also destroyed in
  // reverse, so env goes before the folder.
  TempDir dir{"ui_lang"};
  ScopedEnv env{"RYN_UI_LANG_DIR", dir.path().string()};
  void write(const std::string& name, const std::string& text) { write_file(dir.file(name), text); }
};

TEST(UiTextTables, BuiltInTables) {
  // Ids outside the table, on either side, give an empty text, while an unknown language value is
  // answered in English.
  EXPECT_EQ(ryn::ui_text(600, UiLanguage::English), "");
  EXPECT_EQ(ryn::ui_text(-1, UiLanguage::Russian), "");
  EXPECT_EQ(ryn::ui_text(1, static_cast<UiLanguage>(9)), "Cancel");
  EXPECT_EQ(ryn::english_ui_texts(0), "OK");
  EXPECT_EQ(ryn::english_ui_texts(515).substr(0, 21), "Third-party notices: ");
  EXPECT_EQ(ryn::english_ui_texts(517), "Use Files as They Are Now");
  EXPECT_EQ(ryn::english_ui_texts(518), "");
  EXPECT_EQ(ryn::english_ui_texts(41), "");  // unassigned id
  EXPECT_EQ(ryn::ui_text_key(41), "");
  EXPECT_EQ(ryn::ui_text_key(336), "QueueCancel");
  EXPECT_EQ(ryn::russian_ui_texts(512), "");
  EXPECT_EQ(ryn::russian_ui_texts(6), "&Файл");
  EXPECT_EQ(ryn::russian_ui_texts(379), "Закончилась плёнка.");
  EXPECT_EQ(ryn::english_ui_texts(22),
            "Ready-to-use color configs are available.\nChoose one to install.");

  std::vector<int> russian_ids;
  int assigned = 0;
  for (int id = 0; id < 518; ++id) {
    if (!ryn::russian_ui_texts(id).empty()) russian_ids.push_back(id);
    if (!ryn::english_ui_texts(id).empty()) {
      ++assigned;
      // A text without a key could not be overridden from a language file, which names its entries
      // by key.
      EXPECT_FALSE(ryn::ui_text_key(id).empty()) << id;
    }
  }
  // The exact ids that have built-in Russian, in ascending order like russian_ids. Adding a
  // Russian text means extending these ranges and the total of 93; adding an English one changes
  // the 461 below.
  std::vector<int> expected;
  for (int id = 0; id <= 23; ++id) expected.push_back(id);
  for (int id = 27; id <= 40; ++id) expected.push_back(id);
  for (int id = 43; id <= 53; ++id) expected.push_back(id);
  for (int id = 71; id <= 80; ++id) expected.push_back(id);
  expected.push_back(379);
  for (int id = 402; id <= 409; ++id) expected.push_back(id);
  for (int id = 446; id <= 458; ++id) expected.push_back(id);
  for (int id : {462, 468, 483}) expected.push_back(id);
  for (int id = 503; id <= 511; ++id) expected.push_back(id);
  EXPECT_EQ(expected.size(), 93u);
  EXPECT_EQ(russian_ids, expected);
  EXPECT_EQ(assigned, 461);

  std::string notices;
  for (int id = 512; id <= 515; ++id)
    notices += (id == 512 ? "" : "\n") + ryn::english_ui_texts(id);
  // Counts the three joining newlines, so the four notices themselves come to 994 bytes.
  EXPECT_EQ(notices.size(), 997u);
}

// Each named id carries the key it is named after, and no two names share an id.
TEST(UiTextTables, NamedIdsMatchTheirKeys) {
  struct Named {
    ryn::UiTextId id;
    const char* key;
  };
// The list macro calls this with each key and id. Only the key is used, once as the constant's
// name and once as a string, so the value tested is the constant's own.
#define NAMED_ID(key, id) Named{ryn::ui_text_id::key, #key},
  const Named named[] = {RYN_UI_TEXT_IDS(NAMED_ID)};
#undef NAMED_ID
  std::vector<bool> seen(ryn::kUiTextIdCount, false);
  for (const Named& n : named) {
    // These two checks stop the test before a bad id is used as an index into seen.
    ASSERT_GE(n.id, 0) << n.key;
    ASSERT_LT(n.id, ryn::kUiTextIdCount) << n.key;
    EXPECT_EQ(ryn::ui_text_key(n.id), n.key);
    EXPECT_FALSE(seen[static_cast<std::size_t>(n.id)]) << n.key;
    seen[static_cast<std::size_t>(n.id)] = true;
  }
  // Every assigned id has its name: the list is written again after a text is added.
  for (ryn::UiTextId id = 0; id < ryn::kUiTextIdCount; ++id) {
    // Works both ways: a key without a named constant fails, and so does a constant whose id has
    // no key.
    EXPECT_EQ(seen[static_cast<std::size_t>(id)], !ryn::ui_text_key(id).empty()) << id;
  }
  EXPECT_EQ(ryn::ui_text_id::DirectPrintPause, 380);
  // The names the window and the runtime use carry their own texts.
  struct Text {
    ryn::UiTextId id;
    const char* english;
    const char* russian;
  };
  // An empty Russian entry means that no built-in translation exists, as for StatusReady.
  const Text texts[] = {
      {ryn::ui_text_id::MenuFile, "&File", "&Файл"},
      {ryn::ui_text_id::StatusReady, "Ready.", ""},
      {ryn::ui_text_id::ChannelColorMapTitle, "Print color map", "Печать карты каналов"},
      {ryn::ui_text_id::ChannelColorMapSendToPrinter, "Send to printer", "Отправить на принтер"},
      {ryn::ui_text_id::UpdateIndicatorMandatory, "Update · {time}", "Обновить · {time}"},
      {ryn::ui_text_id::UpdateIndicatorTimeRemaining, "Active app time remaining: {time}.",
       "Осталось активного времени: {time}."},
  };
  for (const Text& t : texts) {
    EXPECT_EQ(ryn::english_ui_texts(t.id), t.english) << t.id;
    EXPECT_EQ(ryn::russian_ui_texts(t.id), t.russian) << t.id;
  }
}

TEST(UiTextFiles, FrenchFileOverridesOnlyItsOwnIds) {
  LanguageFolder folder;
  folder.write("fr.json", R"({"CommonCancel": "Annuler", "LanguageRussian": "Russe",
                             "InlineUiText": {"Cancel": "Annuler"}})");
  folder.write("en.json", R"({"CommonOk": "EN-FILE-OK", "LanguageRussian": "Rusky",
                             "QueueCancel": "Stop", "InlineUiText": {"Open": "Open it"}})");
  UiTextCatalogs catalogs;
  EXPECT_EQ(catalogs.text(1, UiLanguage::French), "Annuler");
  EXPECT_EQ(catalogs.text(0, UiLanguage::French), "OK");  // built-in English, not en.json
  EXPECT_EQ(catalogs.text(139, UiLanguage::French), "Russe");
  // There is no es.json, so Spanish gets the built-in English name.
  EXPECT_EQ(catalogs.text(140, UiLanguage::Spanish), "French");
  // English language names are never taken from a file; other English ids are.
  EXPECT_EQ(catalogs.text(139, UiLanguage::English), "Russian");
  EXPECT_EQ(catalogs.text(0, UiLanguage::English), "EN-FILE-OK");
  // Ids sharing an English text keep separate entries.
  EXPECT_EQ(catalogs.text(336, UiLanguage::English), "Stop");
  EXPECT_EQ(catalogs.text(1, UiLanguage::English), "Cancel");
  // Russian: ru.json (absent), built-in Russian, then en.json, then built-in English.
  EXPECT_EQ(catalogs.text(1, UiLanguage::Russian), "Отмена");
  // Id 336 has no built-in Russian, so en.json answers.
  EXPECT_EQ(catalogs.text(336, UiLanguage::Russian), "Stop");
  // en.json offers "Rusky", but the rule for language names holds on the Russian fallback path
  // too.
  EXPECT_EQ(catalogs.text(139, UiLanguage::Russian), "Russian");

  EXPECT_EQ(catalogs.text_by_key("Cancel", UiLanguage::French), "Annuler");
  EXPECT_EQ(catalogs.text_by_key("Open", UiLanguage::French), "Open it");  // English fallback
  // Neither a ru.json nor an en.json entry exists for "Cancel", so the key itself comes back; the
  // built-in Russian for id 1 is not consulted.
  EXPECT_EQ(catalogs.text_by_key("Cancel", UiLanguage::Russian), "Cancel");
  EXPECT_EQ(catalogs.text_by_key("", UiLanguage::French), "");
}

TEST(UiTextFiles, BadFilesAreIgnoredWhole) {
  struct Case {
    const char* name;
    std::string text;
  };
  // All but the empty file carry a good CommonCancel, so getting "Cancel" instead of "Annuler"
  // shows that one fault discards the good entries as well.
  const Case cases[] = {
      {"invalid byte", "{\"CommonCancel\": \"Annuler\", \"CommonOk\": \"D\xFF\"}"},
      {"double-encoded", "{\"CommonCancel\": \"Annuler\", \"CommonOk\": \"\xC3\x83\xC2\xA9\"}"},
      {"not an object", "[\"CommonCancel\", \"Annuler\"]"},
      {"syntax error", "{\"CommonCancel\": \"Annuler\""},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    LanguageFolder folder;
    folder.write("fr.json", c.text);
    // A new object for each case; a reused one would still hold the French result of the case
    // before.
    UiTextCatalogs catalogs;
    EXPECT_EQ(catalogs.text(1, UiLanguage::French), "Cancel") << c.name;
  }
}

TEST(UiTextFiles, BadMembersAreSkippedOneByOne) {
  LanguageFolder folder;
  folder.write("es.json", R"({
    "CommonCancel": "Cancelar",
    "CommonOk": "",
    "CommonClose": 5,
    "NoSuchKey": "x",
    "CommonNone": "<ninguno> \u00c3\u0083",
    "CommonUnknown": "<desconocido>",
    "InlineUiText": {"": "vacio", "Open": "", "Save": "Guardar", "Load": 3}
  })");
  UiTextCatalogs catalogs;
  EXPECT_EQ(catalogs.text(1, UiLanguage::Spanish), "Cancelar");
  EXPECT_EQ(catalogs.text(0, UiLanguage::Spanish), "OK");
  EXPECT_EQ(catalogs.text(2, UiLanguage::Spanish), "Close");
  EXPECT_EQ(catalogs.text(4, UiLanguage::Spanish), "<none>");  // double-encoded after parsing
  // Shows that the angle brackets are not what got "<ninguno>" refused.
  EXPECT_EQ(catalogs.text(3, UiLanguage::Spanish), "<desconocido>");
  EXPECT_EQ(catalogs.text_by_key("Save", UiLanguage::Spanish), "Guardar");
  EXPECT_EQ(catalogs.text_by_key("Open", UiLanguage::Spanish), "Open");
  EXPECT_EQ(catalogs.text_by_key("Load", UiLanguage::Spanish), "Load");
}

TEST(UiTextFiles, EmptyFolderVariableIsIgnored) {
  ScopedEnv env("RYN_UI_LANG_DIR", std::string());
  const std::string program = ryn::program_directory_utf8();
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(ryn::ui_language_dir(), program + "/lang");
  // Also replaces the empty variable, so the lookups below do not read the program's own lang
  // folder.
  LanguageFolder folder;  // a folder without files: the built-in tables answer
  UiTextCatalogs catalogs;
  EXPECT_EQ(catalogs.text(1, UiLanguage::Russian), "Отмена");
  EXPECT_EQ(catalogs.text(275, UiLanguage::Russian), ryn::english_ui_texts(275));
}

TEST(UiTextFiles, EachFileIsReadOncePerProcess) {
  LanguageFolder folder;
  folder.write("zh.json", R"({"CommonCancel": "取消"})");
  // This has to be the first Chinese lookup through ryn::ui_text in the process; after an earlier
  // one this folder's file would not be read.
  EXPECT_EQ(ryn::ui_text(1, UiLanguage::SimplifiedChinese), "取消");
  folder.write("zh.json", R"({"CommonCancel": "changed"})");
  EXPECT_EQ(ryn::ui_text(1, UiLanguage::SimplifiedChinese), "取消");
  EXPECT_EQ(ryn::language_file_ui_text(UiLanguage::SimplifiedChinese, 1), "取消");
  // An id that the loaded file lacks still falls back to the built-in English.
  EXPECT_EQ(ryn::ui_text(0, UiLanguage::SimplifiedChinese), "OK");
}

TEST(UiTextFiles, ConcurrentFirstLookupsSeeTheWholeFile) {
  LanguageFolder folder;
  // Gives every id that has a key the value "fr " plus its number, so a lookup made against a
  // half-loaded file would show the built-in English instead, such as "OK" for id 0.
  std::string json = "{";
  for (int id = 0; id < 518; ++id) {
    const std::string key = ryn::ui_text_key(id);
    if (key.empty()) continue;
    // Only the opening brace is there before the first entry, so that entry gets no comma.
    if (json.size() > 1) json += ",";
    json += "\"" + key + "\": \"fr " + std::to_string(id) + "\"";
  }
  json += "}";
  folder.write("fr.json", json);
  for (int round = 0; round < 5; ++round) {
    // A new object each round, so that the eight threads race for a first load five times rather
    // than once.
    UiTextCatalogs catalogs;
    std::vector<std::thread> threads;
    // Each thread writes only its own element, and the elements are read after the joins, so no
    // lock is needed.
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&catalogs, &mismatches, t] {
        for (int id : {515, 0, 250, 511}) {
          if (catalogs.text(id, UiLanguage::French) != "fr " + std::to_string(id)) ++mismatches[t];
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
  }
}

TEST(UiLanguages, ParseAndCodes) {
  // Case and outer spaces do not matter, and "zh" is accepted with either separator, but "ru-RU"
  // is not cut down to "ru": it gives System, as the unknown "de" does.
  const std::pair<const char*, UiLanguage> cases[] = {
      {"zh-CN", UiLanguage::SimplifiedChinese},
      {"zh_CN", UiLanguage::SimplifiedChinese},
      {"Simplified Chinese", UiLanguage::SimplifiedChinese},
      {"EN", UiLanguage::English},
      {"english", UiLanguage::English},
      {"ru-RU", UiLanguage::System},
      {"ru", UiLanguage::Russian},
      {"Russian-Test", UiLanguage::Russian},
      {"fra", UiLanguage::French},
      {" Spanish ", UiLanguage::Spanish},
      {"system", UiLanguage::System},
      {"", UiLanguage::System},
      {"de", UiLanguage::System},
  };
  for (const auto& [text, language] : cases)
    EXPECT_EQ(ryn::parse_ui_language(text), language) << text;
  EXPECT_STREQ(ryn::ui_language_code(UiLanguage::SimplifiedChinese), "zh");
  // The two fallbacks differ: an unknown value has the code "system" but is sanitized to English.
  EXPECT_STREQ(ryn::ui_language_code(static_cast<UiLanguage>(7)), "system");
  EXPECT_EQ(ryn::sanitize_ui_language(static_cast<UiLanguage>(7)), UiLanguage::English);
  EXPECT_EQ(ryn::sanitize_ui_language(UiLanguage::System), UiLanguage::System);
  EXPECT_EQ(ryn::selectable_ui_languages().size(), 6u);
  EXPECT_FALSE(ryn::is_public_build());
  EXPECT_EQ(ryn::ui_language_display_name(UiLanguage::Spanish, UiLanguage::English), "Spanish");
  EXPECT_EQ(ryn::ui_language_display_name(static_cast<UiLanguage>(9), UiLanguage::English),
            "English");
}

TEST(UiLanguages, SystemLanguageFromTheLocaleVariables) {
  // Both variables rank above LANG, so a value from the caller's environment would decide every
  // case below.
  ScopedEnv lc_all("LC_ALL");
  ScopedEnv lc_messages("LC_MESSAGES");
  const std::pair<const char*, UiLanguage> cases[] = {
      {"pt_BR.UTF-8", UiLanguage::English}, {"zh_TW.UTF-8", UiLanguage::SimplifiedChinese},
      {"ru_RU.UTF-8", UiLanguage::Russian}, {"fr", UiLanguage::French},
      {"es_ES@euro", UiLanguage::Spanish},  {"C", UiLanguage::English},
      {"POSIX", UiLanguage::English},
  };
  for (const auto& [lang, language] : cases) {
    ScopedEnv env("LANG", std::string(lang));
    EXPECT_EQ(ryn::system_ui_language(), language) << lang;
    EXPECT_EQ(ryn::resolve_ui_language(UiLanguage::System), language) << lang;
  }
  ScopedEnv no_lang("LANG");
  EXPECT_EQ(ryn::system_ui_language(), UiLanguage::English);
  {
    // The variables are added so that each result can have one source: LC_MESSAGES beats LANG,
    // then LC_ALL beats both.
    ScopedEnv messages("LC_MESSAGES", std::string("fr_FR.UTF-8"));
    ScopedEnv lang("LANG", std::string("ru_RU.UTF-8"));
    EXPECT_EQ(ryn::system_ui_language(), UiLanguage::French);
    ScopedEnv all("LC_ALL", std::string("es_ES.UTF-8"));
    EXPECT_EQ(ryn::system_ui_language(), UiLanguage::Spanish);
  }
  // An explicit choice is returned as it is; only System looks at the environment.
  EXPECT_EQ(ryn::resolve_ui_language(UiLanguage::Russian), UiLanguage::Russian);
}

}  // namespace
