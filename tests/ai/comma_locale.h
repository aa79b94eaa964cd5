#pragma once

// Switches the process to a decimal-comma locale for a test: an installed one, else de_DE.UTF-8
// compiled by localedef into a private folder read through LOCPATH. localedef runs with an
// explicit environment, never the caller's.

#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include "support/temp_dir.h"

namespace qelvo_test {

inline int run_with_clean_env(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char lc_all[] = "LC_ALL=C.UTF-8";
  char* envp[] = {path, lc_all, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when LC_ALL now has "," as its decimal point; restore with std::setlocale(LC_ALL, "C").
inline bool use_comma_locale(const TempDir& dir) {
  for (const char* name : {"de_DE.UTF-8", "ru_RU.UTF-8", "fr_FR.UTF-8"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) return true;
  }
  if (!std::filesystem::exists("/usr/share/i18n/locales/de_DE")) return false;
  const std::string target = dir.file("de_DE.UTF-8");
  for (const char* localedef : {"/usr/bin/localedef", "/usr/sbin/localedef"}) {
    if (!std::filesystem::exists(localedef)) continue;
    run_with_clean_env({localedef, "-i", "de_DE", "-f", "UTF-8", target});
    break;  // localedef may warn and still write the locale
  }
  if (!std::filesystem::exists(target + "/LC_NUMERIC")) return false;
  ::setenv("LOCPATH", dir.path().c_str(), 1);
  const bool ok = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  ::unsetenv("LOCPATH");
  return ok;
}

}  // namespace qelvo_test
