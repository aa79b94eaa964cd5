#include "directprint/protocol/tcp_file_output.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "core/fd_closer.h"
#include "core/file_time.h"
#include "core/rip_cancelled_error.h"

namespace ryn {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kChunkBytes = 262144;
constexpr std::size_t kHeaderBytes = 48;
constexpr std::size_t kMaxSendCall = 1048576;
constexpr double kSafeBytesPerSecond = 62914560.0;
constexpr std::uint64_t kMaxDeadlineMs = 86400000;
constexpr auto kResponseWait = std::chrono::seconds(90);

std::int64_t mtime_ns(const struct stat& st) { return unix_ns(st.st_mtim); }

bool is_reset(int code) { return code == ECONNRESET || code == ECONNABORTED; }

// On: closing the socket resets the connection, also when the kernel closes it for a process that
// dies. Off: a close after the half close is a normal one.
void reset_on_close(int socket, bool on) {
  const linger value{on ? 1 : 0, 0};
  (void)::setsockopt(socket, SOL_SOCKET, SO_LINGER, &value, sizeof value);
}

int slice_ms(Clock::time_point now, Clock::time_point target, long long cap) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(target - now).count();
  return static_cast<int>(std::clamp<long long>(left, 1, cap));
}

// Reads up to `size` bytes, retrying short reads; -1 on a read error.
ssize_t read_full(int fd, unsigned char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Sequence numbers the peer has not acknowledged (SIOCOUTQ), or that never left the socket
// (SIOCOUTQNSD); the half close's end counts one. 0 when the socket cannot say.
std::uint64_t socket_queue(int socket, unsigned long request) {
  int count = 0;
  return ::ioctl(socket, request, &count) == 0 && count > 0 ? static_cast<std::uint64_t>(count) : 0;
}

// Of a queue's count, the file's bytes: the half close's end, once queued, is the last number.
std::uint64_t file_bytes_of(std::uint64_t queued, bool end_queued) {
  return end_queued && queued > 0 ? queued - 1 : queued;
}

struct AlignedFree {
  void operator()(unsigned char* p) const { std::free(p); }
};

}  // namespace

TcpSendEnd tcp_send_end(bool reset, std::uint64_t unacknowledged, std::uint64_t never_sent) {
  if (unacknowledged == 0) return TcpSendEnd::whole;
  // Every byte went out and the reset came before the last acknowledgement: whether the last
  // bytes arrived is the printer's to say.
  if (reset && never_sent == 0) return TcpSendEnd::may_hold_whole;
  return TcpSendEnd::cut;
}

std::uint64_t tcp_output_deadline_ms(std::uint64_t timeout_ms, std::uint64_t file_size) {
  std::uint64_t t = timeout_ms;
  if (t == 0) {
    const std::uint64_t blocks = file_size / kChunkBytes + (file_size % kChunkBytes != 0 ? 1 : 0);
    t = blocks > kMaxDeadlineMs / 1000 ? kMaxDeadlineMs : blocks * 1000;
    t = t > 86100000 ? kMaxDeadlineMs : t + 300000;
  }
  return std::min(t, kMaxDeadlineMs);
}

namespace {

using NowFunction = std::function<Clock::time_point()>;

// The diagnostic records of one send: the counters so far and, once the file has been looked at
// again after the send, its write times before and after.
struct SendRecorder {
  const TcpOutputDiagnosticCallback& diagnostic;
  TcpOutputDiagnostic counters;
  bool carry_times = false;
  std::int64_t write_before = 0;
  std::int64_t write_after = 0;

