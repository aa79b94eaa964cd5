#include "directprint/protocol/direct_print_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "directprint/support/loopback_sink.h"
#include "support/wait_until.h"

namespace ryn {
namespace {

using qelvo_test::LoopbackSink;
using qelvo_test::LoopbackSinkScript;

struct NeverCalledLookup {
  int started = 0;
  TcpNameLookupFactory factory() {
    struct Lookup final : TcpNameLookup {
      int* started;
      explicit Lookup(int* s) : started(s) {}
      int start(const std::string&, const std::string&) override {
        ++*started;
        return EAI_FAIL;
      }
      bool wait(int) override { return true; }
      int result(std::vector<TcpOutputAddress>&) override { return EAI_FAIL; }
      void cancel() override {}
    };
    return [this] { return std::make_unique<Lookup>(&started); };
  }
};

TEST(DirectPrintSocket, ConnectRefusals) {
  auto socket = DirectPrintSocket::create();
  NeverCalledLookup lookup;
  socket->set_name_lookup(lookup.factory());
  std::string error;
  EXPECT_FALSE(socket->connect(DirectPrintEndpoint{"127.0.0.1", 0, ""}, 1000, error));
  EXPECT_EQ(error, "Direct Print endpoint and connect timeout must be explicit.");
  EXPECT_FALSE(socket->connect(
      DirectPrintEndpoint{"127.0.0.1", 9100, ""}, 1000, error, [] { return false; }, 0));
  EXPECT_EQ(error, "Direct Print connect stop polling requires a nonzero interval.");
  EXPECT_FALSE(socket->connect(
      DirectPrintEndpoint{"127.0.0.1", 9100, ""}, 1000, error, [] { return true; }, 10));
  EXPECT_EQ(error,
            "Direct Print connection was stopped by the operator's forced disconnect request.");
  EXPECT_EQ(lookup.started, 0);

}

// What the operator reads when the connection cannot be made says what happened in words, with
// the address: never an error number or how the socket is driven.
TEST(DirectPrintSocket, ConnectFailuresSayWhatHappenedInWords) {
  const std::uint16_t refused = qelvo_test::refused_loopback_port();
  LoopbackSink sink;
  const std::string sink_port = std::to_string(sink.port());
  struct Case {
    const char* what;
    DirectPrintEndpoint endpoint;
    std::string expected;
  };
  const Case cases[] = {
      {"nothing listens", {"127.0.0.1", refused, ""},
       "Direct Print: connection refused by 127.0.0.1:" + std::to_string(refused) +
           " (no printer controller accepts connections there)"},
      {"bind address is a name", {"127.0.0.1", sink.port(), "localhost"},
       "Direct Print local bind address is not a numeric IPv4 address: localhost"},
      {"bind address not on this host", {"127.0.0.1", sink.port(), "192.0.2.1"},
       "Cannot bind Direct Print socket to 192.0.2.1: cannot assign requested address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto socket = DirectPrintSocket::create();
    std::string error;
    EXPECT_FALSE(socket->connect(c.endpoint, 5000, error));
    EXPECT_EQ(error, c.expected);
    EXPECT_EQ(error.find("errno"), std::string::npos);
    EXPECT_EQ(error.find("blocking"), std::string::npos);
    EXPECT_FALSE(socket->is_connected());
  }
}

// A connection attempt nobody answers ends at its time limit and names the address and the limit.
TEST(DirectPrintSocket, AConnectNobodyAnswersSaysWhereAndForHowLong) {
  qelvo_test::UnansweredListener unanswered;
  auto socket = DirectPrintSocket::create();
  std::string error;
  EXPECT_FALSE(socket->connect(DirectPrintEndpoint{"127.0.0.1", unanswered.port(), ""}, 300, error));
  EXPECT_EQ(error, "Direct Print: connecting to 127.0.0.1:" + std::to_string(unanswered.port()) +
                       " timed out after 300 ms (nothing answered there)");
  EXPECT_FALSE(socket->is_connected());
}

// A name whose look-up outlasts the connect's time limit is a time-out, said as one.
TEST(DirectPrintSocket, ANameLookupThatOutlastsTheTimeLimitIsATimeOut) {
  struct PendingLookup {
    std::atomic<int> cancelled{0};
    TcpNameLookupFactory factory() {
      struct Lookup final : TcpNameLookup {
        std::atomic<int>* cancelled;
        explicit Lookup(std::atomic<int>* c) : cancelled(c) {}
        int start(const std::string&, const std::string&) override { return 0; }
        bool wait(int slice_ms) override {
          std::this_thread::sleep_for(std::chrono::milliseconds(slice_ms));
          return false;
        }
        int result(std::vector<TcpOutputAddress>&) override { return EAI_FAIL; }
        void cancel() override { ++*cancelled; }
      };
      return [this] { return std::make_unique<Lookup>(&cancelled); };
    }
  } lookup;
  auto socket = DirectPrintSocket::create();
  socket->set_name_lookup(lookup.factory());
  std::string error;
  EXPECT_FALSE(socket->connect(DirectPrintEndpoint{"printer.example", 9100, ""}, 50, error));
  EXPECT_EQ(error,
            "Direct Print endpoint resolution failed: looking up printer.example timed out after 50 ms");
  EXPECT_EQ(lookup.cancelled, 1);
  EXPECT_FALSE(socket->is_connected());
}

TEST(DirectPrintSocket, StopEndsAConnectThatNeverCompletes) {
  qelvo_test::UnansweredListener unanswered;
  auto socket = DirectPrintSocket::create();
  std::atomic<int> polls{0};
  std::string error;
  EXPECT_FALSE(socket->connect(
      DirectPrintEndpoint{"127.0.0.1", unanswered.port(), ""}, 60000, error,
      [&] { return ++polls > 5; }, 10));
  EXPECT_EQ(error,
            "Direct Print connection was stopped by the operator's forced disconnect request.");
  EXPECT_FALSE(socket->is_connected());
}

TEST(DirectPrintSocket, BoundConnectionCarriesDataBothWays) {
  LoopbackSink sink;
  auto socket = DirectPrintSocket::create();
  std::string error;
  ASSERT_TRUE(
      socket->connect(DirectPrintEndpoint{"127.0.0.1", sink.port(), "127.0.0.1"}, 5000, error))
      << error;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(socket->native_handle(), reinterpret_cast<sockaddr*>(&local), &length);
  EXPECT_EQ(ntohl(local.sin_addr.s_addr), INADDR_LOOPBACK);

  EXPECT_TRUE(socket->send_all(nullptr, 0, 1000, error));
  std::vector<std::uint8_t> data(16u << 20);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 13));
  ASSERT_TRUE(socket->send_all(
      data.data(), data.size(), 60000, error, [] { return false; }, 20))
      << error;
  ::shutdown(socket->native_handle(), SHUT_WR);
  ASSERT_TRUE(qelvo_test::wait_until([&] { return sink.finished_connections() == 1; }));
  EXPECT_EQ(sink.received(), data);

