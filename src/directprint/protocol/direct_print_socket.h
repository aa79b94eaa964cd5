#pragma once

// The TCP transport of Direct Print: one retained, non-blocking connection to the printer
// controller, opened within a deadline (optionally from a given local address) and read and
// written with time limits. Waits are cut into stop-poll slices so that an operator's forced
// disconnect is noticed during a connect, a lookup or a long write. Every outcome is a status or
// a text; nothing throws out of it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "directprint/protocol/tcp_endpoint_connect.h"

namespace ryn {

struct DirectPrintEndpoint {
  std::string host;
  std::uint16_t port = 0;
  std::string local_bind_address;  // numeric address or empty
};

struct DirectPrintSocketRead {
  enum Status { data = 0, timeout = 1, closed = 2, error = 3 };
  int status = error;
  std::vector<std::uint8_t> bytes;
  std::string error_text;
};

class DirectPrintSocket {
 public:
  static std::unique_ptr<DirectPrintSocket> create();
  ~DirectPrintSocket();
  DirectPrintSocket(const DirectPrintSocket&) = delete;
  DirectPrintSocket& operator=(const DirectPrintSocket&) = delete;

  // Closes any held socket first. `stop` may be empty; when given, stop_poll_ms must not be 0.
  bool connect(const DirectPrintEndpoint& endpoint, std::uint32_t timeout_ms, std::string& error,
               const std::function<bool()>& stop = {}, std::uint32_t stop_poll_ms = 0);
  DirectPrintSocketRead receive(std::size_t maximum, std::uint32_t timeout_ms);
  bool send_all(const void* data, std::size_t length, std::uint32_t timeout_ms, std::string& error,
                const std::function<bool()>& stop = {}, std::uint32_t stop_poll_ms = 0);
  void close();
  bool is_connected() const { return fd_ >= 0; }
  int native_handle() const { return fd_; }

  // The name lookup used by connect (tests substitute one); empty means getaddrinfo_a.
  void set_name_lookup(TcpNameLookupFactory lookup) { lookup_ = std::move(lookup); }

 private:
  DirectPrintSocket() = default;
  int fd_ = -1;
  TcpNameLookupFactory lookup_;
};

// Binds `fd` of `family` to the numeric address text (port 0); an empty text binds nothing.
bool bind_direct_print_local_address(int fd, int family, const std::string& address,
                                     std::string& error);
// poll for reading and/or writing (errors always count): 0 time-out, negative failure, positive
// ready.
int wait_socket_ready(int fd, bool for_reading, bool for_writing, std::uint32_t timeout_ms);
// 0 when the deadline has passed, else the whole milliseconds left (at least 1, at most
// 0xFFFFFFFF).
std::uint32_t remaining_ms_until(std::chrono::steady_clock::time_point deadline);

}  // namespace ryn
