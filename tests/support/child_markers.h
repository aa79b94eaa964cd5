#pragma once

// What a test and the child program it runs use to speak through the file system: a variable the
// parent sets for the child, and marker files that are whole or not there.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace qelvo_test
