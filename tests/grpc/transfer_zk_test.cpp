// The transfer client and the pool's expiry through a real ZooKeeper: receivers register
// themselves under the transfer node, the name service watches it.
#include <gtest/gtest.h>

#include "config/config.h"
#include "grpc/pool.h"
#include "grpc/service_addr.h"
#include "grpc/transfer.h"
#include "grpc/transfer_stats.h"
#include "nameservice/name_service.h"
#include "testlib/log_capture.h"
#include "testlib/process.h"
#include "testlib/sink_process.h"
#include "testlib/zk_server.h"

namespace agent::grpc {
namespace {

// The node the sinks register under; the config's transfer.ns and the name service's transferns
// watch both point here.
constexpr const char* kTransferPath = "/svc/transfer";

// One value is enough, since these tests check where requests go, not what they contain.
std::vector<orvex3::TransferRequest_MetricValue> oneValue() {
  std::vector<orvex3::TransferRequest_MetricValue> out(1);
  out[0].set_metric("mem.used");
  out[0].set_value(42);
  return out;
}

// Each test starts its own ZooKeeper server, so registrations never carry over from one test to
// another. TearDown runs before any member is destroyed and stops the name-service watchers first.
class TransferZkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testlib::LogCapture::Get();
    // If the server does not start, its output file is printed to show why.
    ASSERT_TRUE(zk_.Start()) << testlib::ReadFile(zk_.dir() + "/server.out");
    ResetTransferStats();
    config::GlobalConfig cfg;
    cfg.ip = "10.9.8.7";
    cfg.zk = zk_.ConnString();
    cfg.transfer.ns = kTransferPath;
    cfg.transfer.timeout = 3;  // transfer.addr stays empty: the name service decides
    config::Set(cfg);
  }
  void TearDown() override { names_.StopWatchers(); }

  // Each sink registers under kTransferPath with its own node name, so several receivers can be
  // listed at once.
  std::unique_ptr<testlib::SinkProcess> startSink(const std::string& node) {
    auto sink = std::make_unique<testlib::SinkProcess>(std::vector<std::string>{
        "--zk", zk_.ConnString(), "--register", kTransferPath, "--node", node});
    EXPECT_TRUE(sink->Start());
    return sink;
  }

  // The transfer instances the name service currently lists.
  std::set<std::string> listed() const {
    // A failed lookup counts as an empty set, which lets WaitFor keep polling while the name
    // service has nothing yet.
    common::Result<std::set<std::string>> all = GetAllServiceAddr(names_, "transferns");
    return all.ok() ? std::move(all).value() : std::set<std::string>{};
  }

  testlib::ZkServer zk_;
  std::stop_source stop_;
  nameservice::NameContainer names_;
  GrpcCache pool_{names_, common::RealClock()};
  Upstream up_{pool_, names_};
};

// Update and StringUpdate both resolve transferns to the one registered sink. Only Update leaves a
// pooled connection behind. request_stop ends the name service started with stop_'s token.
TEST_F(TransferZkTest, UpdateFindsTheReceiverThroughTransferns) {
  auto sink = startSink("a");
  nameservice::InitNameService(stop_.get_token(), names_, zk_.ConnString(),
                               {{"transferns", kTransferPath}});
  ASSERT_EQ(listed(), (std::set<std::string>{sink->addr()}));

  ASSERT_TRUE(Update(up_, oneValue(), 0).ok());
  ASSERT_TRUE(StringUpdate(up_, {}).ok());
  EXPECT_EQ(sink->Requests("Update").size(), 1u);
  EXPECT_EQ(sink->Requests("StringUpdate").size(), 1u);
  EXPECT_EQ(pool_.GetConnNums(), (std::map<std::string, int>{{sink->addr(), 1}}));
  stop_.request_stop();
}

TEST_F(TransferZkTest, ExpirySweepDropsAReceiverThatLeft) {
  auto a = startSink("a");
  auto b = startSink("b");
  nameservice::InitNameService(stop_.get_token(), names_, zk_.ConnString(),
                               {{"transferns", kTransferPath}});
  ASSERT_EQ(listed(), (std::set<std::string>{a->addr(), b->addr()}));
  // One pooled connection to each receiver.
  ConnResult toA = pool_.GetOneConn(a->addr());
  ConnResult toB = pool_.GetOneConn(b->addr());
  ASSERT_TRUE(toA.ok() && toB.ok());
  toA->conn->Close();
  toB->conn->Close();

  a->Stop();  // its ephemeral node goes; the watch brings the change to the name table
  // The watch update arrives asynchronously, so the test polls for up to 20 seconds until only b
  // is listed.
  ASSERT_TRUE(testlib::WaitFor([&] { return listed() == std::set<std::string>{b->addr()}; },
                               std::chrono::seconds(20)));
  const size_t mark = testlib::LogCapture::Get().Mark();
  // SweepExpired compares the pooled addresses with the current transferns listing, drops a's
  // connection and logs the expired addresses in brackets.
  pool_.SweepExpired("transferns");
  EXPECT_EQ(pool_.GetConnNums(), (std::map<std::string, int>{{b->addr(), 1}}));
  EXPECT_NE(testlib::LogCapture::Get().Since(mark).find(
                "[grpc][ClearExpireConns] expire transfer nodes: [" + a->addr() + "]"),
            std::string::npos);

  // Sends keep working with the remaining receiver.
  ASSERT_TRUE(Update(up_, oneValue(), 0).ok());
  // With a gone, the send is routed to b.
  EXPECT_EQ(b->Requests("Update").size(), 1u);
  stop_.request_stop();
}

}  // namespace
}  // namespace agent::grpc
