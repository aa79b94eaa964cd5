// The printer controller's receive log ("Log/rp.log") as the check after a plain TCP send reads
// it: any bytes give a list of receives, each with a name, and numbers only where it says so.
#include <cstddef>
#include <cstdint>
#include <string>

#include "directprint/protocol/printer_receive_verification.h"
#include "stored_file_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path folder = qelvo_fuzz::scratch_folder("rplog");
  const std::string path = (folder / "rp.log").string();
  if (!qelvo_fuzz::write_input(path, data, size)) return 0;
  const auto entries = ryn::parse_receive_log(path);
  if (entries.size() > size) __builtin_trap();  // a receive takes at least a byte of the log
  for (const ryn::ReceiveLogEntry& entry : entries) {
    if ((!entry.has_total && entry.total != 0) || (!entry.has_saved && entry.saved != 0)) __builtin_trap();
  }
  return 0;
}