  void emit(const char* stage, std::string detail = {}, int socket_error = 0) const {
    if (!diagnostic) return;
    TcpOutputDiagnostic record = counters;
    record.stage = stage;
    record.detail = std::move(detail);
    record.socket_error = socket_error;
    record.size_before = record.total;
    record.write_before = carry_times ? write_before : 0;
    record.write_after = carry_times ? write_after : 0;
    diagnostic(record);
  }
};

// Sends the file's chunks over the connected socket: every byte of a chunk before the next, each
// send call at most kMaxSendCall bytes, the progress after each chunk and, at the safe transfer
// speed, paced to kSafeBytesPerSecond from the start.
struct ChunkSender {
  int socket;
  SendRecorder& recorder;
  const NowFunction& now;
  Clock::time_point deadline;
  const std::function<bool()>& cancel;
  const TcpOutputProgressCallback& progress;
  bool safe_transfer_speed;
  const NowFunction& pacing_now;
  Clock::time_point pacing_start;
  const std::function<void(std::chrono::milliseconds)>& pacing_sleep;
  int last_error = 0;
  // The file's last byte, kept back by the chunk that reads it until release_last_byte.
  bool holding = false;
  unsigned char held = 0;
  // Off for the last byte: the file is noted as sent by then, and only a failure stops it.
  bool cancellable = true;
  bool end_queued = false;         // the half close's end is in the socket
  std::uint64_t acknowledged = 0;  // the file's bytes the printer acknowledged, as last reported

  std::uint64_t unacknowledged() const {
    return file_bytes_of(socket_queue(socket, SIOCOUTQ), end_queued);
  }

  // Reports the acknowledged bytes when they grew since the last report (`always`: in any case).
  void report(bool always = false) {
    const TcpOutputDiagnostic& counters = recorder.counters;
    const std::uint64_t pending = unacknowledged();
    const std::uint64_t now_acknowledged =
        counters.socket_bytes > pending ? counters.socket_bytes - pending : 0;
    const bool grew = now_acknowledged > acknowledged;
    acknowledged = std::max(acknowledged, now_acknowledged);
    if (!progress || (!always && !grew)) return;
    const float percent =
        counters.total == 0
            ? 100.0f
            : static_cast<float>(std::min(100.0, static_cast<double>(counters.bytes) * 100.0 /
                                                     static_cast<double>(counters.total)));
    progress(TcpOutputProgress{counters.bytes, counters.total, percent, acknowledged});
  }

  void poll_cancel() const {
    if (cancellable) poll_tcp_output_cancel(cancel);
  }

  void check_deadline(const char* what) const {
    if (now() >= deadline) throw_tcp_output_deadline(what);
  }

  void wait_writable() {
    for (;;) {
      poll_cancel();
      check_deadline("send");
      pollfd p{socket, POLLOUT, 0};
      const int ready = ::poll(&p, 1, slice_ms(now(), deadline, 50));
      report();
      if (ready > 0) return;
      if (ready < 0 && errno != EINTR) {
        last_error = errno;
        throw std::runtime_error(errno_text("TCP output socket wait failed", last_error));
      }
    }
  }

  void pace() const {
    const auto offset = std::chrono::nanoseconds(static_cast<std::int64_t>(
        static_cast<double>(recorder.counters.bytes) * 1e9 / kSafeBytesPerSecond));
    const auto target = pacing_start + offset;
    for (;;) {
      poll_tcp_output_cancel(cancel);
      check_deadline("safe transfer pacing");
      const auto paced = pacing_now();
      if (paced >= target) return;
      const auto left = std::min<Clock::duration>(target - paced, std::chrono::milliseconds(100));
      auto sleep = std::chrono::ceil<std::chrono::milliseconds>(left);
      if (pacing_sleep) {
        pacing_sleep(sleep);
      } else {
        std::this_thread::sleep_for(sleep);
      }
    }
  }

  // The chunk counts whole; of the one that ends the file as its size was read at the start, the
  // last byte waits for release_last_byte.
  void send_chunk(const unsigned char* data, std::size_t size) {
    TcpOutputDiagnostic& counters = recorder.counters;
    if (holding) {
      // The file grew since its size was read: what is sent stays in its order (the length check
      // that follows fails the send).
      holding = false;
      write_all(&held, 1);
    }
    ++counters.chunks;
    const bool last = size > 0 && counters.bytes + size == counters.total;
    write_all(data, last ? size - 1 : size);
    if (last) {
      holding = true;
      held = data[size - 1];
    }
    counters.bytes += size;
    report(true);
    if (safe_transfer_speed) pace();
  }

