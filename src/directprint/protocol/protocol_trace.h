#pragma once

// The record of one retained Direct Print connection: a folder per connection with the bytes that
// crossed the wire (wire.bin) and one JSON line per event (events.jsonl). Lossless mode writes and
// flushes everything as it happens; compact mode keeps a bounded rolling window in memory, folds
// raster frames into one summary, and writes the window only on flush or close. The window also
// gives the compact failure context attached to failed runs.
//
// No lock: the owner calls it from one thread at a time.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ryn::direct_print {

enum class DirectPrintProtocolTraceMode : std::int32_t {
  Lossless = 0,
  CompactFailureContext = 1,
};

using TraceStringFields = std::map<std::string, std::string>;
using TraceIntegerFields = std::map<std::string, std::int64_t>;

// Clocks of the trace; tests inject fixed ones so that lines compare byte for byte.
struct DirectPrintTraceClocks {
  std::function<std::int64_t()> wall_ms;        // milliseconds since 1970-01-01 UTC
  std::function<std::uint64_t()> monotonic_ns;  // only differences matter
};

// The system clocks.
DirectPrintTraceClocks system_trace_clocks();

struct TxFrameRecord {
  std::uint64_t wire_offset = 0;
  std::uint64_t wire_size = 0;
  std::uint64_t ordinal = 0;
  bool persisted = false;
  std::vector<std::uint8_t> prefix;  // compact: at most 64 bytes
};

// The rolling window of compact mode (defined with the trace's code).
struct CompactTraceState;

class DirectPrintProtocolTrace {
 public:
  explicit DirectPrintProtocolTrace(DirectPrintProtocolTraceMode mode,
                                    DirectPrintTraceClocks clocks = system_trace_clocks());
  ~DirectPrintProtocolTrace();
  DirectPrintProtocolTrace(const DirectPrintProtocolTrace&) = delete;
  DirectPrintProtocolTrace& operator=(const DirectPrintProtocolTrace&) = delete;

  // An empty root means the folder "direct_print_protocol" of the log home of "QELVO".
  bool open(const std::string& profile_id, const std::string& remote_host,
            std::uint16_t remote_port, const std::string& local_bind_address,
            const std::filesystem::path& root, std::string* error);
  bool record_event(const std::string& event, const std::string& detail,
                    const TraceStringFields& strings, const TraceIntegerFields& integers,
                    std::string* error);
  // direction_rx false: a frame sent (TX); true: a receive (RX).
  bool record_wire(bool direction_rx, std::span<const std::uint8_t> bytes,
                   const std::string& action, std::optional<std::uint32_t> outer_sequence,
                   std::optional<std::uint8_t> outer_type, std::optional<std::uint32_t> inner_id,
                   const TraceStringFields& strings, const TraceIntegerFields& integers,
                   std::string* error);
  // An exact replay of the last TX frame recorded under that outer sequence; no bytes.
  bool record_replay(std::uint32_t outer_sequence, const TraceStringFields& strings,
                     const TraceIntegerFields& integers, std::string* error);
  bool flush(std::string* error);
  // True only when nothing failed since open. A closed trace answers with the same verdict again.
  bool close(const std::string& result, const std::string& detail, std::string* error);
  bool is_open() const { return open_ && !closed_; }
  std::string directory_utf8() const { return directory_.string(); }
  // The first failure text since the last open; empty when none.
  const std::string& recorded_failure() const { return last_error_; }

  // The compact failure context document (at most 32768 bytes); empty in lossless mode or when it
  // cannot be made small enough. Reads the window only.
  std::string build_compact_failure_context() const;

 private:
  struct Line;  // one event object being built
  bool fail(std::string* error, const std::string& text);
  Line begin_line(const std::string& event);
  void add_fields(Line& line, const TraceStringFields& strings,
                  const TraceIntegerFields& integers) const;
  bool write_lossless_line(const Line& line, std::string* error);
  bool append_to_window(const Line& line, std::vector<std::uint8_t> bytes, std::string* error);
  bool update_raster_summary(const Line& line, std::string* error);
  bool compact_snapshot(std::string* error);

  DirectPrintProtocolTraceMode mode_;
  DirectPrintTraceClocks clocks_;
  std::unique_ptr<CompactTraceState> compact_;
  std::filesystem::path directory_;
  std::ofstream events_;
  std::ofstream wire_;
  std::string profile_id_;
  std::string remote_host_;
  std::uint16_t remote_port_ = 0;
  std::string local_bind_address_;
  std::uint64_t next_ordinal_ = 0;
  std::uint64_t wire_offset_ = 0;
  std::map<std::uint32_t, TxFrameRecord> replay_index_;
  std::string last_error_;
  bool open_ = false;
  bool closed_ = false;
};

}  // namespace ryn::direct_print