  DirectPrintSocketRead read = socket->receive(4096, 60000);
  EXPECT_EQ(read.status, DirectPrintSocketRead::closed);
  EXPECT_TRUE(read.bytes.empty());
  socket->close();
  read = socket->receive(4096, 100);
  EXPECT_EQ(read.status, DirectPrintSocketRead::error);
  EXPECT_EQ(read.error_text,
            "Direct Print receive requires a connected socket, buffer, and timeout.");
}

TEST(DirectPrintSocket, StopEndsABlockedWrite) {
  LoopbackSink sink(
      LoopbackSinkScript{LoopbackSinkScript::End::stop_reading, "", 0, {}, "JOB_01", true});
  auto socket = DirectPrintSocket::create();
  std::string error;
  ASSERT_TRUE(socket->connect(DirectPrintEndpoint{"127.0.0.1", sink.port(), ""}, 5000, error))
      << error;
  std::vector<std::uint8_t> data(64u << 20);
  bool blocked = false;
  // The stop is raised only once a writability wait has found the socket full.
  const bool sent = socket->send_all(
      data.data(), data.size(), 600000, error,
      [&] {
        if (blocked) return true;
        pollfd p{socket->native_handle(), POLLOUT, 0};
        blocked = ::poll(&p, 1, 0) == 0;
        return false;
      },
      20);
  EXPECT_FALSE(sent);
  EXPECT_EQ(error,
            "Direct Print socket write was stopped by the operator's forced disconnect request.");
}

}  // namespace
}  // namespace ryn
