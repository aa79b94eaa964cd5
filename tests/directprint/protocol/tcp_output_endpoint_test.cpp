#include "directprint/protocol/tcp_output_endpoint.h"

#include <gtest/gtest.h>

#include "settings/rip_settings.h"

namespace {

TEST(OutputMethod, TargetIsComparedWholeAfterLowerCasing) {
  struct Case {
    const char* target;
    bool tcp;
    bool direct;
  };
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

TEST(TcpOutputEndpoint, DefaultsAreEmpty) {
  const ryn::TcpOutputEndpoint endpoint;
  EXPECT_TRUE(endpoint.host.empty());
  EXPECT_EQ(endpoint.port, 0);
  EXPECT_FALSE(endpoint.safe_transfer_speed);
  EXPECT_EQ(endpoint.timeout_ms, 0u);
}

}  // namespace
