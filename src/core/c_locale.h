#pragma once

// Number parsing and system error texts must not follow the process locale: Qt sets it from the
// user's language, after which strtod would read "0.85" as 0 and strerror would answer in that
// language. These use the classic "C" locale instead.

#include <locale.h>

namespace ryn {

// The "C" locale, created once and never freed; (locale_t)0 when it cannot be created.
locale_t c_locale();

// strtod / strtof in the "C" locale, with the same `end` and errno contract.
double c_locale_strtod(const char* text, char** end);
float c_locale_strtof(const char* text, char** end);

}  // namespace ryn
