// ZIP archives through the import road: the input is the archive, extracted into a private
// managed-import root as the import session does; every extracted file must lie inside the
// ready folder, and the first few are loaded like any imported image. The root is removed
// after every input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "input/decode/image_loader.h"
#include "input/import/import_cache.h"
#include "input/sources/raster_source.h"
#include "stored_file_fuzz.h"

namespace {

// Emptied after each input.
std::string scratch_base() { return (qelvo_fuzz::scratch_folder("zip") / "run").string(); }

bool write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

void load_bounded(const std::string& path) {
  try {
    const auto source = ryn::open_raster_source({path, 0});
    const auto& m = source->metadata();
    if (static_cast<std::uint64_t>(m.width) * m.height > 1000000) return;
    (void)ryn::load_image({path, 0});
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string base = scratch_base();
  const std::string root = base + "/cache";
  const std::string archive = base + "/in.zip";
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (!ec && write_file(archive, data, size)) {
    const ryn::ZipExtractResult result =
        ryn::extract_zip_to_managed_cache_in(root, archive, "fuzz");
    if (result.ok) {
      const std::string prefix = result.directory + "/";
      int loaded = 0;
      for (const std::string& file : result.files) {
        if (file.compare(0, prefix.size(), prefix) != 0) __builtin_trap();
        if (loaded++ < 3) load_bounded(file);
      }
    } else if (result.error.empty()) {
      __builtin_trap();
    }
  }
  std::filesystem::remove_all(base, ec);
  return 0;
}
