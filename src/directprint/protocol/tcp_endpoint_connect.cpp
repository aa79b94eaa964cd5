#include "directprint/protocol/tcp_endpoint_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "core/platform_paths.h"
#include "core/rip_cancelled_error.h"
#include "core/utf8.h"

namespace ryn {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kMaxPending = 64;
constexpr auto kAttemptStagger = std::chrono::milliseconds(250);
constexpr long long kSliceMs = 50;

constexpr auto kLookupNap = std::chrono::milliseconds(2);

// Whether the lookup has ended, or ends within `wait`. Its state is looked at in short naps, never
// waited on with gai_suspend: glibc stores a lookup's result before it takes the lock under which
// it wakes the lookup's waiters, so a gai_suspend whose timeout ends in between leaves its entry
// (on its own stack) in the lookup's list of waiters. The lookup's end then writes into that stack
// frame, long gone, and may lose the lookup's own record of the request with it.
bool lookup_ends_within(gaicb* request, Clock::duration wait) {
  const auto until = Clock::now() + wait;
  for (;;) {
    if (::gai_error(request) != EAI_INPROGRESS) return true;
    const auto now = Clock::now();
    if (now >= until) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(kLookupNap, until - now));
  }
}

// getaddrinfo_a with GAI_NOWAIT, its state looked at by lookup_ends_within.
class SystemNameLookup final : public TcpNameLookup {
 public:
  ~SystemNameLookup() override {
    if (request_ == nullptr) return;
    if (!finished_) {
      cancel();
      return;
    }
    if (request_->ar_result != nullptr) ::freeaddrinfo(request_->ar_result);
    delete request_;
  }

  int start(const std::string& host, const std::string& service) override {
    auto* request = new Request{};
    request->host = host;
    request->service = service;
    request->hints.ai_family = AF_UNSPEC;
    request->hints.ai_socktype = SOCK_STREAM;
    request->hints.ai_protocol = IPPROTO_TCP;
    request->ar_name = request->host.c_str();
    request->ar_service = request->service.c_str();
    request->ar_request = &request->hints;
    request->ar_result = nullptr;
    gaicb* list[1] = {request};
    const int rc = ::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
    if (rc != 0) {
      delete request;
      return rc;
    }
    request_ = request;
    return 0;
  }

  bool wait(int ms) override {
    if (finished_) return true;
    return finished_ = lookup_ends_within(request_, std::chrono::milliseconds(ms));
  }

  int result(std::vector<TcpOutputAddress>& addresses) override {
    addresses.clear();
    const int rc = ::gai_error(request_);
    if (rc != 0) return rc;
    for (const addrinfo* ai = request_->ar_result; ai != nullptr; ai = ai->ai_next) {
      if (ai->ai_addr == nullptr || ai->ai_addrlen < 1 || ai->ai_addrlen > 128) continue;
      TcpOutputAddress address;
      std::memcpy(address.address.data(), ai->ai_addr, ai->ai_addrlen);
      address.address_length = ai->ai_addrlen;
      address.family = ai->ai_family;
      address.socket_type = ai->ai_socktype;
      address.protocol = ai->ai_protocol;
      addresses.push_back(address);
    }
    return 0;
  }

  void cancel() override {
    if (request_ == nullptr || finished_) return;
    Request* request = request_;
    request_ = nullptr;
    if (::gai_cancel(request) == EAI_CANCELED) {
      if (request->ar_result != nullptr) ::freeaddrinfo(request->ar_result);
      delete request;
      return;
    }
    // glibc cannot cancel a lookup that its worker already runs: let it finish and free it on a
    // thread of its own, so the caller returns within its slice.
    std::thread([request] {
      while (!lookup_ends_within(request, std::chrono::minutes(1))) continue;
      if (request->ar_result != nullptr) ::freeaddrinfo(request->ar_result);
      delete request;
    }).detach();
  }

 private:
  struct Request : gaicb {
    std::string host;
    std::string service;
    addrinfo hints{};
  };
  Request* request_ = nullptr;
  bool finished_ = false;
};

// The pending connection attempts of one call; every socket still held is closed on exit.
class PendingAttempts {
 public:
  ~PendingAttempts() {
    for (int fd : fds_) ::close(fd);
  }
  std::vector<int>& fds() { return fds_; }

 private:
  std::vector<int> fds_;
};

int remaining_slice_ms(Clock::time_point target) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(target - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 1, kSliceMs));
}

}  // namespace

std::string errno_text(const std::string& words, int code) {
  std::string text = system_error_text(code);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return words + ": " + text;
}

std::string connect_failure_text(const std::string& who, const std::string& host, std::uint16_t port,
                                 int last_connect_error, const std::string& last_error,
                                 const std::string& refused_hint) {
  const std::string where = host + ":" + std::to_string(port);
  if (last_connect_error == ECONNREFUSED) {
    return who + ": connection refused by " + where + " (" + refused_hint + ")";
  }
  std::string text = who + ": cannot connect to " + where;
  if (!last_error.empty()) text += " (" + last_error + ")";
  return text;
}

std::unique_ptr<TcpNameLookup> make_system_name_lookup() {
  return std::make_unique<SystemNameLookup>();
}

void throw_tcp_output_deadline(const std::string& what) {
  throw std::runtime_error("TCP output: overall deadline exceeded during " + what);
}

void poll_tcp_output_cancel(const std::function<bool()>& cancel) {
  if (cancel && cancel()) throw RipCancelledError("TCP output cancelled");
}

