// The agent's short names: the table from the configuration, the start-up load and the refresh.
#include <gtest/gtest.h>

#include <thread>

#include "config/config.h"
#include "ns/ns.h"
#include "testlib/log_capture.h"
#include "testlib/zk_nodes.h"
#include "testlib/zk_server.h"
#include "zookeeper/zk_pool.h"

namespace agent::ns {
namespace {

using namespace std::chrono_literals;

const auto* const kLogEnv =
    ::testing::AddGlobalTestEnvironment(new testlib::LogCaptureEnvironment);

// Builds a configuration with the given connection string and gray path, and fixed heartbeat and
// transfer paths.
config::GlobalConfig configWith(const std::string& zk, const std::string& gray) {
  config::GlobalConfig cfg;
  cfg.zk = zk;
  cfg.heartbeat.ns = "/svc/hbs";
  cfg.transfer.ns = "/svc/transfer";
  cfg.transfer.gray = gray;
  return cfg;
}

// config::Set replaces the global configuration that BuildShortNames reads. transfergray is added
// only when the gray path is non-empty.
TEST(BuildShortNames, GrayOnlyWhenConfigured) {
  config::Set(configWith("127.0.0.1:1", ""));
  EXPECT_EQ(BuildShortNames(),
            (nameservice::ShortNameTable{{"heartbeatns", "/svc/hbs"}, {"transferns", "/svc/transfer"}}));
  config::Set(configWith("127.0.0.1:1", "/svc/gray"));
  EXPECT_EQ(BuildShortNames(), (nameservice::ShortNameTable{{"heartbeatns", "/svc/hbs"},
                                                            {"transferns", "/svc/transfer"},
                                                            {"transfergray", "/svc/gray"}}));
  config::GlobalConfig empty;
  config::Set(empty);
  EXPECT_EQ(BuildShortNames(), (nameservice::ShortNameTable{{"heartbeatns", ""}, {"transferns", ""}}))
      << "both names are registered even when their keys are empty";
}

// Starts a ZooKeeper server with one transfer instance (t1) and one heartbeat instance (h1).
class NsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << testlib::ReadFile(server_.dir() + "/server.out");
    writer_ = testlib::ConnectWriter(server_);
    ASSERT_NE(writer_, nullptr);
    ASSERT_EQ(writer_->CreateInstance("/svc/transfer", "t1", "10.0.0.1", 5000, false), "");
    ASSERT_EQ(writer_->CreateInstance("/svc/hbs", "h1", "10.0.0.9", 6000, false), "");
  }
  // Stopping comes first so that loops waiting on stop_ end. Then the watchers stop and the shared
  // pool is closed.
  void TearDown() override {
    stop_.request_stop();
    names_.StopWatchers();
    zookeeper::ClosePool();
  }

  // The instances of `shortName` listed now; none when the lookup fails.
  size_t instanceCount(const std::string& shortName) const {
    const nameservice::NameBatchResult all = nameservice::GetAllInstance(names_, shortName);
    return all.ok() ? all->size() : 0;
  }

  testlib::ZkServer server_;
  std::unique_ptr<zknode::NodeWriter> writer_;
  std::stop_source stop_;
  nameservice::NameContainer names_;
};

// InitNameService returns once the configured names are loaded. Each name has a single instance,
// so GetInstance must return it. The instance added afterwards arrives through the watch.
TEST_F(NsTest, StartUpLoadsTheConfiguredNamesAndWatchesThem) {
  config::Set(configWith(server_.ConnString(), ""));
  InitNameService(stop_.get_token(), common::RealClock(), names_, BuildShortNames());

  nameservice::Instance transfer = nameservice::GetInstance(names_, "transferns");
  EXPECT_EQ(transfer.ip, "10.0.0.1");
  EXPECT_EQ(transfer.port, 5000u);
  EXPECT_EQ(nameservice::GetInstance(names_, "heartbeatns").ip, "10.0.0.9");
  EXPECT_EQ(nameservice::GetAllInstance(names_, "transfergray").status(),
            nameservice::ErrShortNameUnknown);

  ASSERT_EQ(writer_->CreateInstance("/svc/transfer", "t2", "10.0.0.2", 5000, false), "");
  EXPECT_TRUE(testlib::WaitFor(
      [this] { return instanceCount("transferns") == 2; }, 30s));
}

TEST_F(NsTest, RefreshReadsTheConnectionStringAfresh) {
  config::Set(configWith(server_.ConnString(), ""));
  const nameservice::ShortNameTable table = {{"transferns", "/svc/transfer"}};
  // RefreshNames reloads the table every 200ms until the jthread's stop token is set at the end of
  // the test.
  std::jthread refresh([&](std::stop_token stop) { RefreshNames(stop, common::RealClock(), names_, table, 200ms); });

  // No watch on this name: only the refresh can bring the new instance.
  EXPECT_TRUE(testlib::WaitFor(
      [this] { return instanceCount("transferns") == 1; }, 30s));
  ASSERT_EQ(writer_->CreateInstance("/svc/transfer", "t2", "10.0.0.2", 5000, false), "");
  EXPECT_TRUE(testlib::WaitFor(
      [this] { return instanceCount("transferns") == 2; }, 30s));

  // A changed `zk` reaches the next refresh; its failure keeps the list.
  auto& log = testlib::LogCapture::Get();
  size_t mark = log.Mark();
  // Emptying zk in the configuration makes the next refresh fail. The failure is logged with an
  // empty server, and the list keeps its two instances.
  config::Update([](config::GlobalConfig& cfg) { cfg.zk = ""; });
  EXPECT_TRUE(testlib::WaitFor(
      [&] {
        return log.Since(mark).find("zk server: , short name: transferns") != std::string::npos;
      },
      30s));
  EXPECT_EQ(instanceCount("transferns"), 2u);
}

TEST_F(NsTest, StopEndsAFirstLoadWaitingForZooKeeper) {
  // A free loopback port has no server behind it, so the first load cannot get a session.
  config::Set(configWith("127.0.0.1:" + std::to_string(testlib::FreeLoopbackPort()), ""));
  std::atomic<bool> done{false};
  std::jthread start([&] {
    InitNameService(stop_.get_token(), common::RealClock(), names_, BuildShortNames());
    done = true;
  });
  // After a second the load must still be waiting. Requesting stop has to end it.
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(done);
  stop_.request_stop();
  EXPECT_TRUE(testlib::WaitFor([&] { return done.load(); }, 30s));
}

}  // namespace
}  // namespace agent::ns
