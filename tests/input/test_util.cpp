/*
 * A thin layer over the shared support helpers: unreadable or unwritable files become a
 * std::runtime_error naming the path, while a failing tool gives false or an empty vector.
 */
#include "input/test_util.h"

#include <fstream>
#include <stdexcept>

#include "support/file_bytes.h"
#include "support/peak_memory.h"
#include "support/run_quiet.h"

namespace qelvo_test {

// Catches only what derives from std::exception; anything else that fn throws passes on to the
// caller.
std::string error_of(const std::function<void()>& fn, const std::string& when_none) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return when_none;
}

std::vector<std::uint8_t> read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return read_all_bytes(path);
}

void write_file_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::optional<std::uint64_t> process_bytes_read() {
  return proc_file_number("/proc/self/io", "rchar:");
}

bool have_tool(const std::string& tool) { return tool_on_path(tool); }

bool run_tool(const std::vector<std::string>& argv) { return run_quiet(argv) == 0; }

std::vector<std::uint8_t> grey_tiff_samples(const std::string& tiff, const std::string& raw) {
  // The gray: prefix makes ImageMagick write bare samples without a header, so the bytes of the
  // file are the pixels.
  if (!run_tool({"convert", tiff, "-depth", "8", "gray:" + raw})) return {};
  return read_file_bytes(raw);
}

}  // namespace qelvo_test
