// Connection pools without ZooKeeper: the name table is filled directly. Every address is a
// loopback one; most channels are never asked to connect.
#include <gtest/gtest.h>

#include <grpcpp/channel.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <thread>

#include "config/config.h"
#include "grpc/gauges.h"
#include "grpc/hash_ring.h"
#include "grpc/pool.h"
#include "nameservice/name_service.h"
#include "testlib/manual_clock.h"
#include "testlib/log_capture.h"
#include "testlib/process.h"

namespace agent::grpc {
namespace {

// Two loopback addresses on different ports, so a test can tell from `addr()` or `pooledAddr`
// which server a connection belongs to; HbsPoolTest registers the same pair as heartbeat instances
// and puts them in its reference ring.
const std::string kA = "127.0.0.1:7001";
const std::string kB = "127.0.0.1:7002";

// Builds the name-service record for one instance from just an ip and a port.
orvex3::NameNodeContent record(const std::string& ip, uint32_t port) {
  orvex3::NameNodeContent r;
  r.set_ip(ip);
  r.set_port(port);
  return r;
}

// Lists `addrs` ("127.0.0.1:<port>") as the instances of `shortName`.
void registerInstances(nameservice::NameContainer& names, const std::string& shortName,
                       const std::vector<std::string>& addrs) {
  // `fullNames` and `records` are filled in step, so entry i of each describes the same address
  // when both go to SetNameBatch.
  std::vector<std::string> fullNames;
  std::vector<orvex3::NameNodeContent> records;
  for (const auto& addr : addrs) {
    const auto colon = addr.rfind(':');
    fullNames.push_back("/svc/" + shortName + "/" + addr);
    records.push_back(record(addr.substr(0, colon), std::stoul(addr.substr(colon + 1))));
  }
  names.SetNameBatch(shortName, fullNames, records);
}

// Drives a channel to a port where nothing listens into transient failure (bounded wait).
bool driveToTransientFailure(::grpc::Channel& channel) {
  // One deadline bounds the whole wait, not each state change; once it passes, WaitForStateChange
  // returns false and the helper reports failure instead of hanging.
  const auto deadline = std::chrono::system_clock::now() + std::chrono::seconds(20);
  // `GetState(true)` asks an idle channel to start connecting; without that request the channel
  // could stay idle and never reach transient failure.
  for (auto state = channel.GetState(true); state != GRPC_CHANNEL_TRANSIENT_FAILURE;
       state = channel.GetState(true)) {
    if (!channel.WaitForStateChange(state, deadline)) return false;
  }
  return true;
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Touches the log capture singleton before the pool is used, so each test can later read its
    // own log lines through Mark and Since.
    testlib::LogCapture::Get();
  }
  nameservice::NameContainer names;
  testlib::ManualClock clock;
  // The pool is built from `names` and `clock`, which are declared above it so they are
  // constructed first.
  GrpcCache pool{names, clock};
};

TEST_F(PoolTest, EmptyPoolDialsTheRequestedAddressAndKeepsItOnRelease) {
  // On an empty pool the requested address is dialled: `created` is set, `pooledAddr` is empty,
  // and the map entry exists with 0 idle while the connection is checked out.
  ConnResult got = pool.GetOneConn(kA);
  ASSERT_TRUE(got.ok()) << got.message();
  ASSERT_NE(got->conn, nullptr);
  EXPECT_TRUE(got->created);
  EXPECT_EQ(got->pooledAddr, "");
  EXPECT_EQ(got->conn->addr(), kA);
  EXPECT_EQ(pool.GetConnNums(), (std::map<std::string, int>{{kA, 0}}));

  // Read from the manual clock, which nothing advances in this test, so the release stamp must
  // show exactly this second.
  const auto before = static_cast<std::time_t>(clock.UnixSeconds());  // the pool's clock
  got->conn->Close();
  // Close returns the connection to its address's idle list rather than dropping it.
  EXPECT_EQ(pool.GetConnNums(), (std::map<std::string, int>{{kA, 1}}));
  const auto info = pool.GetConnInfo();
  ASSERT_EQ(info.at(kA).size(), 1u);
  const std::string& stamp = info.at(kA)[0];
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << stamp;
  std::tm tm{};
  ASSERT_NE(strptime(stamp.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr);
  // `tm_isdst` of -1 lets mktime work out daylight saving itself, so turning the local-time stamp
  // back into seconds matches the clock value.
  tm.tm_isdst = -1;
  EXPECT_EQ(std::mktime(&tm), before);
}

TEST_F(PoolTest, AnIdleConnectionToAnyServerIsPreferredToDialling) {
  // Leaves one idle connection under kA only.
  pool.GetOneConn(kA)->conn->Close();
  ConnResult got = pool.GetOneConn(kB);
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_FALSE(got->created);
  // `pooledAddr` names the list the connection came from; the connection still points at kA, not
  // at the requested kB.
  EXPECT_EQ(got->pooledAddr, kA);
  EXPECT_EQ(got->conn->addr(), kA);
  EXPECT_EQ(pool.GetConnNums(), (std::map<std::string, int>{{kA, 0}}));  // no entry for B
  got->conn->Close();
  EXPECT_EQ(pool.GetConnNums(), (std::map<std::string, int>{{kA, 1}}));
}

TEST_F(PoolTest, OverlappingCheckoutsGrowTheListAndTheOldestReturnedGoesFirst) {
  pool.GetOneConn(kA)->conn->Close();
  ConnResult first = pool.GetOneConn(kA);
  // `first` took the only idle connection, so `second` has to dial a new one.
  ConnResult second = pool.GetOneConn(kA);  // the only idle one is checked out
  EXPECT_FALSE(first->created);
  EXPECT_TRUE(second->created);
  EXPECT_NE(first->conn, second->conn);
  first->conn->Close();
  second->conn->Close();
  EXPECT_EQ(pool.GetConnNums().at(kA), 2);
  // Released in the order first, then second; the next checkout returns `first`, so the
  // longest-idle connection is handed out first.
  EXPECT_EQ(pool.GetOneConn(kA)->conn, first->conn);
}

TEST_F(PoolTest, ManyThreadsNeverShareAConnection) {
  // Starts with one idle connection, so at most one thread can reuse it and the others must dial.
  pool.GetOneConn(kA)->conn->Close();
  constexpr int kThreads = 8;
  std::vector<GrpcConnPtr> held(kThreads);
  {
    // The jthreads join when this block ends, so `held` is complete before it is read below.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] { held[i] = pool.GetOneConn(kA)->conn; });
    }
  }
  std::set<GrpcConn*> distinct;
  for (auto& conn : held) distinct.insert(conn.get());
  // Eight distinct pointers mean no connection was handed to two threads at once.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
  for (auto& conn : held) conn->Close();
  // All eight come back as idle connections under kA: the reused one plus seven new ones.
  EXPECT_EQ(pool.GetConnNums().at(kA), kThreads);
}

TEST_F(PoolTest, ConnectionInTransientFailureIsClosedNotReused) {
  // A free loopback port has no listener, so the channel can only fail.
  const std::string dead = "127.0.0.1:" + std::to_string(testlib::FreeLoopbackPort());
  ConnResult got = pool.GetOneConn(dead);
  // Keeps the channel handle so the test can drive it into failure after its connection is back in
  // the pool.
  auto channel = got->conn->C();
  // Only compared below, never dereferenced.
  GrpcConn* old = got->conn.get();
  got->conn->Close();  // idle: pooled
  ASSERT_EQ(pool.GetConnNums().at(dead), 1);
  // The pooled channel now sits in transient failure while it is idle.
  ASSERT_TRUE(driveToTransientFailure(*channel));

  const size_t mark = testlib::LogCapture::Get().Mark();
  // The failed idle connection is passed over: a new one is dialled and the skip is logged with
  // the address.
  ConnResult again = pool.GetOneConn(dead);
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_TRUE(again->created);
  EXPECT_NE(again->conn.get(), old);
  EXPECT_NE(testlib::LogCapture::Get().Since(mark).find(
                "[grpc][GetOneConn] grpcConn from pool is not available, addr:" + dead),
            std::string::npos);

  // Released in transient failure: closed, not handed back.
  ASSERT_TRUE(driveToTransientFailure(*again->conn->C()));
  again->conn->Close();
  // A connection released while in transient failure is closed, so the idle count stays 0.
  EXPECT_EQ(pool.GetConnNums().at(dead), 0);
}

TEST_F(PoolTest, ReleaseAfterExpiryClosesTheConnection) {
  // `out` is still checked out when its address is cleared.
  ConnResult out = pool.GetOneConn(kA);
  pool.GetOneConn(kB)->conn->Close();
  // ClearConn removes the entries for both addresses, including kB's idle connection.
  pool.ClearConn({kA, kB});
  EXPECT_TRUE(pool.GetConnNums().empty());
  // Releasing a connection whose address was cleared closes it and does not recreate the entry.
  out->conn->Close();
  EXPECT_TRUE(pool.GetConnNums().empty());
}

TEST_F(PoolTest, SweepDropsServersThatLeftTheNameService) {
  // Only kA is listed, so kB counts as a server that has left.
  registerInstances(names, "transferns", {kA});
  ConnResult a = pool.GetOneConn(kA);
  ConnResult b = pool.GetOneConn(kB);
  a->conn->Close();
  b->conn->Close();

  const size_t mark = testlib::LogCapture::Get().Mark();
  pool.SweepExpired("transferns");
  // kB's idle connection and its entry are dropped; kA's stays.
  EXPECT_EQ(pool.GetConnNums(), (std::map<std::string, int>{{kA, 1}}));
  EXPECT_NE(testlib::LogCapture::Get().Since(mark).find(
                "[grpc][ClearExpireConns] expire transfer nodes: [" + kB + "]"),
            std::string::npos);
}

TEST_F(PoolTest, FailedLookupSkipsTheSweep) {
  pool.GetOneConn(kA)->conn->Close();
  const size_t mark = testlib::LogCapture::Get().Mark();
  // The lookup fails, so the sweep is skipped and kA's idle connection survives.
  pool.SweepExpired("transferns");  // never registered
  EXPECT_EQ(pool.GetConnNums(), (std::map<std::string, int>{{kA, 1}}));
  EXPECT_NE(testlib::LogCapture::Get().Since(mark).find(
                "[ClearExpireConns] get all transfer addrs failed: shortname to zk node empty"),
            std::string::npos);
}

TEST_F(PoolTest, ExpiryTaskSweepsEveryPeriodUntilStopped) {
  registerInstances(names, "transferns", {kA});
  pool.GetOneConn(kB)->conn->Close();
  // The task runs the periodic sweep on its own thread until the stop token is set.
  std::jthread task([&](std::stop_token token) { pool.ClearExpireConns(token, "transferns"); });
  // Waits until the task sleeps on the manual clock, so the Advance below is not lost.
  ASSERT_TRUE(clock.AwaitSleepers(1));
  clock.Advance(kExpirePeriod - std::chrono::seconds(1));
  // The task is asleep again, so the check below cannot race a sweep that is still running.
  ASSERT_TRUE(clock.AwaitSleepers(1));
  EXPECT_EQ(pool.GetConnNums(), (std::map<std::string, int>{{kB, 1}})) << "no sweep before a period";
  clock.Advance(std::chrono::seconds(1));
  // Reaching a full period triggers a sweep on the task thread, so the test polls until kB is
  // gone.
  EXPECT_TRUE(testlib::WaitFor([&] { return pool.GetConnNums().empty(); },
                               std::chrono::seconds(10)));
  pool.GetOneConn(kB)->conn->Close();  // swept again on a later tick
  // Jumps the clock to the sleeping task's next deadline, i.e. one more period.
  ASSERT_TRUE(clock.AdvanceToNextDeadline());
  EXPECT_TRUE(testlib::WaitFor([&] { return pool.GetConnNums().empty(); },
                               std::chrono::seconds(10)));
  // Stopping is requested here; the jthread destructor then joins the task.
  task.request_stop();
}

class HbsPoolTest : public PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    // Both test addresses become heartbeat servers, so the ring has two candidates.
    registerInstances(names, "heartbeatns", {kA, kB});
  }
  // GetOneHbsConn picks its server from the agent ip in the global config, as the test below shows
  // by changing it.
  static void setAgentIp(const std::string& ip) {
    config::GlobalConfig cfg;
    cfg.ip = ip;
    config::Set(cfg);
  }
  // Works out the expected owner with a ring of its own holding the same two members,
  // independently of the pool; it returns "" on failure so the comparisons fail visibly.
  static std::string ringOwner(const std::string& ip) {
    HashRing ring;
    ring.Add(kA);
    ring.Add(kB);
    const common::Result<std::string> owner = ring.Get(ip);
    EXPECT_TRUE(owner.ok()) << owner.message();
    return owner.ok() ? *owner : "";
  }
};