  // Waits, as long as a cancel allows, until the socket has room for the held byte: once the
  // file is noted as sent, its last byte goes at once.
  void await_room_for_last_byte() {
    if (holding) wait_writable();
  }

  void release_last_byte() {
    if (!holding) return;
    holding = false;
    cancellable = false;
    write_all(&held, 1);
  }

  void write_all(const unsigned char* data, std::size_t size) {
    TcpOutputDiagnostic& counters = recorder.counters;
    try {
      std::size_t sent = 0;
      while (sent < size) {
        poll_cancel();
        check_deadline("send");
        const std::size_t offer = std::min(size - sent, kMaxSendCall);
        const ssize_t n = ::send(socket, data + sent, offer, MSG_NOSIGNAL);
        if (n > 0) {
          ++counters.writes;
          counters.socket_bytes += static_cast<std::uint64_t>(n);
          sent += static_cast<std::size_t>(n);
          continue;
        }
        if (n == 0) throw std::runtime_error("TCP output send failed: connection closed");
        const int error = errno;
        if (error == EINTR) continue;
        last_error = error;
        if (error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT) {
          wait_writable();
          continue;
        }
        throw std::runtime_error(errno_text("TCP output send failed", error));
      }
    } catch (...) {
      recorder.emit("send_failed", {}, last_error);
      throw;
    }
  }
  // Waits for the controller to close its side after the half close; bytes it answers are
  // discarded. Records how the wait ended. However it ends, the controller must have taken every
  // byte: one that closed the connection with bytes of the file still unacknowledged, or reset it
  // before they all went out, did not get the file whole; one that keeps it open has until the
  // send's deadline to take them. A file not taken whole resets the connection (the caller's
  // close): what the controller lacks never follows a send said to have failed. One that reset
  // the connection once every byte had gone out, some of them not yet acknowledged, may hold the
  // whole file: TcpOutputUnconfirmedError.
  void await_printer_close(bool reset_at_half_close) {
    const auto response_deadline = std::min(now() + kResponseWait, deadline);
    const char* outcome = nullptr;
    int outcome_error = 0;
    bool kept_open = false;  // the controller neither closed nor reset within the wait
    char discard[1024];
    while (outcome == nullptr) {
      poll_tcp_output_cancel(cancel);
      const auto checked = now();
      if (checked >= response_deadline) {
        outcome = "printer_no_response_timeout";
        kept_open = true;
        break;
      }
      pollfd p{socket, POLLIN, 0};
      const int ready = ::poll(&p, 1, slice_ms(checked, response_deadline, 50));
      report();
      if (ready < 0) {
        const int error = errno;
        if (error == EINTR) continue;
        if (is_reset(error)) {
          outcome = "printer_reset";
          outcome_error = error;
          break;
        }
        throw std::runtime_error(errno_text("TCP output wait for printer failed", error));
      }
      if (ready == 0) continue;
      const ssize_t n = ::recv(socket, discard, sizeof discard, 0);
      if (n > 0) continue;
      if (n == 0) {
        outcome = "printer_eof";
        break;
      }
      const int error = errno;
      if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT) continue;
      if (is_reset(error)) {
        outcome = "printer_reset";
        outcome_error = error;
        break;
      }
      throw std::runtime_error(errno_text("TCP output printer response failed", error));
    }
    recorder.emit(outcome, {}, outcome_error);
    report();
    std::uint64_t missing = unacknowledged();
    if (kept_open) {
      while (missing > 0 && now() < deadline) {
        poll_tcp_output_cancel(cancel);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        report();
        missing = unacknowledged();
      }
    }
    const bool reset = reset_at_half_close || std::string_view(outcome) == "printer_reset";
    const std::uint64_t never_sent =
        missing == 0 ? 0 : file_bytes_of(socket_queue(socket, SIOCOUTQNSD), end_queued);
    const TcpSendEnd end = tcp_send_end(reset, missing, never_sent);
    if (end == TcpSendEnd::whole) return;
    if (end == TcpSendEnd::may_hold_whole) {
      throw TcpOutputUnconfirmedError(acknowledged, recorder.counters.total);
    }
    throw std::runtime_error("TCP output: the printer did not take the whole file: " + std::to_string(missing) +
                             " of its last bytes never reached it (" + outcome + ")");
  }
};

