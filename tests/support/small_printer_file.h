#pragma once

// A whole printer file as the program's own writer makes one (rip/pipeline/hoson_writer.h): a
// sheet of width x height device pixels for the default device, every drop code `code`, written
// beside the target and renamed into place after its read-back. For the tests of what a start
// takes as a written printer file. Header only: each test program is linked on its own.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "rip/pipeline/hoson_writer.h"
#include "rip/pipeline/printer_file_readback.h"
#include "settings/job_settings.h"

namespace qelvo_test {

inline void write_small_printer_file(const std::string& path, std::uint32_t width = 8,
                                     std::uint32_t height = 2, std::uint8_t code = 1) {
  ryn::HosonWriter writer;
  writer.configure(ryn::JobSettings{});
  const std::vector<std::uint8_t> pixels(std::size_t{width} * height, code);
  const std::vector<ryn::DropMapView> maps(5, ryn::DropMapView{width, height, pixels});
  writer.write_dropmaps(std::span<const ryn::DropMapView>(maps), path);
}

// The bytes of a whole printer file of the default device of width x height pixels whose body is
// `seed`'s own pattern rather than a RIP's drops: sheets of a few megabytes that a test tells
// apart by their bytes and that a start still takes for printer files (it checks the header and
// the size the header gives). `scratch` is a path the writer may use for a moment.
inline std::string patterned_printer_file(const std::string& scratch, std::uint32_t width, std::uint32_t height,
                                          unsigned seed) {
  write_small_printer_file(scratch, width, height, 0);
  const std::size_t header = ryn::verify_printer_file_header(scratch).header_bytes;
  std::string bytes;
  {
    std::ifstream in(scratch, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::remove(scratch.c_str());
  for (std::size_t i = header; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>((i * 131 + seed * 7919 + i / 4099) >> 2);
  }
  return bytes;
}

}  // namespace qelvo_test
