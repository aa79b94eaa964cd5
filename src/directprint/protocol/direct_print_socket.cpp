#include "directprint/protocol/direct_print_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>

namespace ryn {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kStopText =
    "Direct Print connection was stopped by the operator's forced disconnect request.";
constexpr const char* kTimedOut = "Direct Print connection timed out.";
constexpr std::size_t kMaxIo = 2147483647;

bool stop_requested(const std::function<bool()>& stop) { return stop && stop(); }

std::uint32_t sliced(std::uint32_t remaining, const std::function<bool()>& stop,
                     std::uint32_t stop_poll_ms) {
  return stop ? std::min(remaining, stop_poll_ms) : remaining;
}

}  // namespace

std::uint32_t remaining_ms_until(Clock::time_point deadline) {
  const auto now = Clock::now();
  if (now >= deadline) return 0;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
  if (left > 0xFFFFFFFFLL) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(std::max<long long>(left, 1));
}

int wait_socket_ready(int fd, bool for_reading, bool for_writing, std::uint32_t timeout_ms) {
  pollfd p{fd, static_cast<short>((for_reading ? POLLIN : 0) | (for_writing ? POLLOUT : 0)), 0};
  const int timeout = static_cast<int>(std::min<std::uint32_t>(timeout_ms, INT_MAX));
  for (;;) {
    const int rc = ::poll(&p, 1, timeout);
    if (rc < 0 && errno == EINTR) continue;
    return rc;
  }
}

bool bind_direct_print_local_address(int fd, int family, const std::string& address,
                                     std::string& error) {
  if (address.empty()) return true;
  if (family == AF_INET) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) != 1) {
      error = "Direct Print local bind address is not a numeric IPv4 address: " + address;
      return false;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&v4), sizeof v4) != 0) {
      error = errno_text("Cannot bind Direct Print socket to " + address, errno);
      return false;
    }
    return true;
  }
  if (family == AF_INET6) {
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    if (::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) != 1) {
      error = "Direct Print local bind address is not a numeric IPv6 address: " + address;
      return false;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&v6), sizeof v6) != 0) {
      error = errno_text("Cannot bind Direct Print socket to " + address, errno);
      return false;
    }
    return true;
  }
  error = "Direct Print resolved an unsupported address family.";
  return false;
}

std::unique_ptr<DirectPrintSocket> DirectPrintSocket::create() {
  return std::unique_ptr<DirectPrintSocket>(new DirectPrintSocket());
}

DirectPrintSocket::~DirectPrintSocket() { close(); }

void DirectPrintSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool DirectPrintSocket::connect(const DirectPrintEndpoint& endpoint, std::uint32_t timeout_ms,
                                std::string& error, const std::function<bool()>& stop,
                                std::uint32_t stop_poll_ms) {
  close();
  if (endpoint.host.empty() || endpoint.port == 0 || timeout_ms == 0) {
    error = "Direct Print endpoint and connect timeout must be explicit.";
    return false;
  }
  if (stop && stop_poll_ms == 0) {
    error = "Direct Print connect stop polling requires a nonzero interval.";
    return false;
  }
  if (stop_requested(stop)) {
    error = kStopText;
    return false;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<TcpOutputAddress> addresses;
  try {
    addresses = resolve_tcp_endpoint(
        endpoint.host, endpoint.port,
        [&]() -> std::int32_t {
          if (stop_requested(stop)) return -1;
          const std::uint32_t remaining = remaining_ms_until(deadline);
          // A name that takes the whole time limit to look up ends the connect as a time-out.
          if (remaining == 0) {
            throw std::runtime_error("looking up " + endpoint.host + " timed out after " +
                                     std::to_string(timeout_ms) + " ms");
          }
          const std::uint32_t left = sliced(remaining, stop, stop_poll_ms);
          return static_cast<std::int32_t>(std::min<std::uint32_t>(left, INT32_MAX));
        },
        lookup_);
  } catch (const std::exception& e) {
    error = stop_requested(stop)
                ? std::string(kStopText)
                : "Direct Print endpoint resolution failed: " + std::string(e.what());
    return false;
  }
  if (stop_requested(stop)) {
    error = kStopText;
    return false;
  }
  std::string last_error = "No compatible Direct Print endpoint address was resolved.";
  int last_connect_error = 0;
  for (const TcpOutputAddress& address : addresses) {
    if (stop_requested(stop)) {
      error = kStopText;
      return false;
    }
    if (Clock::now() >= deadline) break;
    if (address.address_length < 1 || address.address_length > 128) continue;
    const int fd = ::socket(address.family, address.socket_type | SOCK_CLOEXEC, address.protocol);
    if (fd < 0) {
      last_error = errno_text("Cannot create Direct Print socket", errno);
      continue;
    }
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
      last_error = errno_text("Cannot set up Direct Print socket", errno);
      ::close(fd);
      continue;
    }
    std::string bind_error;
    if (!bind_direct_print_local_address(fd, address.family, endpoint.local_bind_address,
                                         bind_error)) {
      last_error = bind_error;
      ::close(fd);
      continue;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(address.address.data()),
                  static_cast<socklen_t>(address.address_length)) == 0) {
      fd_ = fd;
      return true;
    }
    if (errno != EINPROGRESS && errno != EAGAIN && errno != EWOULDBLOCK) {
      last_connect_error = errno;
      last_error = errno_text("connect failed", last_connect_error);
      ::close(fd);
      continue;
    }
    for (;;) {
      if (stop_requested(stop)) {
        ::close(fd);
        error = kStopText;
        return false;
      }
      const std::uint32_t left = remaining_ms_until(deadline);
      if (left == 0) {
        ::close(fd);
        last_connect_error = 0;
        last_error = kTimedOut;
        break;
      }
      const int ready = wait_socket_ready(fd, false, true, sliced(left, stop, stop_poll_ms));
      if (ready == 0) {
        if (stop && remaining_ms_until(deadline) > 0) continue;
        ::close(fd);
        last_connect_error = 0;
        last_error = kTimedOut;
        break;
      }
      if (ready < 0) {
        last_connect_error = 0;
        last_error = errno_text("Direct Print connection wait failed", errno);
        ::close(fd);
        break;
      }
      int pending = 0;
      socklen_t length = sizeof pending;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) pending = errno;
      if (pending == 0) {
        fd_ = fd;
        return true;
      }
      ::close(fd);
      last_connect_error = pending;
      last_error = errno_text("connect failed", pending);
      break;
    }
  }
  // A connection the printer's side refused or that failed on the way says so in words, with the
  // address it was made to.
  if (last_connect_error != 0) {
    error = connect_failure_text("Direct Print", endpoint.host, endpoint.port, last_connect_error, last_error,
                                 "no printer controller accepts connections there");
  } else if (last_error == kTimedOut) {
    error = "Direct Print: connecting to " + endpoint.host + ":" + std::to_string(endpoint.port) +
            " timed out after " + std::to_string(timeout_ms) + " ms (nothing answered there)";
  } else {
    error = last_error;
  }
  return false;
}

