// Loading names from a real ZooKeeper: lookups, undecodable children, failures, watch chains.
#include <set>
#include <thread>

#include "nameservice/name_service.h"
#include "zk_fixture.h"

namespace agent::nameservice {
namespace {

// A namespace-scope constant registers the log capture environment before the tests run, so
// LogCapture can collect lines from each test.
const auto* const kFetchLogEnv =
    ::testing::AddGlobalTestEnvironment(new testlib::LogCaptureEnvironment);

TEST_F(ZkNameTest, FirstLoadServesLookups) {
  // The writer reports success as an empty error string.
  ASSERT_EQ(writer_->EnsurePath("/svc/empty"), "");
  auto& log = testlib::LogCapture::Get();
  size_t mark = log.Mark();
  InitNameService(stop_.get_token(), container_, server_.ConnString(),
                  {{"transferns", kPath}, {"heartbeatns", "/svc/empty"}});

  std::set<std::string> seen;
  // GetInstance picks one instance per call. Across 200 calls the test expects both ips to appear,
  // each with the shared port 5000.
  for (int i = 0; i < 200; ++i) {
    Instance got = GetInstance(container_, "transferns");
    EXPECT_EQ(got.port, 5000u);
    seen.insert(got.ip);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"10.0.0.1", "10.0.0.2"}));

  std::vector<std::string> children;
  ASSERT_EQ(writer_->Children(kPath, children), "");
  NameBatchResult all = GetAllInstance(container_, "transferns");
  ASSERT_TRUE(all.ok()) << all.message();
  ASSERT_EQ(all->size(), 2u);
  // Each batch entry is compared with the child at the same index, so the batch must follow the
  // order of the child list ZooKeeper returns.
  for (size_t k = 0; k < children.size(); ++k) {
    EXPECT_EQ((*all)[k].ip(), children[k] == "node-a" ? "10.0.0.1" : "10.0.0.2");
  }

  // A failed lookup through GetInstance gives an empty ip and port 0 instead of an error.
  // GetAllInstance reports the status: empty list here, unknown name for transfergray.
  EXPECT_EQ(GetInstance(container_, "heartbeatns").ip, "");
  EXPECT_EQ(GetAllInstance(container_, "heartbeatns").status(), ErrShortNameEmpty);
  EXPECT_EQ(GetInstance(container_, "transfergray").port, 0u);
  const std::string text = log.Since(mark);
  EXPECT_NE(text.find("shortname length to zk node empty"), std::string::npos);
  EXPECT_NE(text.find("shortname to zk node empty"), std::string::npos);
  EXPECT_NE(text.find("[update_names]name container info:"), std::string::npos);
}

// node-c has an ip and no port, and node-d holds bytes that are not a record. The log expects both
// to fail parsing and be left out, so only the two good ips remain.
TEST_F(ZkNameTest, UndecodableChildrenAreLoggedAndLeftOut) {
  NameNodeContent noPort;
  noPort.set_ip("10.0.0.3");
  ASSERT_EQ(writer_->CreateNode(std::string(kPath) + "/node-c", noPort.SerializePartialAsString(),
                                false),
            "");
  ASSERT_EQ(writer_->CreateNode(std::string(kPath) + "/node-d", "\xff\xff garbage", false), "");
  auto& log = testlib::LogCapture::Get();

  size_t mark = log.Mark();
  ASSERT_TRUE(
      container_.FetchZkName(stop_.get_token(), server_.ConnString(), "transferns", kPath).ok());
  // With a 0s limit the test does not wait for a watch: the two ips must already be listed when
  // the fetch returns.
  EXPECT_TRUE(waitForIps({"10.0.0.1", "10.0.0.2"}, 0s));
  std::string text = log.Since(mark);
  EXPECT_NE(text.find("parse name node[/svc/transfer/node-c]'s content fail:"), std::string::npos)
      << text;
  EXPECT_NE(text.find("parse name node[/svc/transfer/node-d]'s content fail:"), std::string::npos);

  mark = log.Mark();
  // Clearing the list first means only FetchZkListName can refill it. That path logs its parse
  // failures with its own prefix, checked below.
  container_.ClearNameValues("transferns");
  const common::Status listed =
      container_.FetchZkListName(stop_.get_token(), server_.ConnString(), "transferns", kPath);
  ASSERT_TRUE(listed.ok()) << listed.message();
  EXPECT_TRUE(waitForIps({"10.0.0.1", "10.0.0.2"}, 0s));
  text = log.Since(mark);
  EXPECT_NE(text.find("[name_container][FetchZkName] parse name node content error, "
                      "fullNode=/svc/transfer/node-c, err="),
            std::string::npos)
      << text;
}