std::vector<TcpOutputAddress> resolve_tcp_endpoint(const std::string& host, std::uint16_t port,
                                                   const std::function<std::int32_t()>& wait_slice,
                                                   const TcpNameLookupFactory& lookup_factory) {
  if (host.empty()) throw std::invalid_argument("TCP output: endpoint host is empty");
  if (!wait_slice) throw std::invalid_argument("TCP output: DNS wait callback is empty");
  if (!is_valid_utf8(host))
    throw std::invalid_argument("TCP output: endpoint host is not valid UTF-8");
  const std::string service = std::to_string(port);
  std::unique_ptr<TcpNameLookup> lookup =
      lookup_factory ? lookup_factory() : make_system_name_lookup();
  const std::string failed =
      "TCP output: cannot resolve endpoint " + host + ":" + service + " (gai error ";
  const int started = lookup->start(host, service);
  if (started != 0) throw std::runtime_error(failed + std::to_string(started) + ")");
  try {
    for (;;) {
      const std::int32_t slice = wait_slice();
      if (slice <= 0) throw std::runtime_error("TCP output: invalid DNS wait slice");
      if (lookup->wait(slice)) break;
    }
  } catch (...) {
    lookup->cancel();
    throw;
  }
  std::vector<TcpOutputAddress> addresses;
  const int rc = lookup->result(addresses);
  if (rc != 0) throw std::runtime_error(failed + std::to_string(rc) + ")");
  if (addresses.empty())
    throw std::runtime_error("TCP output: endpoint resolution returned no addresses");
  return addresses;
}

int connect_with_deadline(const TcpOutputEndpoint& endpoint, Clock::time_point deadline,
                          const std::function<bool()>& cancel, const TcpNameLookupFactory& lookup) {
  std::vector<TcpOutputAddress> addresses;
  TcpOutputAddress numeric;
  numeric.socket_type = SOCK_STREAM;
  numeric.protocol = IPPROTO_TCP;
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET, endpoint.host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(endpoint.port);
    numeric.family = AF_INET;
    numeric.address_length = sizeof v4;
    std::memcpy(numeric.address.data(), &v4, sizeof v4);
    addresses.push_back(numeric);
  } else if (::inet_pton(AF_INET6, endpoint.host.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(endpoint.port);
    numeric.family = AF_INET6;
    numeric.address_length = sizeof v6;
    std::memcpy(numeric.address.data(), &v6, sizeof v6);
    addresses.push_back(numeric);
  } else {
    addresses = resolve_tcp_endpoint(
        endpoint.host, endpoint.port,
        [&]() -> std::int32_t {
          poll_tcp_output_cancel(cancel);
          const auto left =
              std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                  .count();
          if (Clock::now() >= deadline) throw_tcp_output_deadline("DNS resolution");
          return static_cast<std::int32_t>(std::clamp<long long>(left, 1, kSliceMs));
        },
        lookup);
  }

  PendingAttempts pending;
  std::vector<int>& fds = pending.fds();
  std::size_t next = 0;
  auto next_attempt = Clock::now();
  std::string last_error;
  int last_connect_error = 0;
  auto take = [&](std::size_t index) {
    const int fd = fds[index];
    fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(index));
    return fd;
  };

  for (;;) {
    poll_tcp_output_cancel(cancel);
    if (Clock::now() >= deadline) throw_tcp_output_deadline("connect");
    if (next < addresses.size() && (fds.empty() || Clock::now() >= next_attempt) &&
        fds.size() < kMaxPending) {
      bool started = false;
      while (next < addresses.size() && !started) {
        const TcpOutputAddress& address = addresses[next++];
        const int fd =
            ::socket(address.family, address.socket_type | SOCK_CLOEXEC, address.protocol);
        if (fd < 0) {
          last_error = errno_text("socket failed", errno);
          continue;
        }
        const int flags = ::fcntl(fd, F_GETFL, 0);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
          last_error = errno_text("socket setup failed", errno);
          ::close(fd);
          continue;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(address.address.data()),
                      static_cast<socklen_t>(address.address_length)) == 0) {
          return fd;  // the destructor closes every other pending socket
        }
        const int error = errno;
        if (error == EINPROGRESS || error == EAGAIN || error == EWOULDBLOCK) {
          fds.push_back(fd);
          started = true;
        } else {
          last_connect_error = error;
          last_error = errno_text("connect failed", error);
          ::close(fd);
        }
      }
      next_attempt = Clock::now() + kAttemptStagger;
      if (fds.empty()) continue;
    }
    if (fds.empty()) {
      if (next >= addresses.size()) {
        throw std::runtime_error(connect_failure_text("TCP output", endpoint.host, endpoint.port,
                                                      last_connect_error, last_error,
                                                      "nothing accepts print jobs there"));
      }
      continue;
    }
    const auto target = next >= addresses.size() ? deadline : std::min(next_attempt, deadline);
    if (Clock::now() >= target) continue;
    std::vector<pollfd> polled;
    for (int fd : fds) polled.push_back(pollfd{fd, POLLOUT, 0});
    const int ready = ::poll(polled.data(), polled.size(), remaining_slice_ms(target));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(errno_text("TCP output connect wait failed", errno));
    }
    if (ready == 0) continue;
    for (std::size_t i = fds.size(); i-- > 0;) {
      if (polled[i].revents == 0) continue;
      int error = 0;
      socklen_t length = sizeof error;
      const bool read_ok = ::getsockopt(fds[i], SOL_SOCKET, SO_ERROR, &error, &length) == 0;
      if (read_ok && error == 0) return take(i);
      if (!read_ok) error = errno;
      last_connect_error = error;
      last_error = errno_text("connect failed", error);
      ::close(take(i));
      polled.erase(polled.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

}  // namespace ryn