// After the send: every byte of the file went to the socket (but the `held_back` last one), and
// the file is as it was when the send began (size and write time).
void check_file_sent_unchanged(const std::string& path, SendRecorder& recorder, std::uint64_t held_back) {
  TcpOutputDiagnostic& counters = recorder.counters;
  if (counters.bytes != counters.total) {
    recorder.emit("byte_count_mismatch");
    throw std::runtime_error("TCP output: local file read length changed during send: expected " +
                             std::to_string(counters.total) + " bytes, sent " +
                             std::to_string(counters.bytes) + " bytes");
  }
  if (counters.socket_bytes + held_back != counters.bytes) {
    recorder.emit("socket_byte_count_mismatch");
    throw std::runtime_error("TCP output: socket byte count mismatch: expected " +
                             std::to_string(counters.bytes) + " bytes, sent " +
                             std::to_string(counters.socket_bytes) + " socket bytes");
  }
  struct stat after {};
  if (::stat(path.c_str(), &after) == 0) {
    counters.size_after = static_cast<std::uint64_t>(after.st_size);
    recorder.write_after = mtime_ns(after);
  }
  if (counters.size_after != counters.total) {
    recorder.emit("file_changed");
    throw std::runtime_error("TCP output: local file changed during send: expected " +
                             std::to_string(counters.total) + " bytes, current " +
                             std::to_string(counters.size_after) + " bytes");
  }
  recorder.carry_times = true;
  if (recorder.write_before != 0 && recorder.write_after != 0 &&
      recorder.write_before != recorder.write_after) {
    recorder.emit("file_timestamp_changed");
    throw std::runtime_error("TCP output: local file changed while sending");
  }
}



// The send once connected: the chunks, the checks, the caller's note and the connection's end.
void send_file_body(const std::string& path, int file, unsigned char* buffer, SendRecorder& recorder,
                    ChunkSender& sender, const TcpOutputCompleteCallback& complete) {
  TcpOutputDiagnostic& counters = recorder.counters;
  if (sender.safe_transfer_speed) recorder.emit("safe_transfer_speed", "60 MiB/s");
  if (counters.total > kHeaderBytes) {
    const ssize_t n = read_full(file, buffer, kHeaderBytes);
    if (n != static_cast<ssize_t>(kHeaderBytes)) {
      recorder.emit("read_failed", "initial_header");
      throw std::runtime_error("TCP output: failed while reading initial header: " + path);
    }
    recorder.emit("initial_header_split", "48 bytes");
    sender.send_chunk(buffer, kHeaderBytes);
  }
  for (;;) {
    poll_tcp_output_cancel(sender.cancel);
    sender.check_deadline("file read");
    const ssize_t n = read_full(file, buffer, kChunkBytes);
    if (n < 0) {
      recorder.emit("read_failed");
      throw std::runtime_error("TCP output: failed while reading file: " + path);
    }
    if (n == 0) break;
    sender.send_chunk(buffer, static_cast<std::size_t>(n));
  }

  check_file_sent_unchanged(path, recorder, sender.holding ? 1 : 0);
  sender.await_room_for_last_byte();
  recorder.emit("send_complete");
  // The file's last byte goes only once the caller has noted the file as sent, and with the
  // connection's normal end already chosen: the controller can hold the whole file only when the
  // note says so, and should the program die from here on, the kernel still delivers what the
  // socket holds and ends the connection normally.
  if (complete && !complete()) {
    throw std::runtime_error("TCP output: the file could not be noted as sent: its last byte was kept back");
  }
  reset_on_close(sender.socket, false);
  try {
    sender.release_last_byte();
    sender.end_queued = ::shutdown(sender.socket, SHUT_WR) == 0;
    bool reset_at_half_close = false;
    if (!sender.end_queued) {
      const int error = errno;
      if (!is_reset(error) && error != ENOTCONN)
        throw std::runtime_error(errno_text("TCP output shutdown failed", error));
      recorder.emit("half_close_reset", {}, error);
      reset_at_half_close = true;
    } else {
      recorder.emit("half_close_ok");
    }
    sender.await_printer_close(reset_at_half_close);
  } catch (const RipCancelledError&) {
    throw;  // the whole file and its end are in the socket: the close stays a normal one
  } catch (...) {
    reset_on_close(sender.socket, true);
    throw;
  }
}

}  // namespace

