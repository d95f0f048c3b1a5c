// The sink program: its instance nodes in a real ZooKeeper, the heartbeat methods, its request
// lines, and a clean stop.
#include <gtest/gtest.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <signal.h>

#include "orvex3.grpc.pb.h"
#include "testlib/process.h"
#include "testlib/sink_process.h"
#include "testlib/zk_nodes.h"
#include "testlib/zk_server.h"

namespace {

using agent::testlib::SinkProcess;

// Opens an unencrypted channel to the sink's listening address and returns a HeartBeater client
// stub over it.
std::unique_ptr<orvex3::HeartBeater::Stub> heartbeater(const SinkProcess& sink) {
  return orvex3::HeartBeater::NewStub(
      grpc::CreateChannel(sink.addr(), grpc::InsecureChannelCredentials()));
}

// Gives each call a five-second deadline, so a sink that never answers fails the test instead of
// hanging it.
void withDeadline(grpc::ClientContext& ctx) {
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
}

TEST(SinkBinaryTest, RegistersItsInstanceNodesAndRemovesThemOnStop) {
  agent::testlib::ZkServer zk;
  // If the start fails, the ZooKeeper server's output file is printed to show why.
  ASSERT_TRUE(zk.Start()) << agent::testlib::ReadFile(zk.dir() + "/server.out");
  // Each --register path gets one child named after --node.
  SinkProcess sink({"--zk", zk.ConnString(), "--register", "/svc/transfer", "--register",
                    "/svc/heartbeat", "--node", "sink-a"});
  ASSERT_TRUE(sink.Start());

  auto writer = agent::testlib::ConnectWriter(zk);
  ASSERT_NE(writer, nullptr);
  for (const std::string path : {"/svc/transfer", "/svc/heartbeat"}) {
    std::vector<std::string> children;
    // An empty string from Children means success; any other string is the error text.
    ASSERT_EQ(writer->Children(path, children), "");
    EXPECT_EQ(children, (std::vector<std::string>{"sink-a"})) << path;
  }
  // The record each node holds is read back through the name service in the transfer client's
  // ZooKeeper test.

  sink.Stop();
  // Removal is polled for up to 15 seconds rather than checked once right after Stop.
  EXPECT_TRUE(agent::testlib::WaitFor(
      [&] {
        std::vector<std::string> children;
        // Both an empty error and no children are required, because a failed read also leaves no
        // children.
        return writer->Children("/svc/transfer", children).empty() && children.empty();
      },
      std::chrono::seconds(15)));
}

TEST(SinkBinaryTest, AnswersAndRecordsTheHeartbeatMethods) {
  // The monitored ports and processes come from flags and are returned by MonitorItems.
  SinkProcess sink({"--monitor-ports", "22,8080", "--monitor-processes", "sshd"});
  ASSERT_TRUE(sink.Start());
  auto stub = heartbeater(sink);

  orvex3::HeartbeatAliveRequest alive;
  alive.set_ip("10.3.3.3");
  alive.set_sessionid("s-alive");
  alive.set_timestamp(1700000000);
  alive.set_count(7);
  orvex3::HeartbeatAliveResponse aliveReply;
  grpc::ClientContext c1;
  withDeadline(c1);
  ASSERT_TRUE(stub->HeartbeatAlive(&c1, alive, &aliveReply).ok());
  EXPECT_EQ(aliveReply.ip(), "10.3.3.3");
  // The reply echoes the request's ip and count.
  EXPECT_EQ(aliveReply.count(), 7);

  orvex3::MonitorItemsRequest items;
  items.set_ip("10.3.3.3");
  orvex3::MonitorItemsResponse itemsReply;
  grpc::ClientContext c2;
  withDeadline(c2);
  ASSERT_TRUE(stub->MonitorItems(&c2, items, &itemsReply).ok());
  ASSERT_EQ(itemsReply.monitorports_size(), 2);
  EXPECT_EQ(itemsReply.monitorports(1), 8080u);
  ASSERT_EQ(itemsReply.monitorprocesses_size(), 1);
  EXPECT_EQ(itemsReply.monitorprocesses(0).processname(), "sshd");

  orvex3::ReportVersionRequest version;
  version.set_version("2.4.0");
  version.set_sessionid("s-ver");
  orvex3::ReportVersionResponse versionReply;
  grpc::ClientContext c3;
  withDeadline(c3);
  ASSERT_TRUE(stub->ReportVersion(&c3, version, &versionReply).ok());
  EXPECT_EQ(versionReply.sessionid(), "s-ver");

  // The control text makes only KernelLogConf fail once with INTERNAL; the earlier calls have
  // already passed.
  sink.SetControl("fail=1\nfail-code=INTERNAL\nmethods=KernelLogConf\n");
  orvex3::KernelLogConfResponse klogReply;
  grpc::ClientContext c4;
  withDeadline(c4);
  EXPECT_EQ(stub->KernelLogConf(&c4, orvex3::KernelLogConfRequest(), &klogReply).error_code(),
            grpc::StatusCode::INTERNAL);

  // There is one request line per call, in call order, including the failed one: index 2 is
  // ReportVersion and index 3 is KernelLogConf.
  const auto lines = sink.Requests();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["method"], "HeartbeatAlive");
  EXPECT_EQ(lines[0]["count"], 7);
  EXPECT_EQ(lines[0]["session_id"], "s-alive");
  EXPECT_EQ(lines[2]["version"], "2.4.0");
  EXPECT_EQ(lines[3]["result"], "failed");
  // The code is recorded as the status code's integer value.
  EXPECT_EQ(lines[3]["code"], static_cast<int>(grpc::StatusCode::INTERNAL));
}

