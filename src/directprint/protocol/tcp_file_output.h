#pragma once

// The plain TCP output: one finished printer file sent as a raw byte stream to a TCP endpoint
// (normally the spooler port of the printer controller's program), within one overall
// deadline, optionally paced, with progress and a diagnostic record at every stage.
//
// Only a file sent whole ends its connection normally (a half close once every byte is in the
// socket and the file checked unchanged). Every other end - a cancellation, a failure, and the
// process's own death, whatever kills it - resets the connection (SO_LINGER 0, set as soon as it
// is up), so that a printer's raw port can tell a cut stream from a finished job.
//
// What the printer has of a file is what it acknowledged: the bytes handed to the socket less
// those the socket still holds unacknowledged (SIOCOUTQ). A socket holds megabytes, so the bytes
// handed to it run far ahead of the printer; every count a caller shows comes from the
// acknowledged ones.

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "directprint/protocol/tcp_endpoint_connect.h"
#include "directprint/protocol/tcp_output_endpoint.h"

namespace ryn {

struct TcpOutputProgress {
  std::uint64_t bytes = 0;  // file bytes handed to the socket so far
  std::uint64_t total = 0;  // file size measured before the send
  float percent = 0.0f;     // bytes * 100 / total, at most 100; 100 when total is 0
  // Of `bytes`, those the printer acknowledged. Reported after every write, and again whenever
  // it grows while the send waits (for room in the socket, for the printer's end), and once
  // more before a send that failed or was cancelled lets its connection go.
  std::uint64_t acknowledged = 0;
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
// can take it as a finished job. It must not throw. False: the note could not be made; the
// file's last byte is then kept back and the connection reset, so that the printer never holds
// as a finished job a file nothing says was sent.
using TcpOutputCompleteCallback = std::function<bool()>;

// The one end of a send the program cannot judge: every byte of the file went out on the wire
// and the printer reset the connection before it acknowledged the last of them (as print servers
// do that reset a connection once they have read the job). The printer may hold the whole file,
// or lack its last bytes.
class TcpOutputUnconfirmedError : public std::runtime_error {
 public:
  TcpOutputUnconfirmedError(std::uint64_t acknowledged, std::uint64_t total);
  std::uint64_t acknowledged() const { return acknowledged_; }
  std::uint64_t total() const { return total_; }

 private:
  std::uint64_t acknowledged_;
  std::uint64_t total_;
};

// What a test may substitute: the clock of the deadlines (the overall one and the wait for the
// printer's answer; the connection keeps the real clock against the overall deadline, and the
// socket waits stay sliced), the clock and sleep of the pacing, and the name lookup.
struct TcpOutputEnvironment {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<std::chrono::steady_clock::time_point()> pacing_now;
  std::function<void(std::chrono::milliseconds)> pacing_sleep;
  TcpNameLookupFactory lookup;
};

// How a send ended once the printer closed, reset or kept the connection open past its wait:
// `reset` when it reset the connection, then the file's bytes the socket still held
// unacknowledged and those of them that never left it.
enum class TcpSendEnd { whole, may_hold_whole, cut };
TcpSendEnd tcp_send_end(bool reset, std::uint64_t unacknowledged, std::uint64_t never_sent);

// The overall deadline of a send in milliseconds (timeout_ms, or derived from the file size when
// it is 0), at most 24 hours.
std::uint64_t tcp_output_deadline_ms(std::uint64_t timeout_ms, std::uint64_t file_size);

// Sends the file at `path`, which must be a regular file (opened without following a link or
// blocking); throws on every failure (RipCancelledError "TCP output cancelled" when `cancel`
// returns true, TcpOutputUnconfirmedError for a reset as the last bytes went). Every callback
// may be empty.
void send_file_over_tcp(const std::string& path, const TcpOutputEndpoint& endpoint,
                        const TcpOutputProgressCallback& progress,
                        const std::function<bool()>& cancel,
                        const TcpOutputDiagnosticCallback& diagnostic,
                        const TcpOutputEnvironment& environment = {},
                        const TcpOutputCompleteCallback& complete = {});

}  // namespace ryn