TcpOutputUnconfirmedError::TcpOutputUnconfirmedError(std::uint64_t acknowledged, std::uint64_t total)
    : std::runtime_error("TCP output: the printer reset the connection as the last bytes went (it acknowledged " +
                         std::to_string(acknowledged) + " of " + std::to_string(total) +
                         " bytes): it may hold the whole file"),
      acknowledged_(acknowledged),
      total_(total) {}

void send_file_over_tcp(const std::string& path, const TcpOutputEndpoint& endpoint,
                        const TcpOutputProgressCallback& progress,
                        const std::function<bool()>& cancel,
                        const TcpOutputDiagnosticCallback& diagnostic,
                        const TcpOutputEnvironment& environment,
                        const TcpOutputCompleteCallback& complete) {
  if (endpoint.host.empty() || endpoint.port == 0)
    throw std::invalid_argument("TCP output: endpoint host/port is empty");
  poll_tcp_output_cancel(cancel);

  SendRecorder recorder{diagnostic, {}};
  TcpOutputDiagnostic& counters = recorder.counters;
  const NowFunction now = environment.now ? environment.now : [] { return Clock::now(); };
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0)
    throw std::runtime_error("TCP output: cannot stat file: " + path);
  counters.total = static_cast<std::uint64_t>(before.st_size);
  const auto deadline = now() + std::chrono::milliseconds(tcp_output_deadline_ms(
                                           endpoint.timeout_ms, counters.total));
  recorder.write_before = mtime_ns(before);
  recorder.emit("stat");

  // Neither a link followed nor a wait for a writer (a FIFO): only a regular file is sent.
  FdCloser file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  struct stat opened {};
  if (file.get() >= 0 && (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode))) {
    recorder.emit("open_failed", "not a regular file");
    throw std::runtime_error("TCP output: cannot open file: " + path);
  }
  if (file.get() < 0) {
    recorder.emit("open_failed");
    throw std::runtime_error("TCP output: cannot open file: " + path);
  }
  recorder.emit("open_ok");
  poll_tcp_output_cancel(cancel);

  const std::string where = endpoint.host + ":" + std::to_string(endpoint.port);
  int socket_fd = -1;
  try {
    socket_fd = connect_with_deadline(endpoint, deadline, cancel, environment.lookup);
  } catch (...) {
    recorder.emit("connect_failed", where);
    throw;
  }
  FdCloser socket(socket_fd);
  reset_on_close(socket.get(), true);
  recorder.emit("connect_ok", where);

  std::unique_ptr<unsigned char, AlignedFree> buffer(
      static_cast<unsigned char*>(std::aligned_alloc(32, kChunkBytes)));
  if (!buffer) throw std::bad_alloc();
  std::fill_n(buffer.get(), kChunkBytes, static_cast<unsigned char>(0));
  if (progress) progress(TcpOutputProgress{0, counters.total, 0.0f, 0});
  const NowFunction pacing_now =
      environment.pacing_now ? environment.pacing_now : [] { return Clock::now(); };
  ChunkSender sender{socket.get(), recorder,   now,          deadline,
                     cancel,       progress,   endpoint.safe_transfer_speed,
                     pacing_now,   pacing_now(), environment.pacing_sleep};
  try {
    send_file_body(path, file.get(), buffer.get(), recorder, sender, complete);
  } catch (...) {
    // What the printer acknowledged before the connection goes: a cut or cancelled file's count.
    try {
      sender.report();
    } catch (...) {
    }
    throw;
  }
  sender.report();
  recorder.emit("done");
}

}  // namespace ryn
