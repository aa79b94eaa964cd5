// The updater's extraction of a downloaded package: the input is the archive. Whatever it holds,
// only regular files and folders appear, all inside the destination, and a refused archive leaves
// nothing behind (no destination, no staging folder).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/logger.h"
#include "stored_file_fuzz.h"
#include "updater/package_stage.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path folder = [] {
    ryn::Logger::instance().min_level = ryn::LogLevel::ERROR;
    return qelvo_fuzz::scratch_folder("updzip");
  }();
  const fs::path archive = folder / "package.zip";
  const fs::path destination = folder / "payload";
  if (!qelvo_fuzz::write_input(archive, data, size)) return 0;
  std::string error;
  const bool ok = ryn::updater::extract_zip_to_directory(archive.string(), destination.string(), error);
  std::error_code ec;
  if (ok) {
    const std::string prefix = fs::weakly_canonical(destination, ec).string() + "/";
    for (fs::recursive_directory_iterator it(destination, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::file_status status = it->symlink_status(ec);
      if (ec || (status.type() != fs::file_type::regular && status.type() != fs::file_type::directory))
        __builtin_trap();
      if (fs::weakly_canonical(it->path(), ec).string().rfind(prefix, 0) != 0) __builtin_trap();
    }
  } else if (error.empty()) {
    __builtin_trap();
  }
  // Beside the archive: the destination when it succeeded, and nothing else.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path() != archive && !(ok && entry.path() == destination)) __builtin_trap();
  }
  qelvo_fuzz::empty_folder(folder);
  return 0;
}
