#pragma once

// The plain TCP output: one finished printer file sent as a raw byte stream to a TCP endpoint
// (normally the spooler port of the printer controller's program), within one overall
// deadline, optionally paced, with progress and a diagnostic record at every stage.
//
// Only a file sent whole ends its connection normally (a half close once every byte is in the
// socket and the file checked unchanged). Every other end - a cancellation, a failure, and the
// process's own death, whatever kills it - resets the connection (SO_LINGER 0, set as soon as it
// is up), so that a printer's raw port can tell a cut stream from a finished job.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "directprint/protocol/tcp_endpoint_connect.h"
#include "directprint/protocol/tcp_output_endpoint.h"

namespace ryn {

struct TcpOutputProgress {
  std::uint64_t bytes = 0;  // file bytes handed to the socket so far
  std::uint64_t total = 0;  // file size measured before the send
  float percent = 0.0f;     // bytes * 100 / total, at most 100; 100 when total is 0
};

struct TcpOutputDiagnostic {
  std::string stage;
  std::string detail;
  std::uint64_t bytes = 0;
  std::uint64_t socket_bytes = 0;
  std::uint64_t total = 0;
  std::uint64_t size_before = 0;
  std::uint64_t size_after = 0;
  std::uint64_t chunks = 0;
  std::uint64_t writes = 0;
  std::int32_t socket_error = 0;  // errno of the stage, else 0
  std::int64_t write_before = 0;  // last-write time in nanoseconds; 0 when unreadable
  std::int64_t write_after = 0;
};

using TcpOutputProgressCallback = std::function<void(const TcpOutputProgress&)>;
using TcpOutputDiagnosticCallback = std::function<void(const TcpOutputDiagnostic&)>;
// Called once every byte of the file is in the socket and the file is as it was, just before the
// connection's normal end: the caller's last chance to note the file as sent before the printer
// can take it as a finished job. It must not throw.
using TcpOutputCompleteCallback = std::function<void()>;

// What a test may substitute: the clock of the deadlines (the overall one and the wait for the
// printer's answer; the connection keeps the real clock against the overall deadline, and the
// socket waits stay sliced), the clock and sleep of the pacing, and the name lookup.
struct TcpOutputEnvironment {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<std::chrono::steady_clock::time_point()> pacing_now;
  std::function<void(std::chrono::milliseconds)> pacing_sleep;
  TcpNameLookupFactory lookup;
};

// The overall deadline of a send in milliseconds (timeout_ms, or derived from the file size when
// it is 0), at most 24 hours.
std::uint64_t tcp_output_deadline_ms(std::uint64_t timeout_ms, std::uint64_t file_size);

// Sends the file at `path`; throws on every failure (RipCancelledError "TCP output cancelled"
// when `cancel` returns true). Every callback may be empty.
void send_file_over_tcp(const std::string& path, const TcpOutputEndpoint& endpoint,
                        const TcpOutputProgressCallback& progress,
                        const std::function<bool()>& cancel,
                        const TcpOutputDiagnosticCallback& diagnostic,
                        const TcpOutputEnvironment& environment = {},
                        const TcpOutputCompleteCallback& complete = {});

}  // namespace ryn
