#include "funcs/sockstat.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "collector_values.h"
#include "fixture_root.h"
#include "funcs/gauges.h"

namespace agent::funcs {
namespace {

// A loopback listener with one accepted connection: two established sockets on this host.
class LoopbackPair {
 public:
  LoopbackPair() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    client_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(client_, reinterpret_cast<sockaddr*>(&addr), len) != 0) return;
    server_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ~LoopbackPair() {
    for (int fd : {server_, client_, listener_}) {
      if (fd >= 0) close(fd);
    }
  }
  bool ok() const { return server_ >= 0; }

 private:
  int listener_ = -1, client_ = -1, server_ = -1;
};

TEST(SocketStatSummaryMetrics, CountsThisHostsSockets) {
  LoopbackPair pair;
  ASSERT_TRUE(pair.ok());
  CollectorResult values = SocketStatSummaryMetrics();
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 3u);
  EXPECT_EQ((*values)[0].metric(), "sys.host.tcp.establish.count");
  EXPECT_EQ((*values)[1].metric(), "sys.host.tcp.timewait.count");
  EXPECT_EQ((*values)[2].metric(), "sys.host.tcp.closewait.count");
  EXPECT_GE((*values)[0].value(), 2);  // both ends of the loopback pair
  EXPECT_GE((*values)[1].value(), 0);
  EXPECT_GE((*values)[2].value(), 0);
  EXPECT_EQ(GaugeOf(Gauges().tcpConnectionCount, {"ESTAB"}), (*values)[0].value());
  EXPECT_EQ(GaugeOf(Gauges().tcpConnectionCount, {"TIME-WAIT"}), (*values)[1].value());
  EXPECT_EQ(GaugeOf(Gauges().tcpConnectionCount, {"CLOSE-WAIT"}), (*values)[2].value());
}

}  // namespace
}  // namespace agent::funcs
