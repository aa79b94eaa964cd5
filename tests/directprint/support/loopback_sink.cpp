#include "directprint/support/loopback_sink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/wait_until.h"

namespace qelvo_test {
namespace {

// Takes every wake written so far: the flags are read after it, so none is missed.
void drain(int wake_fd) {
  std::uint64_t count = 0;
  while (::read(wake_fd, &count, sizeof count) > 0) {
  }
}

// Sleeps until fd is readable or `stop` (or `also`) is raised; false when raised. Whoever raises
// a flag writes `wake_fd` after it, so the wait needs no timeout: a sink with nothing to do
// sleeps until a connection, a byte or its end.
bool wait_readable(int fd, int wake_fd, const std::atomic<bool>& stop, const std::atomic<bool>* also = nullptr) {
  for (;;) {
    if (stop.load() || (also && also->load())) return false;
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return false;
    if (p[1].revents & POLLIN) drain(wake_fd);
    if (p[0].revents != 0) return !(stop.load() || (also && also->load()));
  }
}

}  // namespace

int bound_loopback_socket(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

LoopbackSink::LoopbackSink(LoopbackSinkScript script) : script_(std::move(script)) {
  open_wake();
  listener_ = bound_loopback_socket(port_);
  if (script_.end == LoopbackSinkScript::End::stop_reading) {
    const int small = 4096;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  if (::listen(listener_, 8) != 0) throw std::runtime_error("listen failed");
  thread_ = std::thread([this] { serve(); });
}

LoopbackSink::LoopbackSink(LoopbackConnectionHandler framed) : framed_(std::move(framed)) {
  open_wake();
  listener_ = bound_loopback_socket(port_);
  if (::listen(listener_, 8) != 0) throw std::runtime_error("listen failed");
  thread_ = std::thread([this] { serve(); });
}

LoopbackSink::~LoopbackSink() {
  stop_ = true;
  wake();
  thread_.join();
  for (int fd : held_) ::close(fd);
  if (listener_ >= 0) ::close(listener_);
  ::close(wake_fd_);
}

void LoopbackSink::open_wake() {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw std::runtime_error("eventfd failed");
}

void LoopbackSink::wake() {
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void LoopbackSink::set_refusing(bool refusing) {
  refusing_ = refusing;
  if (refusing) {
    // Refused at once, also while a connection is being served: a listener shut down refuses
    // every later connect, and the serve thread closes it when it next looks.
    {
      std::lock_guard<std::mutex> lock(listener_mutex_);
      if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
      listening_ = false;
    }
    wake();
    return;
  }
  wake();
  wait_until([&] { return listening_.load(); });
}

std::vector<unsigned char> LoopbackSink::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void LoopbackSink::serve() {
  while (!stop_) {
    if (refusing_) {
      {
        std::lock_guard<std::mutex> lock(listener_mutex_);
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
        listening_ = false;
      }
      // Asleep until the refusing spell ends or the sink stops: both write the wake.
      pollfd p{wake_fd_, POLLIN, 0};
      if (::poll(&p, 1, -1) > 0) drain(wake_fd_);
      continue;
    }
    if (listener_ < 0 || !listening_) {
      std::uint16_t port = port_;
      std::lock_guard<std::mutex> lock(listener_mutex_);
      if (listener_ >= 0) ::close(listener_);  // shut down by a refusing spell that has already ended
      listener_ = bound_loopback_socket(port);
      if (::listen(listener_, 8) != 0) throw std::runtime_error("listen failed");
      listening_ = true;
    }
    if (!wait_readable(listener_, wake_fd_, stop_, &refusing_)) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (framed_) {
      framed_(fd, stop_);
      ++finished_;
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.clear();
    }
    received_count_ = 0;
    serve_connection(fd);
  }
}

void LoopbackSink::serve_connection(int fd) {
  using End = LoopbackSinkScript::End;
  if (script_.end == End::stop_reading) {
    held_.push_back(fd);
    ++finished_;
    return;
  }
  std::vector<unsigned char> buffer(65536);
  std::uint64_t total = 0;
  for (;;) {
    if (script_.end == End::reset && script_.reset_after_bytes > 0 &&
        total >= script_.reset_after_bytes)
      break;
    // A refusing spell that starts now leaves this connection alone: only the stop ends it.
    if (!wait_readable(fd, wake_fd_, stop_)) break;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<std::uint64_t>(n);
    received_count_ = total;
    if (!script_.record) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    received_.insert(received_.end(), buffer.begin(), buffer.begin() + n);
  }
  if (!script_.printexp_folder.empty()) {
    std::vector<unsigned char> bytes = received();
    if (script_.corrupt_capture && !bytes.empty()) bytes[0] ^= 0xFF;
    const auto job = script_.printexp_folder / "temp" / script_.capture_job;
    std::filesystem::create_directories(job);
    std::filesystem::create_directories(script_.printexp_folder / "Log");
    std::ofstream(job / "section0.prn", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    std::ofstream log(script_.printexp_folder / "Log" / "rp.log", std::ios::app | std::ios::binary);
    log << "receive C:\\PrintExp\\temp\\" << script_.capture_job << "\\section0.prn\n"
        << "bytes=" << bytes.size() << "\n"
        << "received " << bytes.size() << " saved " << bytes.size() << "\n";
  }
  switch (script_.end) {
    case End::reply_then_close:
      ::send(fd, script_.reply.data(), script_.reply.size(), MSG_NOSIGNAL);
      ::close(fd);
      break;
    case End::reset: {
      if (script_.reset_once_acknowledged)
        (void)wait_until([&] { return stop_ || unacknowledged_to_loopback_port(port_) == std::uint64_t{0}; });
      linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      ::close(fd);
      break;
    }
    case End::never_close:
      held_.push_back(fd);
      break;
    default:
      ::close(fd);
      break;
  }
  ++finished_;
}

UnansweredListener::UnansweredListener() {
  listener_ = bound_loopback_socket(port_);
  if (::listen(listener_, 0) != 0) throw std::runtime_error("listen failed");
  // One completed connection fills an accept queue of length 0; later SYNs are dropped.
  filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  if (::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("filler connect failed");
  }
  pollfd p{listener_, POLLIN, 0};
  while (::poll(&p, 1, 1000) == 0) {
  }
}

UnansweredListener::~UnansweredListener() {
  ::close(filler_);
  ::close(listener_);
}

std::uint16_t refused_loopback_port() {
  std::uint16_t port = 0;
  ::close(bound_loopback_socket(port));
  return port;
}

std::optional<std::uint64_t> unacknowledged_to_loopback_port(std::uint16_t port) {
  // Rows of "sl local_address rem_address st tx_queue:rx_queue ...", addresses as hex
  // "0100007F:PPPP"; tx_queue is what was sent and not yet acknowledged.
  std::ifstream table("/proc/net/tcp");
  char remote[16];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", static_cast<unsigned>(port));
  std::optional<std::uint64_t> total;
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream row(line);
    std::string slot, local, peer, state, queues;
    if (!(row >> slot >> local >> peer >> state >> queues) || peer != remote) continue;
    total = total.value_or(0) + std::stoull(queues.substr(0, queues.find(':')), nullptr, 16);
  }
  return total;
}

}  // namespace qelvo_test
