#include "funcs/sockstat.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "collector_values.h"
#include "fixture_root.h"
#include "funcs/gauges.h"

namespace agent::funcs {
namespace {

// Loopback connections in a chosen TCP state. Each connection is made through one listener;
// Close::Client leaves the accepting side in CLOSE-WAIT, Close::Both (client first) leaves the
// client side in TIME-WAIT, Close::None leaves both sides established.
class LoopbackConnections {
 public:
  enum class Close { None, Client, Both };

  LoopbackConnections(int count, Close close) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(listener_, count) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    for (int i = 0; i < count; ++i) {
      int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(client, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        ::close(client);
        return;
      }
      int server = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (server < 0) {
        ::close(client);
        return;
      }
      if (close != Close::None) {
        ::close(client);
        client = -1;
      }
      if (close == Close::Both) {
        ::close(server);
        server = -1;
      }
      fds_.push_back(client);
      fds_.push_back(server);
    }
    ok_ = true;
  }
  ~LoopbackConnections() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
    if (listener_ >= 0) ::close(listener_);
  }
  bool ok() const { return ok_; }

 private:
  int listener_ = -1;
  std::vector<int> fds_;
  bool ok_ = false;
};

struct SocketCounts {
  double established = 0, timeWait = 0, closeWait = 0;
};

SocketCounts Count() {
  CollectorResult values = SocketStatSummaryMetrics();
  EXPECT_TRUE(values);
  if (!values || values->size() != 3) return {};
  return {(*values)[0].value(), (*values)[1].value(), (*values)[2].value()};
}

TEST(SocketStatSummaryMetrics, NamesAndGauges) {
  CollectorResult values = SocketStatSummaryMetrics();
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 3u);
  EXPECT_EQ((*values)[0].metric(), "sys.host.tcp.establish.count");
  EXPECT_EQ((*values)[1].metric(), "sys.host.tcp.timewait.count");
  EXPECT_EQ((*values)[2].metric(), "sys.host.tcp.closewait.count");
  EXPECT_EQ(GaugeOf(Gauges().tcpConnectionCount, {"ESTAB"}), (*values)[0].value());
  EXPECT_EQ(GaugeOf(Gauges().tcpConnectionCount, {"TIME-WAIT"}), (*values)[1].value());
  EXPECT_EQ(GaugeOf(Gauges().tcpConnectionCount, {"CLOSE-WAIT"}), (*values)[2].value());
}

// Connections this test opens in each state raise that state's count by at least their number.
// Other programs on the host may close connections between the two counts, so a round that sees
// a smaller rise is measured again (a few rounds); a collector that miscounts fails every round.
TEST(SocketStatSummaryMetrics, CountsTheConnectionsThisTestOpens) {
  constexpr int kEach = 8;
  bool seen = false;
  std::string rounds;
  for (int round = 0; round < 3 && !seen; ++round) {
    const SocketCounts before = Count();
    LoopbackConnections established(kEach, LoopbackConnections::Close::None);
    LoopbackConnections closeWait(kEach, LoopbackConnections::Close::Client);
    LoopbackConnections timeWait(kEach, LoopbackConnections::Close::Both);
    ASSERT_TRUE(established.ok() && closeWait.ok() && timeWait.ok());
    const SocketCounts after = Count();
    seen = after.established - before.established >= 2 * kEach &&
           after.closeWait - before.closeWait >= kEach &&
           after.timeWait - before.timeWait >= kEach;
    rounds += fmt::format("round {}: ESTAB {} -> {}, CLOSE-WAIT {} -> {}, TIME-WAIT {} -> {}\n",
                          round, before.established, after.established, before.closeWait,
                          after.closeWait, before.timeWait, after.timeWait);
  }
  EXPECT_TRUE(seen) << rounds;
}

}  // namespace
}  // namespace agent::funcs
