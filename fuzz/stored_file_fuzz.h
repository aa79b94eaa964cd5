#pragma once

// For the targets over the program's stored files (and any target that writes its input to a
// file): a private scratch folder per process (under $TMPDIR, else /tmp, with a random part in its
// name, so that no other run holds it), the input written into it under the file's own name, and
// everything in it removed after each input (a restore that cannot read a file keeps a copy beside
// it). The folder goes when the run ends normally; a crash leaves it for a look.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/program_scratch.h"

namespace qelvo_fuzz {

// Each target asks once, at its first input.
inline std::filesystem::path scratch_folder(const char* target) {
  static const qelvo_test::ProgramScratch folder("qelvo_fuzz_" + std::string(target));
  return folder.path();
}

inline bool write_input(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

// Removes what the folder holds, the folder itself stays.
inline void empty_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

}  // namespace qelvo_fuzz
