// Watch chains across ZooKeeper outages: a server that is not up yet, restarts, lost sessions.
#include <atomic>
#include <thread>

#include "nameservice/name_service.h"
#include "testlib/closed_port.h"
#include "zk_fixture.h"

namespace agent::nameservice {
namespace {

const auto* const kRestartLogEnv =
    ::testing::AddGlobalTestEnvironment(new testlib::LogCaptureEnvironment);

TEST_F(ZkNameTest, FirstLoadWaitsForTheServer) {
  writer_.reset();
  server_.Stop();
  std::atomic<bool> done{false};
  std::jthread load([&](std::stop_token stop) {
    InitNameService(stop, container_, server_.ConnString(), {{"transferns", kPath}});
    done = true;
  });
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(done) << "the first load waits for a session";
  ASSERT_TRUE(server_.Start());
  ASSERT_TRUE(testlib::WaitFor([&] { return done.load(); }, 30s));
  EXPECT_EQ(listedCount("transferns"), 2u);
}

TEST_F(ZkNameTest, ChainSurvivesAServerRestart) {
  ASSERT_TRUE(
      container_.FetchZkName(stop_.get_token(), server_.ConnString(), "transferns", kPath).ok());
  writer_.reset();
  ASSERT_TRUE(server_.Restart());
  addInstance("node-c", "10.0.0.3");
  EXPECT_TRUE(waitForIps({"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
}

TEST_F(ZkNameTest, ChainFindsTheListedServerThatComesBack) {
  testlib::ClosedPort dead;  // listed first, never up
  const std::string cstr = dead.ConnString() + "," + server_.ConnString();
  ASSERT_TRUE(container_.FetchZkName(stop_.get_token(), cstr, "transferns", kPath).ok());
  writer_.reset();
  server_.Stop();
  std::this_thread::sleep_for(8s);
  ASSERT_TRUE(server_.Start());
  // Two changes in a row: the second can only be seen through a watch set after the first.
  addInstance("node-c", "10.0.0.3");
  EXPECT_TRUE(waitForIps({"10.0.0.1", "10.0.0.2", "10.0.0.3"}, 20s));
  addInstance("node-d", "10.0.0.4");
  EXPECT_TRUE(waitForIps({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}, 20s));
}

TEST_F(ZkNameTest, ChainIsReArmedAfterTheSessionIsLost) {
  writer_.reset();
  server_.Stop();
  server_.SaveData();
  ASSERT_TRUE(server_.Start());
  ASSERT_TRUE(
      container_.FetchZkName(stop_.get_token(), server_.ConnString(), "transferns", kPath).ok());
  auto& log = testlib::LogCapture::Get();
  size_t mark = log.Mark();

  ASSERT_TRUE(testlib::RestartOnSavedData(server_));
  ASSERT_TRUE(testlib::WaitFor(
      [&] { return log.Since(mark).find("cat watcher type=not-watching") != std::string::npos; },
      30s));
  // Two changes in a row: the second can only be seen through a watch set after the first.
  addInstance("node-c", "10.0.0.3");
  EXPECT_TRUE(waitForIps({"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  addInstance("node-d", "10.0.0.4");
  EXPECT_TRUE(waitForIps({"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}));
}

TEST_F(ZkNameTest, TwentyRestartsLeakNoDescriptors) {
  writer_.reset();
  server_.Stop();
  server_.SaveData();
  ASSERT_TRUE(server_.Start());
  ASSERT_TRUE(
      container_.FetchZkName(stop_.get_token(), server_.ConnString(), "transferns", kPath).ok());

  int baseline = -1;
  for (int i = 0; i < 20; ++i) {
    // Every other round the server also forgets the session (and the instances added since).
    if (i % 2 == 0) {
      ASSERT_TRUE(server_.Restart());
    } else {
      ASSERT_TRUE(testlib::RestartOnSavedData(server_));
    }
    const std::string child = "round-" + std::to_string(i);
    addInstance(child, "10.1.0." + std::to_string(i));
    ASSERT_TRUE(testlib::WaitFor(
        [&] {
          for (const std::string& ip : ips()) {
            if (ip == "10.1.0." + std::to_string(i)) return true;
          }
          return false;
        },
        30s))
        << "round " << i;
    if (i == 1) baseline = testlib::OpenFdCount();
  }
  EXPECT_LE(testlib::OpenFdCount(), baseline + 2);
}

}  // namespace
}  // namespace agent::nameservice
