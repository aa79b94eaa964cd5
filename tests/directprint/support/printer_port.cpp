/*
 * Runs a one-connection-at-a-time TCP reader whose pace and end a test steers from other threads.
 * Each control call stores its setting, as an atomic or under mutex_, and then writes the eventfd.
 * The serve thread drains that wake and reads the settings again, so its sleeps need no timeout
 * just to notice a change. Accepted sockets go from serve to serve_stream, which checks the armed
 * end, the hold and the rate before each read and then updates the stream's entry in streams_.
 * Destruction raises stop_, wakes the thread and joins it before the descriptors are closed.
 */
#include "directprint/support/printer_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "directprint/support/loopback_sink.h"

namespace qelvo_test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kReadBytes = 65536;
constexpr std::uint64_t kFnvBasis = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// Takes the hash so far, so a stream can be hashed read by read: "ab" and then "c" gives the same
// result as "abc" at once. The cast keeps bytes above 127 from being sign-extended into the upper
// bits.
std::uint64_t fnv(std::uint64_t h, const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) h = (h ^ static_cast<unsigned char>(data[i])) * kFnvPrime;
  return h;
}

// Port 0 takes an ephemeral port; another is bound again after a refusing spell. Not blocking: a
// wake of the loop is never taken for a connection to accept. Its small receive buffer is the
// accepted connections' too.
int listen_on_loopback(std::uint16_t& port) {
  const int fd = bound_loopback_socket(port);
  const int small = 65536;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on the printer port");
  }
  return fd;
}

void close_with_reset(int fd) {
  // Linger on with a time of zero makes close drop the connection with a reset instead of the
  // usual FIN.
  const linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
}

}  // namespace

const char* port_stream_end_name(PortStream::End end) {
  switch (end) {
    case PortStream::End::normal:
      return "normal";
    case PortStream::End::reset:
      return "reset";
    case PortStream::End::cut:
      return "cut";
    case PortStream::End::open:
      break;
  }
  return "open";
}

PrinterPort::PrinterPort(bool keep_bytes) : keep_bytes_(keep_bytes) {
  // Non-blocking, so the loops that drain it end once the counter is empty instead of sleeping in
  // read.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw std::runtime_error("eventfd failed");
  listener_ = listen_on_loopback(port_);
  thread_ = std::thread([this] { serve(); });
}

PrinterPort::~PrinterPort() {
  stop_ = true;
  wake();
  thread_.join();
  if (listener_ >= 0) ::close(listener_);
  ::close(wake_fd_);
}

void PrinterPort::wake() {
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void PrinterPort::set_read_rate(std::uint64_t bytes_per_second) {
  rate_ = bytes_per_second;
  wake();
}

void PrinterPort::hold_at(std::uint64_t bytes, std::size_t stream) {
  hold_stream_ = stream;
  hold_at_ = bytes;
  wake();
}

void PrinterPort::end_next_after(std::uint64_t bytes, bool reset) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Zero stands for "none armed", so a request for 0 bytes becomes 1 and the stream is ended
    // after its first byte.
    end_after_ = std::max<std::uint64_t>(bytes, 1);
    end_reset_ = reset;
  }
  wake();
}

void PrinterPort::end_each_after(std::uint64_t bytes, bool reset) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    end_each_after_ = bytes;
    end_each_reset_ = reset;
  }
  wake();
}

void PrinterPort::set_refusing(bool refusing) {
  refusing_ = refusing;
  wake();
  std::unique_lock<std::mutex> lock(mutex_);
  // The serve thread makes the change between streams, so this call also waits for a stream being
  // read to end. For that reason set_refusing(true) must not be called from the on_read callback,
  // which runs on that same thread.
  listening_changed_.wait(lock, [&] { return listening_.load() != refusing || stop_.load(); });
}

void PrinterPort::on_read(std::function<void(std::size_t, std::uint64_t)> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_read_ = std::move(callback);
}

std::vector<PortStream> PrinterPort::streams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return streams_;
}

std::uint64_t PrinterPort::hash_of(const std::string& bytes) { return fnv(kFnvBasis, bytes.data(), bytes.size()); }

std::size_t PrinterPort::whole_copies_of(const std::string& bytes) const {
  const std::uint64_t hash = hash_of(bytes);
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(std::count_if(streams_.begin(), streams_.end(), [&](const PortStream& s) {
    // Count and hash decide when the bytes were not kept; otherwise the contents are compared too.
    return s.end == PortStream::End::normal && s.count == bytes.size() && s.hash == hash &&
           (!keep_bytes_ || s.bytes == bytes);
  }));
}

// Sleeps until fd (when >= 0) is readable, the wake is written or timeout_ms passed (-1: no
// limit); false when the port stops.
bool PrinterPort::wait_wake(int fd, int timeout_ms) {
  pollfd p[2] = {{wake_fd_, POLLIN, 0}, {fd, POLLIN, 0}};
  const int n = ::poll(p, fd >= 0 ? 2 : 1, timeout_ms);
  if (n > 0 && (p[0].revents & POLLIN) != 0) {
    std::uint64_t count = 0;
    while (::read(wake_fd_, &count, sizeof count) > 0) {
    }
  }
  return !stop_.load();
}

