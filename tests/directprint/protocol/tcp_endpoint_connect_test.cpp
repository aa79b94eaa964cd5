/*
 * Checks connect_with_deadline and resolve_tcp_endpoint against loopback listeners, with name
 * resolution either scripted or done by the system. A ScriptedLookup hands its factory to the
 * function under test, supplies the addresses to try and counts how often lookups were started and
 * cancelled. The connect tests then read the outcome from the returned descriptor's peer port, the
 * kernel's socket table or the error text. Clock-based deadlines are 30 s where they must not
 * matter and 20 ms where expiry is the point.
 */
#include "directprint/protocol/tcp_endpoint_connect.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/rip_cancelled_error.h"
#include "directprint/support/loopback_sink.h"
#include "support/error_of.h"
#include "support/localhost.h"

namespace ryn {
namespace {

using Clock = std::chrono::steady_clock;

// Builds one address in the form a lookup returns: the raw bytes of a sockaddr_in in network byte
// order, with address_length giving how many of the stored bytes are meaningful. The port belongs
// to the address, so a scripted lookup can send each attempt to a different listener.
TcpOutputAddress loopback_address(std::uint16_t port) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  TcpOutputAddress address;
  std::memcpy(address.address.data(), &v4, sizeof v4);
  address.address_length = sizeof v4;
  address.family = AF_INET;
  address.socket_type = SOCK_STREAM;
  address.protocol = IPPROTO_TCP;
  return address;
}

// A lookup that the test controls: it finishes at once with `addresses`, or stays pending.
struct ScriptedLookup {
  std::vector<TcpOutputAddress> addresses;
  bool pending = false;
  // Both counters add up over every lookup made from this object, and nothing resets them.
  std::atomic<int> started{0};
  std::atomic<int> cancelled{0};

  TcpNameLookupFactory factory() {
    struct Lookup final : TcpNameLookup {
      // Points back to the script, which must therefore outlive the factory and each lookup made
      // by it.
      ScriptedLookup* owner;
      explicit Lookup(ScriptedLookup* o) : owner(o) {}
      int start(const std::string&, const std::string&) override {
        ++owner->started;
        return 0;
      }
      // True means finished. The slice is ignored and the call returns at once, so a pending
      // lookup costs no waiting time here.
      bool wait(int) override { return !owner->pending; }
      int result(std::vector<TcpOutputAddress>& out) override {
        out = owner->addresses;
        return 0;
      }
      void cancel() override { ++owner->cancelled; }
    };
    return [this] { return std::make_unique<Lookup>(this); };
  }
};

// Sockets of this host still trying to connect (SYN_SENT) to 127.0.0.1:port.
std::size_t connecting_to(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  // The first line of the table holds column titles.
  std::getline(table, line);
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  std::size_t count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (remote == wanted && state == "02") ++count;
  }
  return count;
}

// Tells which listener a connection reached, since all share the loopback address. If getpeername
// fails, the zeroed structure yields 0, which matches no listening port.
std::uint16_t peer_port(int fd) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
  return ntohs(peer.sin_port);
}

TEST(TcpEndpointConnect, NumericHostsNeverReachTheResolver) {
  qelvo_test::LoopbackSink sink;
  ScriptedLookup lookup;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  const int fd = connect_with_deadline(TcpOutputEndpoint{"127.0.0.1", sink.port(), false, 0},
                                       deadline, {}, lookup.factory());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(peer_port(fd), sink.port());
  ::close(fd);
  // "::1" is numeric too; without an IPv6 loopback the connection may fail, but never via the
  // resolver.
  qelvo_test::error_of([&] {
    ::close(connect_with_deadline(TcpOutputEndpoint{"::1", sink.port(), false, 0}, deadline, {},
                                  lookup.factory()));
  });
  EXPECT_EQ(lookup.started.load(), 0);
}

TEST(TcpEndpointConnect, AnUnansweredAddressDoesNotHoldBackTheNext) {
  qelvo_test::UnansweredListener unanswered;
  qelvo_test::LoopbackSink sink;
  ScriptedLookup lookup;
  // The unanswered address must come first: with the sink in front, the connect could succeed
  // without ever meeting the stalled one.
  lookup.addresses = {loopback_address(unanswered.port()), loopback_address(sink.port())};
  const int fd =
      connect_with_deadline(TcpOutputEndpoint{"printer.invalid", sink.port(), false, 0},
                            Clock::now() + std::chrono::seconds(30), {}, lookup.factory());
  ASSERT_GE(fd, 0);
  // One lookup serves both addresses.
  EXPECT_EQ(lookup.started.load(), 1);
  EXPECT_EQ(peer_port(fd), sink.port());
  EXPECT_EQ(connecting_to(unanswered.port()), 0u);  // the pending first attempt was closed
  ::close(fd);
}