TEST(SinkBinaryTest, RejectsAWrongTokenAndNeverWritesOne) {
  SinkProcess sink({"--token", "RightTok01"});
  ASSERT_TRUE(sink.Start());
  auto stub = orvex3::Transfer::NewStub(
      grpc::CreateChannel(sink.addr(), grpc::InsecureChannelCredentials()));
  // The right token is sent first, then the wrong one.
  for (const std::string token : {"RightTok01", "WrongTok02"}) {
    orvex3::TransferRequest request;
    request.set_token(token);
    request.add_metricvalues()->set_metric("m");
    orvex3::TransferResponse reply;
    grpc::ClientContext ctx;
    withDeadline(ctx);
    const grpc::Status status = stub->Update(&ctx, request, &reply);
    EXPECT_EQ(status.error_code(), token == "RightTok01" ? grpc::StatusCode::OK
                                                         : grpc::StatusCode::UNAUTHENTICATED);
  }
  const std::string written = agent::testlib::ReadFile(sink.dir() + "/requests.jsonl");
  // Both tokens contain Tok0, so its absence shows that neither token was written to the file.
  EXPECT_EQ(written.find("Tok0"), std::string::npos);
  const auto lines = sink.Requests("Update");
  ASSERT_EQ(lines.size(), 2u);
  // The accepted request is logged with its token masked.
  EXPECT_EQ(lines[0]["token"], "******");
  EXPECT_EQ(lines[1]["result"], "failed");
}

TEST(SinkBinaryTest, BadFlagsExitWithStatus2) {
  const std::string sink = std::string(AGENT_BINARY_DIR) + "/tools/sink/sink";
  // Each argument list is malformed in a different way: a non-number, an unknown flag, --register
  // given alone, and --port with no value.
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{sink, "--fail", "x"}, {sink, "--colour", "red"},
        {sink, "--register", "/svc/x"}, {sink, "--port"}}) {
    agent::testlib::TempDir dir;
    auto result = agent::testlib::Run(argv, dir.path(), std::chrono::seconds(10));
    // Bad flags must exit with status 2 and put a message containing the "sink: " prefix on the
    // error output.
    EXPECT_EQ(result.status, 2) << argv[1];
    EXPECT_NE(result.err.find("sink: "), std::string::npos);
  }
}

}  // namespace