DirectPrintSocketRead DirectPrintSocket::receive(std::size_t maximum, std::uint32_t timeout_ms) {
  DirectPrintSocketRead read;
  if (fd_ < 0 || maximum == 0 || timeout_ms == 0) {
    read.status = DirectPrintSocketRead::error;
    read.error_text = "Direct Print receive requires a connected socket, buffer, and timeout.";
    return read;
  }
  const int ready = wait_socket_ready(fd_, true, false, timeout_ms);
  if (ready == 0) {
    read.status = DirectPrintSocketRead::timeout;
    return read;
  }
  if (ready < 0) {
    read.status = DirectPrintSocketRead::error;
    read.error_text = errno_text("Direct Print socket read wait failed", errno);
    return read;
  }
  read.bytes.resize(std::min(maximum, kMaxIo));
  ssize_t n;
  do {
    n = ::recv(fd_, read.bytes.data(), read.bytes.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    read.bytes.resize(static_cast<std::size_t>(n));
    read.status = DirectPrintSocketRead::data;
    return read;
  }
  read.bytes.clear();
  if (n == 0) {
    read.status = DirectPrintSocketRead::closed;
  } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT) {
    read.status = DirectPrintSocketRead::timeout;
  } else {
    read.status = DirectPrintSocketRead::error;
    read.error_text = errno_text("Direct Print socket read failed", errno);
  }
  return read;
}

bool DirectPrintSocket::send_all(const void* data, std::size_t length, std::uint32_t timeout_ms,
                                 std::string& error, const std::function<bool()>& stop,
                                 std::uint32_t stop_poll_ms) {
  if (fd_ < 0 || (data == nullptr && length != 0) || timeout_ms == 0 ||
      (stop && stop_poll_ms == 0)) {
    error = "Direct Print send requires a connected socket, data, and timeout.";
    return false;
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::size_t sent = 0;
  while (sent < length) {
    if (stop_requested(stop)) {
      error = "Direct Print socket write was stopped by the operator's forced disconnect request.";
      return false;
    }
    const std::uint32_t left = remaining_ms_until(deadline);
    if (left == 0) {
      error = "Direct Print socket write timed out.";
      return false;
    }
    const int ready = wait_socket_ready(fd_, false, true, sliced(left, stop, stop_poll_ms));
    if (ready == 0) {
      if (stop && remaining_ms_until(deadline) > 0) continue;
      error = "Direct Print socket write timed out.";
      return false;
    }
    if (ready < 0) {
      error = errno_text("Direct Print socket write wait failed", errno);
      return false;
    }
    const ssize_t n = ::send(fd_, bytes + sent, std::min(length - sent, kMaxIo), MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      error = "Direct Print socket closed during write.";
      return false;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT || errno == EINTR) continue;
    error = errno_text("Direct Print socket write failed", errno);
    return false;
  }
  return true;
}

}  // namespace ryn
