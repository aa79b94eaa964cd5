#pragma once

// The runtime performance telemetry log: "runtime_perf_telemetry.log" in the configuration
// folder, one line per event, appended and never rewritten, by the runtime and the window alike.
// Any thread may write: the file is opened for appending as every file the program writes in
// place is (open_stored_file, core/json_file_io.h: never waiting on a FIFO, never through a link
// or into another name of the file) and each line leaves in one write(2), so lines of concurrent
// writers never mix. A failed write is silent; what the open set aside is said once in the log.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ryn::gui::runtime {

// config_file_path(product folder, "runtime_perf_telemetry.log"); when that cannot be resolved,
// the same name beside settings.json.
std::filesystem::path runtime_perf_telemetry_log_path();

// Appends "ts_ms=" + milliseconds since 1970 + " source=runtime " + text + "\n".
void write_runtime_perf_telemetry(const std::string& text);
// The same for each text, in order, with one time stamp, in one opening of the file and one
// write(2): a thousand lines cost about what one does. `source` names the writer ("qt" for the
// window's lines).
void write_runtime_perf_telemetry_lines(const std::vector<std::string>& texts, std::string_view source = "runtime");

}  // namespace ryn::gui::runtime
