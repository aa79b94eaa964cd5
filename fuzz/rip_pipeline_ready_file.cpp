// Printer files reach Direct Print from disk, where anything may have replaced them: the header
// check and the ready-file reader must refuse any bytes cleanly and never read past the file.
#include "rip/pipeline/printer_file_readback.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/qelvo_fuzz_ready_" + std::to_string(getpid()) + ".prt";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  const ryn::PrintFileInfo info = ryn::verify_printer_file_header(path);
  (void)info;

  ryn::direct_print::ReadyFileRules rules;
  rules.recognized_nondefault_dwords = {0x58485942u};  // "BYHX"
  rules.max_file_bytes = 1u << 20;
  auto result = ryn::direct_print::validate_direct_print_ready_file(path, rules);
  if (result.file) {
    const auto& header = result.file->header;
    std::vector<std::uint8_t> row(header.stride);
    const std::uint32_t rows = header.height < 4 ? header.height : 4;
    for (std::uint32_t slot = 0; slot < header.slots && slot < 4; ++slot) {
      for (std::uint32_t r = 0; r < rows; ++r) {
        std::string error;
        ryn::direct_print::read_direct_print_rows(*result.file, slot, r, row, &error);
      }
    }
  }
  return 0;
}
