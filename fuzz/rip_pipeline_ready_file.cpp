// Printer files reach Direct Print from disk, where anything may have replaced them: the header
// check and the ready-file reader must refuse any bytes cleanly and never read past the file.
#include "rip/pipeline/printer_file_readback.h"
#include "stored_file_fuzz.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = (qelvo_fuzz::scratch_folder("ready") / "ready.prt").string();
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  const ryn::PrintFileInfo info = ryn::verify_printer_file_header(path);
  (void)info;

  // The rules a Direct Print profile gives: its reader, header size, the signatures of other
  // readers, bit depth and slot range, and a size cap that keeps each run small.
  ryn::direct_print::ReadyFileRules rules;
  rules.reader = "printexp-default-01hs-v1";
  rules.header_bytes = 48;
  rules.recognized_nondefault_dwords = {0x58485942u};  // "BYHX"
  rules.required_bit_depth = 2;
  rules.minimum_slots = 4;
  rules.maximum_slots = 12;
  rules.max_file_bytes = 1u << 20;
  auto result = ryn::direct_print::validate_direct_print_ready_file(path, rules);
  if (result.file) {
    const auto& header = result.file->header;
    std::vector<std::uint8_t> row;
    const std::uint32_t picks[] = {0, 1, header.height / 2, header.height - 1, header.height};
    for (std::uint32_t slot = 0; slot <= header.slots && slot < 13; ++slot) {
      for (const std::uint32_t r : picks) {
        std::string error;
        ryn::direct_print::read_direct_print_rows(*result.file, slot, r, row, &error);
      }
    }
  }
  return 0;
}
