#pragma once

// Puts the process into a locale whose decimal separator is a comma, for tests that show a
// parser or formatter ignores the process locale. Uses an installed locale, else compiles de_DE
// with localedef (Debian's locales package, which scripts/install-deps installs) into the tool
// scratch folder, so the test does not depend on which locales the machine happens to have.
// Restores the category's previous locale when it goes out of scope.

#include <clocale>
#include <filesystem>
#include <string>

#include "support/run_quiet.h"

namespace qelvo_test {

class CommaLocale {
 public:
  explicit CommaLocale(int category = LC_ALL) : category_(category) {
    const char* old = std::setlocale(category, nullptr);
    previous_ = old != nullptr ? old : "C";
    for (const char* name : {"de_DE.UTF-8", "ru_RU.UTF-8", "fr_FR.UTF-8", "de_DE", "ru_RU"}) {
      if (std::setlocale(category, name) != nullptr) {
        active_ = true;
        return;
      }
    }
    active_ = use_compiled_locale();
  }
  ~CommaLocale() { std::setlocale(category_, previous_.c_str()); }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  // True when the process now runs under a comma-decimal locale.
  bool active() const { return active_; }
  // When not active: what was missing, for the test's failure message.
  const std::string& missing() const { return missing_; }

 private:
  bool use_compiled_locale() {
    if (!std::filesystem::exists(kSource)) {
      missing_ = std::string("no comma-decimal locale is installed and the locale source ") + kSource +
                 " is missing (Debian package locales; run scripts/install-deps)";
      return false;
    }
    const std::string folder = tool_scratch_dir() + "/locales";
    const std::string target = folder + "/de_DE.UTF-8";
    if (!std::filesystem::exists(target + "/LC_NUMERIC")) {
      std::filesystem::create_directories(folder);
      // localedef exits 1 for warnings while still writing the locale.
      run_quiet({"localedef", "-i", "de_DE", "-f", "UTF-8", target});
      if (!std::filesystem::exists(target + "/LC_NUMERIC")) {
        missing_ = "localedef did not compile de_DE.UTF-8 into " + target + " (Debian package locales)";
        return false;
      }
    }
    const char* old_locpath = ::getenv("LOCPATH");
    const std::string saved = old_locpath != nullptr ? old_locpath : "";
    ::setenv("LOCPATH", folder.c_str(), 1);
    const bool ok = std::setlocale(category_, "de_DE.UTF-8") != nullptr;
    if (old_locpath != nullptr) {
      ::setenv("LOCPATH", saved.c_str(), 1);
    } else {
      ::unsetenv("LOCPATH");
    }
    if (!ok) missing_ = "the locale compiled into " + target + " could not be set";
    return ok;
  }

  static constexpr const char* kSource = "/usr/share/i18n/locales/de_DE";
  int category_;
  std::string previous_;
  bool active_ = false;
  std::string missing_;
};

}  // namespace qelvo_test
