// Drives the ZIP catalog from memory (end records, zip64, the central-directory walk, local
// headers, names and collisions), then reads every listed entry's data through inflate.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "input/zip/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ryn::ZipCatalog catalog;
  std::string error;
  if (!ryn::read_central_directory_memory(data, size, catalog, error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  std::uint64_t total = 0;
  for (const ryn::ZipEntryRecord& entry : catalog.entries) {
    if (entry.is_directory || entry.uncompressed_size < 0) __builtin_trap();
    total += static_cast<std::uint64_t>(entry.uncompressed_size);
  }
  if (total != catalog.total_uncompressed) __builtin_trap();

  ryn::ZipReader reader;
  if (!ryn::open_zip_reader_memory(data, size, reader, error)) __builtin_trap();
  std::vector<std::uint8_t> buffer(65536);
  std::int32_t r = reader.archive->goto_first_entry();
  for (std::uint64_t i = 0; i < catalog.entry_count && r == 0; ++i) {
    if (reader.archive->entry_open() == 0) {
      // Bound the work per input: at most 4 MiB of output per entry.
      std::uint64_t produced = 0;
      std::int32_t n = 0;
      while (produced < (4u << 20) &&
             (n = reader.archive->entry_read(buffer.data(),
                                             static_cast<std::int32_t>(buffer.size()))) > 0) {
        produced += static_cast<std::uint64_t>(n);
      }
      reader.archive->entry_close();
    }
    r = reader.archive->goto_next_entry();
  }
  return 0;
}
