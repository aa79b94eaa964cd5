#pragma once

// What a test and the child program it runs use to speak through the file system: a variable the
// parent sets for the child, and marker files that are whole or not there.

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qelvo_test {

// The variable's value, or empty where it is not set.
inline std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Whole or not there: the other side may look at any moment.
inline void write_marker(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path part = path.string() + ".part";
  std::ofstream(part) << text;
  std::filesystem::rename(part, path);
}

// Starts `exe` with `argv` and `envp` (each ending in a null), its output and errors both written
// to `log`. The child's process id, or -1 where it could not be started.
inline pid_t spawn_logged(const std::filesystem::path& exe, std::vector<char*>& argv,
                          std::vector<char*>& envp, const std::filesystem::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? child : -1;
}

// The same from the arguments and the environment as strings.
inline pid_t spawn_logged(const std::filesystem::path& exe, std::vector<std::string> args,
                          std::vector<std::string> env, const std::filesystem::path& log) {
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  return spawn_logged(exe, argv, envp, log);
}

}  // namespace qelvo_test