TEST_F(HbsPoolTest, AgentAlwaysReachesItsRingServer) {
  for (const std::string ip : {"10.1.2.3", "10.77.0.5", "172.16.3.4", "10.0.0.200"}) {
    setAgentIp(ip);
    std::set<std::string> chosen;
    for (int i = 0; i < 5; ++i) {
      ConnResult got = pool.GetOneHbsConn();
      ASSERT_TRUE(got.ok()) << got.message();
      // Only the first checkout for each ip dials; the next four reuse the connection released
      // before them.
      EXPECT_EQ(got->created, i == 0) << ip;  // reused after the first call
      chosen.insert(got->conn->addr());
      got->conn->Close();
    }
    EXPECT_EQ(chosen, (std::set<std::string>{ringOwner(ip)})) << ip;
    // Empties the pool so the next ip starts with a dial.
    pool.Reset();
  }
}

TEST_F(HbsPoolTest, IdleConnectionsToOtherServersAreNotUsed) {
  setAgentIp("10.1.2.3");
  const std::string owner = ringOwner("10.1.2.3");
  const std::string other = owner == kA ? kB : kA;
  // Leaves an idle connection to the server that does not own this ip.
  pool.GetOneConn(other)->conn->Close();
  ConnResult got = pool.GetOneHbsConn();
  ASSERT_TRUE(got.ok()) << got.message();
  // Unlike GetOneConn, the heartbeat checkout does not take the idle connection to the other
  // server; it dials the owner and leaves `other` with 1 idle.
  EXPECT_TRUE(got->created);
  EXPECT_EQ(got->conn->addr(), owner);
  EXPECT_EQ(pool.GetConnNums().at(other), 1);
  got->conn->Close();
}

