/*
 * Creates the "C" locale handle on first use, in a thread-safe static, and hands it to strtod_l
 * and strtof_l.
 */
#include "core/c_locale.h"

#include <stdlib.h>

namespace ryn {

locale_t c_locale() {
  static const locale_t handle = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return handle;
}

double c_locale_strtod(const char* text, char** end) { return ::strtod_l(text, end, c_locale()); }

float c_locale_strtof(const char* text, char** end) { return ::strtof_l(text, end, c_locale()); }

}  // namespace ryn
