#pragma once

// A whole printer file as the program's own writer makes one (rip/pipeline/hoson_writer.h): a
// sheet of width x height device pixels for the default device, every drop code `code`, written
// beside the target and renamed into place after its read-back. For the tests of what a start
// takes as a written printer file. Header only: each test program is linked on its own.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "rip/pipeline/hoson_writer.h"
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

}  // namespace qelvo_test
