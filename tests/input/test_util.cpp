#include "input/test_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/run_quiet.h"

namespace qelvo_test {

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
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::uint64_t write_file_with_holes(const std::string& path, const std::vector<FilePiece>& pieces) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  std::uint64_t at = 0;
  bool ok = true;
  for (const FilePiece& piece : pieces) {
    if (piece.bytes.empty()) {
      at += piece.hole;
      continue;
    }
    ok = ok && ::pwrite(fd, piece.bytes.data(), piece.bytes.size(), static_cast<off_t>(at)) ==
                   static_cast<ssize_t>(piece.bytes.size());
    at += piece.bytes.size();
  }
  // A hole at the end still counts to the size.
  ok = ::ftruncate(fd, static_cast<off_t>(at)) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok) throw std::runtime_error("cannot write " + path);
  return at;
}

std::optional<std::uint64_t> process_bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string line;
  while (std::getline(io, line)) {
    if (line.rfind("rchar:", 0) != 0) continue;
    const std::size_t first = line.find_first_of("0123456789");
    std::uint64_t bytes = 0;
    if (first == std::string::npos ||
        std::from_chars(line.data() + first, line.data() + line.size(), bytes).ec != std::errc()) {
      return std::nullopt;
    }
    return bytes;
  }
  return std::nullopt;
}

bool have_tool(const std::string& tool) { return tool_on_path(tool); }

bool run_tool(const std::vector<std::string>& argv) { return run_quiet(argv) == 0; }

}  // namespace qelvo_test
