// The bare-metal listener's address setting.
#include "http/bare_metal.h"

#include <gtest/gtest.h>

namespace agent::http {
namespace {

TEST(BareMetalAddressTest, SettingGivesHostAndPort) {
  struct Case {
    std::string setting;
    std::string host;  // empty: the setting fails
    uint16_t port;
  } const cases[] = {
      {"", "192.168.101.1", 1988},
      {"127.0.0.1", "127.0.0.1", 1988},
      {"127.0.0.1:19999", "127.0.0.1", 19999},
      {"127.0.0.1:0", "127.0.0.1", 0},
      {"::1", "::1", 1988},
      {"[::1]:2000", "::1", 2000},
      {"127.0.0.1:", "", 0},
      {"127.0.0.1:65536", "", 0},
      {"127.0.0.1:-1", "", 0},
      {"127.0.0.1:80x", "", 0},
      {"[::1]", "", 0},
  };
  for (const Case& c : cases) {
    const common::Result<ListenAddress> address = BareMetalAddress(c.setting, 1988);
    if (c.host.empty()) {
      EXPECT_FALSE(address.ok()) << c.setting;
      continue;
    }
    ASSERT_TRUE(address.ok()) << c.setting << ": " << address.message();
    EXPECT_EQ(address->host, c.host) << c.setting;
    EXPECT_EQ(address->port, c.port) << c.setting;
  }
}

}  // namespace
}  // namespace agent::http
