#include "directprint/protocol/tcp_file_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/fd_closer.h"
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

std::int64_t mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

bool is_reset(int code) { return code == ECONNRESET || code == ECONNABORTED; }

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

struct AlignedFree {
  void operator()(unsigned char* p) const { std::free(p); }
};

}  // namespace

std::uint64_t tcp_output_deadline_ms(std::uint64_t timeout_ms, std::uint64_t file_size) {
  std::uint64_t t = timeout_ms;
  if (t == 0) {
    const std::uint64_t blocks = file_size / kChunkBytes + (file_size % kChunkBytes != 0 ? 1 : 0);
    t = blocks > kMaxDeadlineMs / 1000 ? kMaxDeadlineMs : blocks * 1000;
    t = t > 86100000 ? kMaxDeadlineMs : t + 300000;
  }
  return std::min(t, kMaxDeadlineMs);
}

void send_file_over_tcp(const std::string& path, const TcpOutputEndpoint& endpoint,
                        const TcpOutputProgressCallback& progress,
                        const std::function<bool()>& cancel,
                        const TcpOutputDiagnosticCallback& diagnostic,
                        const TcpOutputEnvironment& environment) {
  if (endpoint.host.empty() || endpoint.port == 0)
    throw std::invalid_argument("TCP output: endpoint host/port is empty");
  poll_tcp_output_cancel(cancel);

  TcpOutputDiagnostic counters;
  bool carry_times = false;
  std::int64_t write_before = 0;
  std::int64_t write_after = 0;
  auto emit = [&](const char* stage, std::string detail = {}, int socket_error = 0) {
    if (!diagnostic) return;
    TcpOutputDiagnostic record = counters;
    record.stage = stage;
    record.detail = std::move(detail);
    record.socket_error = socket_error;
    record.size_before = record.total;
    record.write_before = carry_times ? write_before : 0;
    record.write_after = carry_times ? write_after : 0;
    diagnostic(record);
  };

  const auto now = environment.now ? environment.now : [] { return Clock::now(); };
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0)
    throw std::runtime_error("TCP output: cannot stat file: " + path);
  counters.total = static_cast<std::uint64_t>(before.st_size);
  const auto deadline = now() + std::chrono::milliseconds(tcp_output_deadline_ms(
                                           endpoint.timeout_ms, counters.total));
  write_before = mtime_ns(before);
  emit("stat");

  FdCloser file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    emit("open_failed");
    throw std::runtime_error("TCP output: cannot open file: " + path);
  }
  emit("open_ok");
  poll_tcp_output_cancel(cancel);

  const std::string where = endpoint.host + ":" + std::to_string(endpoint.port);
  int socket_fd = -1;
  try {
    socket_fd = connect_with_deadline(endpoint, deadline, cancel, environment.lookup);
  } catch (...) {
    emit("connect_failed", where);
    throw;
  }
  FdCloser socket(socket_fd);
  emit("connect_ok", where);

  std::unique_ptr<unsigned char, AlignedFree> buffer(
      static_cast<unsigned char*>(std::aligned_alloc(32, kChunkBytes)));
  if (!buffer) throw std::bad_alloc();
  std::fill_n(buffer.get(), kChunkBytes, static_cast<unsigned char>(0));
  if (progress) progress(TcpOutputProgress{0, counters.total, 0.0f});
  const auto pacing_now =
      environment.pacing_now ? environment.pacing_now : [] { return Clock::now(); };
  const auto pacing_start = pacing_now();
  if (endpoint.safe_transfer_speed) emit("safe_transfer_speed", "60 MiB/s");

  int last_error = 0;
  auto check_deadline = [&](const char* what) {
    if (now() >= deadline) throw_tcp_output_deadline(what);
  };
  auto wait_writable = [&] {
    for (;;) {
      poll_tcp_output_cancel(cancel);
      check_deadline("send");
      pollfd p{socket.get(), POLLOUT, 0};
      const int ready = ::poll(&p, 1, slice_ms(now(), deadline, 50));
      if (ready > 0) return;
      if (ready < 0 && errno != EINTR) {
        last_error = errno;
        throw std::runtime_error(errno_text("TCP output socket wait failed", last_error));
      }
    }
  };
  auto pace = [&] {
    const auto offset = std::chrono::nanoseconds(
        static_cast<std::int64_t>(static_cast<double>(counters.bytes) * 1e9 / kSafeBytesPerSecond));
    const auto target = pacing_start + offset;
    for (;;) {
      poll_tcp_output_cancel(cancel);
      check_deadline("safe transfer pacing");
      const auto paced = pacing_now();
      if (paced >= target) return;
      const auto left = std::min<Clock::duration>(target - paced, std::chrono::milliseconds(100));
      auto sleep = std::chrono::ceil<std::chrono::milliseconds>(left);
      if (environment.pacing_sleep) {
        environment.pacing_sleep(sleep);
      } else {
        std::this_thread::sleep_for(sleep);
      }
    }
  };
  auto send_chunk = [&](const unsigned char* data, std::size_t size) {
    try {
      ++counters.chunks;
      std::size_t sent = 0;
      while (sent < size) {
        poll_tcp_output_cancel(cancel);
        check_deadline("send");
        const std::size_t offer = std::min(size - sent, kMaxSendCall);
        const ssize_t n = ::send(socket.get(), data + sent, offer, MSG_NOSIGNAL);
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
      emit("send_failed", {}, last_error);
      throw;
    }
    counters.bytes += size;
    if (progress) {
      const float percent =
          counters.total == 0
              ? 100.0f
              : static_cast<float>(std::min(100.0, static_cast<double>(counters.bytes) * 100.0 /
                                                       static_cast<double>(counters.total)));
      progress(TcpOutputProgress{counters.bytes, counters.total, percent});
    }
    if (endpoint.safe_transfer_speed) pace();
  };

  if (counters.total > kHeaderBytes) {
    const ssize_t n = read_full(file.get(), buffer.get(), kHeaderBytes);
    if (n != static_cast<ssize_t>(kHeaderBytes)) {
      emit("read_failed", "initial_header");
      throw std::runtime_error("TCP output: failed while reading initial header: " + path);
    }
    emit("initial_header_split", "48 bytes");
    send_chunk(buffer.get(), kHeaderBytes);
  }
  for (;;) {
    poll_tcp_output_cancel(cancel);
    check_deadline("file read");
    const ssize_t n = read_full(file.get(), buffer.get(), kChunkBytes);
    if (n < 0) {
      emit("read_failed");
      throw std::runtime_error("TCP output: failed while reading file: " + path);
    }
    if (n == 0) break;
    send_chunk(buffer.get(), static_cast<std::size_t>(n));
  }

  if (counters.bytes != counters.total) {
    emit("byte_count_mismatch");
    throw std::runtime_error("TCP output: local file read length changed during send: expected " +
                             std::to_string(counters.total) + " bytes, sent " +
                             std::to_string(counters.bytes) + " bytes");
  }
  if (counters.socket_bytes != counters.bytes) {
    emit("socket_byte_count_mismatch");
    throw std::runtime_error("TCP output: socket byte count mismatch: expected " +
                             std::to_string(counters.bytes) + " bytes, sent " +
                             std::to_string(counters.socket_bytes) + " socket bytes");
  }
  struct stat after {};
  if (::stat(path.c_str(), &after) == 0) {
    counters.size_after = static_cast<std::uint64_t>(after.st_size);
    write_after = mtime_ns(after);
  }
  if (counters.size_after != counters.total) {
    emit("file_changed");
    throw std::runtime_error("TCP output: local file changed during send: expected " +
                             std::to_string(counters.total) + " bytes, current " +
                             std::to_string(counters.size_after) + " bytes");
  }
  carry_times = true;
  if (write_before != 0 && write_after != 0 && write_before != write_after) {
    emit("file_timestamp_changed");
    throw std::runtime_error("TCP output: local file changed while sending");
  }
  emit("send_complete");

  if (::shutdown(socket.get(), SHUT_WR) != 0) {
    const int error = errno;
    if (!is_reset(error) && error != ENOTCONN)
      throw std::runtime_error(errno_text("TCP output shutdown failed", error));
    emit("half_close_reset", {}, error);
  } else {
    emit("half_close_ok");
  }

  // Wait for the controller to close its side; bytes it answers are discarded.
  const auto response_deadline = std::min(now() + kResponseWait, deadline);
  const char* outcome = nullptr;
  int outcome_error = 0;
  char discard[1024];
  while (outcome == nullptr) {
    poll_tcp_output_cancel(cancel);
    const auto checked = now();
    if (checked >= response_deadline) {
      outcome = "printer_no_response_timeout";
      break;
    }
    pollfd p{socket.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, slice_ms(checked, response_deadline, 50));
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
    const ssize_t n = ::recv(socket.get(), discard, sizeof discard, 0);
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
  emit(outcome, {}, outcome_error);
  emit("done");
}

}  // namespace ryn
