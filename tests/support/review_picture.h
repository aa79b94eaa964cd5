#pragma once

// Where a test saves a picture for a person to look at (a grab of a panel, a menu, a canvas):
// into $QELVO_REVIEW_DIR when it is set, else into a folder of the test program's own that goes
// when the program ends (support/program_scratch.h), so that the picture is still made and saved
// and no other run (another user's, another clone's) has a file of that name in the way.
// Shared by the test programs of every library (header only).

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/program_scratch.h"

namespace qelvo_test {

inline std::string review_png_path(const std::string& name) {
  const char* dir = std::getenv("QELVO_REVIEW_DIR");
  if (dir != nullptr && *dir != '\0') return (std::filesystem::path(dir) / name).string();
  static const ProgramScratch folder("qelvo_review");
  return (std::filesystem::path(folder.path()) / name).string();
}

}  // namespace qelvo_test
