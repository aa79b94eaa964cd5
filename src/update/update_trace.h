#pragma once

// The update trace: every step of checking, downloading, verifying and installing an update is
// appended as one JSON line to "update_trace.log" in the "logs" folder of the user configuration
// folder, by qelvo_gui and qelvo_updater alike. Each record is one append-mode open and one
// write of the whole line, so lines of the two programs never interleave; the open is that of
// every file the program writes in place (open_stored_file, core/json_file_io.h: never waiting on
// a FIFO, never through a link or into another name of the file). The writer never fails its
// caller.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ryn {

using UpdateTraceFields = std::vector<std::pair<std::string, std::string>>;

// Appends {"ts", "stage", caller fields, derived action_id / correlation_id / chain_event /
// result / user_error_id} as one compact line with its keys in byte order. An empty event name
// writes nothing; a record that cannot be serialised (invalid UTF-8) is dropped.
void write_update_trace_event(std::string_view event, const UpdateTraceFields& fields);

// <user configuration folder>/logs/update_trace.log, else <current folder>/logs/update_trace.log.
// Throws only when the current folder cannot be read.
std::string update_trace_log_path();

// The fields derived from an event name (empty when none applies).
struct UpdateTraceDerivation {
  std::string action_id;
  std::string chain_event;
  std::string result;
  std::string user_error_id;
};
UpdateTraceDerivation derive_update_trace_fields(std::string_view event);

}  // namespace ryn
