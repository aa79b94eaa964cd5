/*
 * Checks how the output target text selects an output method, and what an endpoint holds before
 * anything fills it in. The first two tests walk tables of cases and compare each row with the
 * functions under test, using EXPECT so that a failing row does not stop the later ones. Both
 * tables mix changes of letter case with near misses, since a target counts only as a whole.
 */
#include "directprint/protocol/tcp_output_endpoint.h"

#include <gtest/gtest.h>

#include <string>

#include "settings/rip_settings.h"

namespace {

TEST(OutputMethod, TargetIsComparedWholeAfterLowerCasing) {
  struct Case {
    const char* target;
    bool tcp;
    bool direct;
  };
  // A leading space or a mere part of the name must fail: " tcp" and "direct" select neither
  // method.
  const Case cases[] = {{"tcp", true, false},
                        {"TCP", true, false},
                        {" tcp", false, false},
                        {"hoson_direct", false, true},
                        {"Hoson_Direct", false, true},
                        {"file", false, false},
                        {"", false, false},
                        {"direct", false, false}};
  for (const Case& c : cases) {
    ryn::RipSettings settings;
    settings.output_target = c.target;
    EXPECT_EQ(ryn::is_tcp_output(settings), c.tcp) << c.target;
    EXPECT_EQ(ryn::is_hoson_direct_output(settings), c.direct) << c.target;
  }
}

// Entering and leaving Direct Print: the whole target compared, letter case aside.
TEST(TcpOutputEndpoint, DirectPrintIsEnteredOrLeftOnlyAcrossItsOwnTarget) {
  struct Case {
    const char* from;
    const char* to;
    bool enters;
    bool leaves;
  };
  // "hoson_direct" to "HOSON_DIRECT" is the same target twice, so it neither enters nor leaves.
  const Case cases[] = {{"file", "hoson_direct", true, false},  {"tcp", "HOSON_DIRECT", true, false},
                        {"hoson_direct", "file", false, true},  {"Hoson_Direct", "tcp", false, true},
                        {"hoson_direct", "HOSON_DIRECT", false, false}, {"file", "tcp", false, false},
                        {"file", " hoson_direct", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(ryn::output_method_enters_hoson_direct(c.from, c.to), c.enters);
    EXPECT_EQ(ryn::output_method_leaves_hoson_direct(c.from, c.to), c.leaves);
  }
}

TEST(TcpOutputEndpoint, DefaultsAreEmpty) {
  const ryn::TcpOutputEndpoint endpoint;
  EXPECT_TRUE(endpoint.host.empty());
  EXPECT_EQ(endpoint.port, 0);
  EXPECT_FALSE(endpoint.safe_transfer_speed);
  EXPECT_EQ(endpoint.timeout_ms, 0u);
}

}  // namespace