TEST(TcpEndpointConnect, EveryAddressRefusingNamesTheLastError) {
  ScriptedLookup lookup;
  // These addresses carry their own ports, yet the expected text names the endpoint's host and
  // port, as the user entered them.
  lookup.addresses = {loopback_address(qelvo_test::refused_loopback_port()),
                      loopback_address(qelvo_test::refused_loopback_port())};
  EXPECT_EQ(qelvo_test::error_of([&] {
              connect_with_deadline(TcpOutputEndpoint{"printer.invalid", 9100, false, 0},
                                    Clock::now() + std::chrono::seconds(30), {}, lookup.factory());
            }),
            "TCP output: connection refused by printer.invalid:9100 (nothing accepts print jobs "
            "there)");
}

TEST(TcpEndpointConnect, PendingLookupIsCancelledOnCancelAndDeadline) {
  ScriptedLookup lookup;
  lookup.pending = true;
  int polls = 0;
  try {
    // The callback declines three times and cancels on the fourth poll, long before the 30 s
    // deadline, so only the cancel can end this call.
    connect_with_deadline(
        TcpOutputEndpoint{"printer.invalid", 9100, false, 0},
        Clock::now() + std::chrono::seconds(30), [&] { return ++polls > 3; }, lookup.factory());
    ADD_FAILURE() << "not cancelled";
  } catch (const RipCancelledError& e) {
    EXPECT_STREQ(e.what(), "TCP output cancelled");
  }
  EXPECT_EQ(lookup.cancelled.load(), 1);

  // The same script is still pending, but now there is no cancel callback and the deadline ends
  // the wait. The count goes from 1 to 2.
  EXPECT_EQ(qelvo_test::error_of([&] {
              connect_with_deadline(TcpOutputEndpoint{"printer.invalid", 9100, false, 0},
                                    Clock::now() + std::chrono::milliseconds(20), {},
                                    lookup.factory());
            }),
            "TCP output: overall deadline exceeded during DNS resolution");
  EXPECT_EQ(lookup.cancelled.load(), 2);
}

TEST(TcpEndpointConnect, ResolveRefusesBadArguments) {
  const auto slice = [] { return std::int32_t{50}; };
  struct Case {
    std::string host;
    bool with_slice;
    std::string text;
  };
  // Each case spoils one argument and keeps the others valid, so the text can only come from that
  // check. The byte 0xFF never occurs in valid UTF-8.
  for (const Case& c : {Case{"", true, "TCP output: endpoint host is empty"},
                        Case{"printer", false, "TCP output: DNS wait callback is empty"},
                        Case{"pr\xff"
                             "inter",
                             true, "TCP output: endpoint host is not valid UTF-8"}}) {
    try {
      resolve_tcp_endpoint(c.host, 9100,
                           c.with_slice ? std::function<std::int32_t()>(slice) : nullptr);
      ADD_FAILURE() << c.text;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.text);
    }
  }
  ScriptedLookup lookup;
  // Here the callback exists but returns a slice of 0, which is refused while the lookup is still
  // unfinished.
  lookup.pending = true;
  EXPECT_EQ(qelvo_test::error_of([&] {
              resolve_tcp_endpoint(
                  "printer", 9100, [] { return 0; }, lookup.factory());
            }),
            "TCP output: invalid DNS wait slice");
}

TEST(TcpEndpointConnect, SystemLookupResolvesLocalhost) {
  // "localhost" comes from the hosts file, so this needs no network.
  QELVO_SKIP_WITHOUT_LOCALHOST();
  const auto addresses = resolve_tcp_endpoint("localhost", 9100, [] { return std::int32_t{50}; });
  ASSERT_FALSE(addresses.empty());
  for (const auto& a : addresses) {
    EXPECT_TRUE(a.family == AF_INET || a.family == AF_INET6);
    EXPECT_EQ(a.socket_type, SOCK_STREAM);
  }
}

// glibc reports a wait slice that ends before the lookup as EAI_SYSTEM: with 1 ms slices some of
// these lookups outlast a slice, and each must simply wait on rather than fail the connect.
TEST(TcpEndpointConnect, ASliceEndingBeforeTheSystemLookupWaitsOn) {
  QELVO_SKIP_WITHOUT_LOCALHOST();
  // Whether a lookup outlasts its slice is a matter of timing, so many repeats are needed to meet
  // the case.
  for (int i = 0; i < 300; ++i) {
    std::vector<TcpOutputAddress> addresses;
    ASSERT_NO_THROW(addresses = resolve_tcp_endpoint("localhost", 9100, [] { return std::int32_t{1}; }))
        << "lookup " << i;
    ASSERT_FALSE(addresses.empty());
  }
}

}  // namespace
}  // namespace ryn
