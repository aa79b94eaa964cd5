#pragma once

// Helpers of the input tests: a private temporary folder, files, and running the fixture tools.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qelvo_test {

// The message of the exception `fn` throws, or `when_none` when it returns normally.
std::string error_of(const std::function<void()>& fn, const std::string& when_none = "<no exception>");

std::vector<std::uint8_t> read_file_bytes(const std::string& path);
void write_file_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// How many bytes this process has read from files so far (rchar of /proc/self/io); nullopt
// where the system does not say.
std::optional<std::uint64_t> process_bytes_read();

// True when `tool` is found on PATH.
bool have_tool(const std::string& tool);
// Runs argv (no shell) in the fixed tool environment of support/run_quiet.h, output discarded;
// true on exit status 0.
bool run_tool(const std::vector<std::string>& argv);
// The samples of a grey TIFF (one byte a pixel, such as a plate of Ghostscript's tiffsep), read
// by ImageMagick through the file raw; empty when it cannot.
std::vector<std::uint8_t> grey_tiff_samples(const std::string& tiff, const std::string& raw);

}  // namespace qelvo_test
