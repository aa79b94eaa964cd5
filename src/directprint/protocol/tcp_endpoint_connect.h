#pragma once

// Turning a host and port into a connected TCP socket within a deadline, with cancellation: the
// asynchronous name lookup, waited on in caller-sized slices, and the staggered connection
// attempts of the plain TCP output.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "directprint/protocol/tcp_output_endpoint.h"

namespace ryn {

// One resolved address, exactly as the resolver returned it.
struct TcpOutputAddress {
  std::array<unsigned char, 128> address{};  // zero-filled after address_length
  std::size_t address_length = 0;            // 1..128
  int family = 0;                            // AF_INET or AF_INET6
  int socket_type = 0;                       // SOCK_STREAM
  int protocol = 0;                          // IPPROTO_TCP
};

// One asynchronous name lookup. The real one is getaddrinfo_a; tests substitute one that they
// hold pending.
class TcpNameLookup {
 public:
  virtual ~TcpNameLookup() = default;
  // Starts the lookup of host and service (the port in decimal). Returns 0 or a gai error code.
  virtual int start(const std::string& host, const std::string& service) = 0;
  // Waits at most `ms` milliseconds. True once the lookup has finished; throws std::runtime_error
  // when the wait itself fails.
  virtual bool wait(int ms) = 0;
  // After a finished lookup: its gai result code (0 on success) and its addresses in order.
  virtual int result(std::vector<TcpOutputAddress>& addresses) = 0;
  // Cancels a pending lookup. Returns once nothing of it is left to the caller (a lookup that
  // cannot be cancelled at once finishes and is freed in the background).
  virtual void cancel() = 0;
};

using TcpNameLookupFactory = std::function<std::unique_ptr<TcpNameLookup>()>;

// The getaddrinfo_a lookup.
std::unique_ptr<TcpNameLookup> make_system_name_lookup();

// Resolves host and port into the resolver's addresses, never empty on success. `wait_slice` is
// called before each wait while the lookup is pending and returns the milliseconds to wait next;
// it may throw (the lookup is cancelled first, then the exception passes on).
std::vector<TcpOutputAddress> resolve_tcp_endpoint(const std::string& host, std::uint16_t port,
                                                   const std::function<std::int32_t()>& wait_slice,
                                                   const TcpNameLookupFactory& lookup = {});

// One connected, non-blocking TCP socket for endpoint.host and endpoint.port, owned by the
// caller. Numeric IPv4/IPv6 hosts are used directly; other hosts are resolved first. Attempts
// start 250 ms apart and overlap; the first that completes wins.
int connect_with_deadline(const TcpOutputEndpoint& endpoint,
                          std::chrono::steady_clock::time_point deadline,
                          const std::function<bool()>& cancel,
                          const TcpNameLookupFactory& lookup = {});

// `words` + ": " + the system's words for the error number (C locale, first letter lowered), as
// every socket failure an operator reads is put: "connect failed: connection refused".
std::string errno_text(const std::string& words, int code);

// What the operator reads when no address of host:port took the connection: "<who>: connection
// refused by <host>:<port> (<refused_hint>)" when the last attempt was refused, else "<who>: cannot
// connect to <host>:<port>", with the last attempt's failure in brackets where there is one.
std::string connect_failure_text(const std::string& who, const std::string& host, std::uint16_t port,
                                 int last_connect_error, const std::string& last_error,
                                 const std::string& refused_hint);

// "TCP output: overall deadline exceeded during " + what.
[[noreturn]] void throw_tcp_output_deadline(const std::string& what);
// Throws RipCancelledError "TCP output cancelled" when cancel is set and returns true.
void poll_tcp_output_cancel(const std::function<bool()>& cancel);

}  // namespace ryn
