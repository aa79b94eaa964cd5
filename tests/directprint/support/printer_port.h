#pragma once

// A printer's raw port on 127.0.0.1 (an ephemeral port) for the tests of the TCP/IP sends: one
// loop on its own thread takes the connections one after the other and keeps what each stream
// brought and how it ended - normally (the sender's half close), by a reset, or cut by the port
// itself. It can read slowly (a rate, or not at all past a number of bytes), end the next stream
// itself after a number of bytes (a normal close or a reset), and refuse connections for a spell.
// A callback sees every read as it happens (a test's kill aimed at a byte of a stream).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace qelvo_test {

struct PortStream {
  enum class End {
    open,    // still coming
    normal,  // the sender's half close after its last byte
    reset,   // the sender reset the connection
    cut,     // the port ended it itself (see PrinterPort::end_next_after)
  };
  std::string bytes;  // what arrived (empty when the port does not keep bytes)
  std::uint64_t count = 0;
  End end = End::open;
  std::uint64_t hash = 0;  // FNV-1a of every byte that arrived, kept or not
  std::chrono::steady_clock::time_point ended{};
};

// For test messages: "open", "normal", "reset", "cut".
const char* port_stream_end_name(PortStream::End end);
inline void PrintTo(PortStream::End end, std::ostream* out) { *out << port_stream_end_name(end); }

class PrinterPort {
 public:
  // keep_bytes false: only counted (long streams of a benchmark). The port's receive buffer is
  // small, as a printer's is, so that a sender it does not read from waits with little of its
  // file in flight.
  explicit PrinterPort(bool keep_bytes = true);
  ~PrinterPort();
  PrinterPort(const PrinterPort&) = delete;
  PrinterPort& operator=(const PrinterPort&) = delete;

  std::uint16_t port() const { return port_; }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

  // At most this many bytes a second from now on (0: as fast as they come).
  void set_read_rate(std::uint64_t bytes_per_second);
  // Reads of the stream being read stop once it has this many bytes (0: no such stop); the
  // sender's socket fills and it waits. Lifted with hold_at(0). With `stream`, only the stream of
  // that index (from 0) is held.
  void hold_at(std::uint64_t bytes, std::size_t stream = kEveryStream);
  static constexpr std::size_t kEveryStream = static_cast<std::size_t>(-1);
  // The next stream that reaches `bytes` (or the stream being read, when it has not yet) is
  // ended by the port: a normal close, or a reset.
  void end_next_after(std::uint64_t bytes, bool reset);
  // Every stream from now on is ended so by the port once it has `bytes` (0: no longer), as a
  // print server that reads a job's size from its header and ends the connection once it has
  // read the job. It reads the job's last byte only once the sender's half close has come (or
  // after a second), as such a server takes a job whose stream has ended: the kernel then holds
  // back its acknowledgement of the last bytes (a peer that has closed its side is answered with
  // a delay), so that a reset leaves them unacknowledged at the sender.
  void end_each_after(std::uint64_t bytes, bool reset);
  // While refusing, connection attempts are refused (nothing listens); a stream being read goes
  // on. Listening again returns once the port listens.
  void set_refusing(bool refusing);
  // Called on the port's thread after every read: the stream's index and its bytes so far.
  void on_read(std::function<void(std::size_t stream, std::uint64_t count)> callback);

  std::vector<PortStream> streams() const;
  // Streams that ended with the sender's half close and hold exactly `bytes`.
  std::size_t whole_copies_of(const std::string& bytes) const;
  // The FNV-1a hash PortStream::hash holds for these bytes.
  static std::uint64_t hash_of(const std::string& bytes);

 private:
  void serve();
  void serve_stream(int fd, std::size_t index);
  bool wait_wake(int fd, int timeout_ms);
  void wait_for_half_close(int fd);
  void wake();

  bool keep_bytes_;
  int listener_ = -1;
  int wake_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> refusing_{false};
  std::atomic<bool> listening_{true};
  std::atomic<std::uint64_t> rate_{0};
  std::atomic<std::uint64_t> hold_at_{0};
  std::atomic<std::size_t> hold_stream_{kEveryStream};
  mutable std::mutex mutex_;
  std::condition_variable listening_changed_;
  std::vector<PortStream> streams_;
  std::uint64_t end_after_ = 0;  // 0: none armed
  bool end_reset_ = false;
  std::uint64_t end_each_after_ = 0;  // 0: none
  bool end_each_reset_ = false;
  bool end_armed_by_each_ = false;  // end_after_ was armed by end_each_after
  std::function<void(std::size_t, std::uint64_t)> on_read_;
  std::thread thread_;
};

}  // namespace qelvo_test