TEST_F(HbsPoolTest, NoHeartbeatServersFailsEveryCall) {
  nameservice::NameContainer none;
  // A separate, empty name container and a real clock, so no heartbeat server can be found.
  GrpcCache pool{none, common::RealClock()};
  for (const auto& [instances, error] :
       {std::pair{std::optional<std::vector<std::string>>{}, "shortname to zk node empty"},
        std::pair{std::optional<std::vector<std::string>>{std::vector<std::string>{}},
                  "shortname length to zk node empty"}}) {
    // The first case registers nothing; the second registers `heartbeatns` with an empty list,
    // which fails with a different message.
    if (instances) registerInstances(none, "heartbeatns", *instances);
    const size_t mark = testlib::LogCapture::Get().Mark();
    ConnResult got = pool.GetOneHbsConn();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.message(), error);
    EXPECT_NE(testlib::LogCapture::Get().Since(mark).find(
                  std::string("[grpc][GetOneHbsConn] get service addr failed, error:") + error),
              std::string::npos);
  }
  // A failed lookup creates no pool entries.
  EXPECT_TRUE(pool.GetConnNums().empty());
}

TEST(ConnCountersTest, CreationCountersSetTheirGauges) {
  // The counters are process-wide: earlier tests may have counted connections.
  const int64_t transfer = TransferCreateGrpcConnections().load();
  const int64_t hbs = HbsCreateGrpcConnections().load();
  // Each Note call returns the counter's value after its increment.
  EXPECT_EQ(NoteTransferConnCreated(), transfer + 1);
  EXPECT_EQ(NoteTransferConnCreated(), transfer + 2);
  EXPECT_EQ(NoteHbsConnCreated(), hbs + 1);
  EXPECT_EQ(TransferCreateGrpcConnections().load(), transfer + 2);
  EXPECT_EQ(HbsCreateGrpcConnections().load(), hbs + 1);

  double value = 0;
  // Each gauge, read through its single label value, mirrors its counter.
  ASSERT_TRUE(TransferConnCreateNums()->Get({"TransferCreate"}, value));
  EXPECT_EQ(value, static_cast<double>(transfer + 2));
  ASSERT_TRUE(HbsConnCreateNums()->Get({"HbsCreate"}, value));
  EXPECT_EQ(value, static_cast<double>(hbs + 1));
  EXPECT_EQ(TransferConnCreateNums()->Name(), "transfer_connections_create");
  EXPECT_EQ(HbsConnCreateNums()->Name(), "heartbeat_connections_create");
  EXPECT_EQ(HbsConnCreateNums()->Help(), "connections create nums");
  EXPECT_EQ(HbsConnCreateNums()->LabelNames(), (std::vector<std::string>{"connections"}));
}

}  // namespace
}  // namespace agent::grpc
