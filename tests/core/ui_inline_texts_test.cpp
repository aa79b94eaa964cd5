#include "core/ui_inline_texts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/ui_text.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using qelvo_test::ScopedEnv;
using qelvo_test::TempDir;
using ryn::UiLanguage;
using ryn::UiTextCatalogs;

// A language folder of its own, named by RYN_UI_LANG_DIR for the test's scope.
struct LanguageFolder {
  TempDir dir{"ui_inline_lang"};
  ScopedEnv env{"RYN_UI_LANG_DIR", dir.path().string()};
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir.file(name), std::ios::binary) << text;
  }
};

const std::string kTitle = "Hot Folder Settings";  // a dialog title with a built-in Russian

// Without language files: the built-in Russian for Russian, the English text for every other
// language, and any text without a built-in Russian stays English.
TEST(UiInlineTexts, BuiltInRussianOnlyForRussian) {
  LanguageFolder folder;
  UiTextCatalogs catalogs;
  EXPECT_EQ(ryn::ui_inline_text(kTitle, UiLanguage::Russian, catalogs), "Настройки Hot Folder");
  for (UiLanguage language : {UiLanguage::English, UiLanguage::French, UiLanguage::Spanish,
                              UiLanguage::SimplifiedChinese, static_cast<UiLanguage>(42)}) {
    EXPECT_EQ(ryn::ui_inline_text(kTitle, language, catalogs), kTitle);
  }
  EXPECT_EQ(ryn::ui_inline_text("No such dialog text", UiLanguage::Russian, catalogs),
            "No such dialog text");
  EXPECT_EQ(ryn::ui_inline_text("", UiLanguage::Russian, catalogs), "");
  EXPECT_EQ(ryn::russian_inline_ui_text_or_null("No such dialog text"), nullptr);
  {
    ScopedEnv locale("LC_ALL", "ru_RU.UTF-8");  // System follows the desktop's language
    UiTextCatalogs system;
    EXPECT_EQ(ryn::ui_inline_text(kTitle, UiLanguage::System, system), "Настройки Hot Folder");
  }
}

// A language file's "InlineUiText" wins over the built-in Russian; for another language the
// English file's translation comes next; a translation equal to the English text counts as none.
TEST(UiInlineTexts, LanguageFilesComeFirst) {
  LanguageFolder folder;
  folder.write("ru.json", R"({"InlineUiText": {"Hot Folder Settings": "Горячая папка"}})");
  folder.write("en.json", R"({"InlineUiText": {"Hot Folder Settings": "Hot folder"}})");
  UiTextCatalogs catalogs;
  EXPECT_EQ(ryn::ui_inline_text(kTitle, UiLanguage::Russian, catalogs), "Горячая папка");
  EXPECT_EQ(ryn::ui_inline_text(kTitle, UiLanguage::French, catalogs), "Hot folder");
  EXPECT_EQ(ryn::ui_inline_text(kTitle, UiLanguage::English, catalogs), "Hot folder");

  LanguageFolder same;
  same.write("ru.json", R"({"InlineUiText": {"Folder:": "Folder:"}})");
  UiTextCatalogs same_catalogs;
  EXPECT_EQ(ryn::ui_inline_text("Folder:", UiLanguage::Russian, same_catalogs), "Папка:");
}

}  // namespace
