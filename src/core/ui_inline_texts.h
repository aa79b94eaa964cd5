#pragma once

// Texts the dialogs write in English where they show them (labels, tool tips, messages). The
// English text is the key, as in a language file's "InlineUiText"; the built-in Russian of each
// such text is kept here in the catalogue, beside the numbered texts of ui_text_tables.h.

#include <string>
#include <string_view>

#include "core/ui_language.h"

namespace ryn {

class UiTextCatalogs;

// The built-in Russian of an inline English text; nullptr when it has none.
const char* russian_inline_ui_text_or_null(std::string_view english_text);

// An inline English text in a language: a language file's "InlineUiText" translation (for a
// language other than English, the English file's next) when it differs from the English text,
// else for Russian the built-in Russian, else the English text itself.
std::string ui_inline_text(const std::string& english_text, UiLanguage language);
// The same over given catalogues (the process's in the form above).
std::string ui_inline_text(const std::string& english_text, UiLanguage language,
                           UiTextCatalogs& catalogs);

}  // namespace ryn
