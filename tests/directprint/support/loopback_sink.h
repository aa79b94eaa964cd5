#pragma once

// A TCP peer on 127.0.0.1 with an ephemeral port, served by one loop on its own thread that sleeps
// until a connection, a byte, a change of its refusing flag or its end. In its raw
// mode it records what each connection sends and then ends the connection as scripted; like the
// controller's program it can store what it received in a PrintExp folder (a job folder under
// "temp" and a line in "Log/rp.log"). In its framed mode the same loop hands each accepted
// connection to a handler (the controller double speaks the Direct Print protocol on it).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qelvo_test {

struct LoopbackSinkScript {
  enum class End {
    close,             // read to the end of the stream, then close
    reply_then_close,  // read to the end, write `reply`, then close
    reset,  // once `reset_after_bytes` have arrived (or the stream ended), reset (SO_LINGER 0)
    stop_reading,  // never read; hold the connection until the sink is destroyed
    never_close,   // read to the end, then hold the connection open
  };
  End end = End::close;
  std::string reply;
  std::uint64_t reset_after_bytes = 0;
  // When not empty: every received stream is stored as <folder>/temp/<job>/section0.prn and logged
  // in <folder>/Log/rp.log.
  std::filesystem::path printexp_folder;
  std::string capture_job = "JOB_01";
  // True: the stored copy differs from what arrived in its first byte (a controller that saved
  // something else); the log's byte counts stay right.
  bool corrupt_capture = false;
  // False: received bytes are counted but not kept (long benchmark streams).
  bool record = true;
  // For End::reset: the reset waits until the sender has every byte it sent, and its end,
  // acknowledged (a loaded machine's loopback can otherwise deliver the reset before the
  // acknowledgement that left ahead of it).
  bool reset_once_acknowledged = false;
};

// Framed mode: each accepted connection is handed to the handler, which owns the socket (and
// closes it) and returns when the connection has ended or `stop` is raised.
using LoopbackConnectionHandler = std::function<void(int fd, const std::atomic<bool>& stop)>;

class LoopbackSink {
 public:
  explicit LoopbackSink(LoopbackSinkScript script = {});
  explicit LoopbackSink(LoopbackConnectionHandler framed);
  ~LoopbackSink();
  LoopbackSink(const LoopbackSink&) = delete;
  LoopbackSink& operator=(const LoopbackSink&) = delete;

  std::uint16_t port() const { return port_; }
  // Connections that have ended as scripted (for stop_reading and never_close: that were accepted).
  std::size_t finished_connections() const { return finished_.load(); }
  // The bytes of the last connection, and how many arrived (also when they are not kept).
  std::vector<unsigned char> received() const;
  std::uint64_t received_count() const { return received_count_.load(); }
  // While refusing, the listener is closed so that connection attempts are refused; afterwards
  // the same port listens again. Refusing takes effect at once, also during a connection; listening
  // again returns once the port listens.
  void set_refusing(bool refusing);

 private:
  void serve();
  void serve_connection(int fd);
  void open_wake();
  void wake();

  LoopbackSinkScript script_;
  LoopbackConnectionHandler framed_;
  int listener_ = -1;
  // Written after the stop or a change of the refusing flag: the serve thread sleeps on it and on
  // its sockets, without a timeout.
  int wake_fd_ = -1;
  std::mutex listener_mutex_;  // the serve thread's close of the listener against set_refusing's shutdown
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> refusing_{false};
  std::atomic<bool> listening_{true};
  std::atomic<std::size_t> finished_{0};
  std::atomic<std::uint64_t> received_count_{0};
  mutable std::mutex mutex_;
  std::vector<unsigned char> received_;
  std::vector<int> held_;
  std::thread thread_;
};

// A listener on 127.0.0.1 whose accept queue is full, so that a connection attempt to it stays
// pending (its SYN is dropped) until the listener is destroyed.
class UnansweredListener {
 public:
  UnansweredListener();
  ~UnansweredListener();
  UnansweredListener(const UnansweredListener&) = delete;
  UnansweredListener& operator=(const UnansweredListener&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
};

// A loopback port on which nothing listens (bound once, then released).
std::uint16_t refused_loopback_port();

// What this machine's connections to 127.0.0.1:`port` have sent and their peer has not yet
// acknowledged, in sequence numbers (a half close counts one), as the kernel's TCP table lists
// them; nullopt when it lists no such connection.
std::optional<std::uint64_t> unacknowledged_to_loopback_port(std::uint16_t port);

// A TCP socket bound to 127.0.0.1 and `port` (0: an ephemeral one, written back), not listening
// yet; throws when it cannot be had.
int bound_loopback_socket(std::uint16_t& port);

}  // namespace qelvo_test