TEST_F(ZkNameTest, FailedFetchesAreReportedAndKeepThePreviousList) {
  auto& log = testlib::LogCapture::Get();
  size_t mark = log.Mark();
  const std::string cstr = server_.ConnString();
  // A path that does not exist gives the client's "no node" message from both fetch paths. An
  // empty path gives "Invalid Path".
  EXPECT_EQ(container_.FetchZkName(stop_.get_token(), cstr, "x", "/svc/none").message(), "no node");
  EXPECT_EQ(container_.FetchZkListName(stop_.get_token(), cstr, "x", "/svc/none").message(),
            "no node");
  EXPECT_EQ(container_.FetchZkListName(stop_.get_token(), cstr, "x", "").message(), "Invalid Path");
  // None of the failed fetches created an entry for "x", so it is still unknown rather than empty.
  EXPECT_EQ(container_.GetName("x").status(), ErrShortNameUnknown);
  // An empty connection string fails before any path is read.
  EXPECT_EQ(container_.FetchZkName(stop_.get_token(), "", "x", kPath),
            zookeeper::ErrInvalidServers);
  std::string text = log.Since(mark);
  EXPECT_NE(text.find("get children /svc/none instance fail:no node"), std::string::npos) << text;
  EXPECT_NE(text.find("[name_container][FetchZkName] get children /svc/none instance error=no node"),
            std::string::npos);
  EXPECT_NE(text.find("get zk instance fail:invalid connect string"), std::string::npos);

  // The periodic refresh of the table: a failure leaves the name as it was.
  mark = log.Mark();
  // The first call fills the list with two instances. The second uses an empty connection string,
  // fails, and leaves those two in place.
  InitListNameService(stop_.get_token(), container_, cstr, {{"transferns", kPath}});
  EXPECT_EQ(listedCount("transferns"), 2u);
  InitListNameService(stop_.get_token(), container_, "", {{"transferns", kPath}});
  EXPECT_EQ(listedCount("transferns"), 2u);
  text = log.Since(mark);
  EXPECT_NE(text.find("[name_container][FetchZkName] get zk instance error, connStr="),
            std::string::npos);
  // The error line names the empty zk server and the short name, so the failing entry can be told
  // apart.
  EXPECT_NE(text.find("[nameservice][updateNames]fetch node name error: invalid connect string, "
                      "zk server: , short name: transferns"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[nameservice][updateNames] name container info:"), std::string::npos);
}

TEST_F(ZkNameTest, WatchSeesChildrenAddedAndRemoved) {
  auto& log = testlib::LogCapture::Get();
  size_t mark = log.Mark();
  ASSERT_TRUE(
      container_.FetchZkName(stop_.get_token(), server_.ConnString(), "transferns", kPath).ok());
  EXPECT_TRUE(waitForIps({"10.0.0.1", "10.0.0.2"}, 0s));

  // The watch picks up an added child and a deleted one without another fetch.
  ASSERT_EQ(writer_->CreateInstance(kPath, "node-c", "10.0.0.3", 5000, false), "");
  EXPECT_TRUE(waitForIps({"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  ASSERT_EQ(writer_->Delete(std::string(kPath) + "/node-a"), "");
  EXPECT_TRUE(waitForIps({"10.0.0.2", "10.0.0.3"}));
  // An ephemeral instance goes away with its session.
  {
    auto other = testlib::ConnectWriter(server_);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->CreateInstance(kPath, "node-e", "10.0.0.5", 5000, true), "");
    EXPECT_TRUE(waitForIps({"10.0.0.2", "10.0.0.3", "10.0.0.5"}));
  }
  EXPECT_TRUE(waitForIps({"10.0.0.2", "10.0.0.3"}));

  // MapNNC is read directly, so the read lock is taken around it. node-a has left the list, but
  // its record is still there.
  container_.RLock();
  EXPECT_EQ(container_.MapNNC.count("/svc/transfer/node-a"), 1u) << "records are never pruned";
  container_.RUnlock();
  // The watch event is logged with its type, here a child change.
  EXPECT_NE(log.Since(mark).find("cat watcher type=child"), std::string::npos);
}

}  // namespace
}  // namespace agent::nameservice