// Waits until the sender's half close has arrived on `fd`, for at most a second.
void PrinterPort::wait_for_half_close(int fd) {
  const Clock::time_point until = Clock::now() + std::chrono::seconds(1);
  while (!stop_ && Clock::now() < until) {
    pollfd p[2] = {{wake_fd_, POLLIN, 0}, {fd, POLLRDHUP, 0}};
    if (::poll(p, 2, 50) > 0 && (p[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return;
    if ((p[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      while (::read(wake_fd_, &count, sizeof count) > 0) {
      }
    }
  }
}

void PrinterPort::serve() {
  while (!stop_) {
    if (refusing_) {
      if (listener_ >= 0) ::close(listener_);
      listener_ = -1;
      {
        // Changed under the mutex so that set_refusing cannot miss the notification between
        // testing its condition and going to sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        listening_ = false;
      }
      listening_changed_.notify_all();
      (void)wait_wake(-1, -1);
      continue;
    }
    if (listener_ < 0) {
      listener_ = listen_on_loopback(port_);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        listening_ = true;
      }
      listening_changed_.notify_all();
    }
    // Any control call ends this wait. A new refusing flag leads back to close the listener; after
    // other wakes accept4 finds no connection and fails at once, as the listener does not block.
    if (!wait_wake(listener_, -1) || refusing_) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    std::size_t index = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      index = streams_.size();
      streams_.emplace_back();
      // A stream that brings nothing thus has the same hash as hash_of of an empty string.
      streams_.back().hash = kFnvBasis;
    }
    serve_stream(fd, index);
  }
  listening_changed_.notify_all();
}

void PrinterPort::serve_stream(int fd, std::size_t index) {
  std::string buffer(kReadBytes, '\0');
  const Clock::time_point began = Clock::now();
  std::uint64_t count = 0;
  bool delay_acknowledgements = false;
  const auto finish = [&](PortStream::End end) {
    std::lock_guard<std::mutex> lock(mutex_);
    streams_[index].end = end;
    streams_[index].ended = Clock::now();
  };
  // When stop_ ends the loop, the socket is closed but the stream's end stays open.
  while (!stop_) {
    std::size_t allowed = kReadBytes;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // An armed end lives in members, not in this call: a stream that finishes short of it leaves
      // it armed for the next one.
      if (end_after_ == 0 && end_each_after_ != 0) {
        end_after_ = end_each_after_;
        end_reset_ = end_each_reset_;
        end_armed_by_each_ = true;
      }
      if (end_after_ != 0 && count >= end_after_) {
        const bool reset = end_reset_;
        end_after_ = 0;
        end_armed_by_each_ = false;
        // Recorded before the socket is closed, so a test that sees the connection end already
        // finds the stream marked as cut.
        streams_[index].end = PortStream::End::cut;
        streams_[index].ended = Clock::now();
        lock.unlock();
        if (reset) {
          close_with_reset(fd);
        } else {
          ::shutdown(fd, SHUT_RDWR);
          ::close(fd);
        }
        return;
      }
      if (end_after_ != 0) {
        // A job's last byte is read on its own, once the stream has ended (end_each_after).
        const std::uint64_t left = end_after_ - count;
        // With end_each_after(1000) the first reads take at most 999 bytes in all, then left is 1
        // and the last byte waits for the half close. An end armed by end_next_after allows all
        // 1000.
        allowed = std::min<std::uint64_t>(allowed, end_armed_by_each_ && left > 1 ? left - 1 : left);
        delay_acknowledgements = end_armed_by_each_;
        if (end_armed_by_each_ && left == 1) {
          // The wait can last a second; holding the mutex through it would block streams() and the
          // setters.
          lock.unlock();
          wait_for_half_close(fd);
        }
      }
    }
    const std::size_t held_stream = hold_stream_;
    const std::uint64_t hold = held_stream == kEveryStream || held_stream == index ? hold_at_.load() : 0;
    if (hold != 0 && count >= hold) {
      // Waits on the wake alone: unread data keeps the socket readable, and polling it here would
      // spin.
      if (!wait_wake(-1, -1)) break;
      continue;
    }
    if (hold != 0) allowed = std::min<std::uint64_t>(allowed, hold - count);
    if (const std::uint64_t rate = rate_; rate != 0) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
      // The budget runs from the start of the stream. At 1000 bytes a second, after 0.5 s with 480
      // bytes read, 20 are due and the next read takes at most 20.
      const double due = elapsed * static_cast<double>(rate) - static_cast<double>(count);
      if (due < 1.0) {
        // Sleeps until about one byte is due, within 1 to 50 ms: at 10 bytes a second with nothing
        // due, 100 ms is cut to 50 and the budget is worked out again.
        const int ms = static_cast<int>(std::clamp((1.0 - due) * 1000.0 / static_cast<double>(rate), 1.0, 50.0));
        if (!wait_wake(-1, ms)) break;
        continue;
      }
      allowed = std::min<std::uint64_t>(allowed, static_cast<std::uint64_t>(due));
    }
    if (!wait_wake(fd, -1)) break;
    if (delay_acknowledgements) {
      // The kernel's delayed acknowledgement, which it leaves again by itself.
      const int off = 0;
      ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &off, sizeof off);
    }
    const ssize_t n = ::recv(fd, buffer.data(), allowed, 0);
    if (n > 0) {
      count += static_cast<std::uint64_t>(n);
      std::function<void(std::size_t, std::uint64_t)> callback;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        PortStream& stream = streams_[index];
        stream.count = count;
        stream.hash = fnv(stream.hash, buffer.data(), static_cast<std::size_t>(n));
        if (keep_bytes_) stream.bytes.append(buffer.data(), static_cast<std::size_t>(n));
        callback = on_read_;
      }
      // Called on a copy and without the mutex, so the callback may use streams() or arm an end;
      // what it sets is seen before the next read.
      if (callback) callback(index, count);
      continue;
    }
    if (n == 0) {
      finish(PortStream::End::normal);
      ::close(fd);
      return;
    }
    // A wake without data ends up here, as the socket does not block, and the loop goes round to
    // read the settings again.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    finish(PortStream::End::reset);
    ::close(fd);
    return;
  }
  ::close(fd);
}

}  // namespace qelvo_test
