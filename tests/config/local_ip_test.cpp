// The agent's own address: SSH daemon configuration, private-address checks, resolution through
// a connection to a (loopback) ZooKeeper entry.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <thread>

#include "config/config.h"
#include "config/local_ip.h"
#include "log/log.h"
#include "testlib/process.h"

namespace agent::config {
namespace {

using ::testing::HasSubstr;

// Everything the rotating log in `dir` holds once pending lines are written.
std::string logText(const std::string& dir) {
  // Pending lines are flushed first; every file in the directory is read in case the logger writes
  // more than one.
  log::Flush();
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    all += testlib::ReadFile(entry.path().string());
  }
  return all;
}

class LocalIpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The threadsafe style runs each death test in a fresh execution of the binary, which is
    // needed because the logger may have threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The DEBUG level makes sure the INFO lines checked below reach the file.
    log::InitLogger(logs.path(), "t_", ".log", 1, "DEBUG");
    options.sshdConfig = etc / "sshd_config";  // absent unless a test writes it
    // A 1 ms pause keeps each run of ten attempts fast.
    options.pause = std::chrono::milliseconds(1);
    options.connectTimeout = std::chrono::milliseconds(2000);
    // Resets the record so ip starts empty and no zk entry is carried over from another test.
    Set(GlobalConfig{});
  }
  void setZk(const std::string& zk) {
    Update([&](GlobalConfig& c) { c.zk = zk; });
  }
  testlib::TempDir logs;
  testlib::TempDir etc;
  LocalIpOptions options;
};

// A listening socket on 127.0.0.1 with a kernel-chosen port, closed with the object. With
// `answers` false its accept queue is filled by one connection that is never accepted, so
// further connection attempts get no answer (the kernel drops their SYN).
class LoopbackListener {
 public:
  explicit LoopbackListener(bool answers = true) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // addr's port is zero, so the kernel chooses one, which getsockname then reads back.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(fd_, answers ? 16 : 0) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    port_ = ntohs(addr.sin_port);
    if (!answers) {
      filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // The filler is never accepted and stays open until the destructor runs.
      if (connect(filler_, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        ADD_FAILURE() << "cannot fill the accept queue";
      }
    }
  }
  ~LoopbackListener() {
    if (filler_ >= 0) close(filler_);
    close(fd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

TEST_F(LocalIpTest, SshdListenAddressCases) {
  // Only "ListenAddress" followed by one space and a private IPv4 address counts. Surrounding
  // spaces and a CR are trimmed, while a tab, a second space, a port, a trailing word or a comment
  // mark rejects the line. The first qualifying line wins, and a missing last newline is fine.
  const std::pair<const char*, const char*> cases[] = {
      {"ListenAddress 10.1.2.3\n", "10.1.2.3"},
      {"ListenAddress 0.0.0.0\n", nullptr},
      {"ListenAddress 8.8.8.8\n", nullptr},
      {"ListenAddress 127.0.0.1\n", nullptr},
      {"ListenAddress 169.254.1.1\n", nullptr},
      {"ListenAddress ::\n", nullptr},
      {"ListenAddress 172.31.0.1\n", "172.31.0.1"},
      {"ListenAddress 172.32.0.1\n", nullptr},
      {"ListenAddress  10.1.2.3\n", nullptr},
      {"ListenAddress\t10.1.2.3\n", nullptr},
      {"ListenAddress 10.0.0.5:22\n", nullptr},
      {"#ListenAddress 10.1.2.3\n", nullptr},
      {"ListenAddress 10.1.2.3 extra\n", nullptr},
      {"   ListenAddress 192.168.1.9   \n", "192.168.1.9"},
      {"ListenAddress 192.168.1.9\r\n", "192.168.1.9"},
      {"Port 22\nListenAddress 8.8.8.8\nListenAddress 10.0.0.7\nListenAddress 10.0.0.8\n", "10.0.0.7"},
      {"ListenAddress 10.1.2.3", "10.1.2.3"},
      {"", nullptr},
  };
  for (const auto& [content, want] : cases) {
    testlib::WriteFile(etc / "sshd_config", content);
    auto got = getSSHAddr(options.sshdConfig);
    if (want) {
      EXPECT_EQ(got, std::optional<std::string>(want)) << content;
    } else {
      EXPECT_EQ(got, std::nullopt) << content;
    }
  }
}

TEST_F(LocalIpTest, UnreadableSshdConfigIsLoggedAndNotFound) {
  // The file was never written, so the read fails; the failure is logged with its path.
  EXPECT_EQ(getSSHAddr(options.sshdConfig), std::nullopt);
  EXPECT_THAT(logText(logs.path()),
              HasSubstr("[config][getSSHAddr] read " + (etc / "sshd_config") + " failed:"));
}

TEST(PrivateAddress, Table) {
  // 172.15 and 172.32 lie just outside 172.16–172.31. Loopback, link-local, multicast, unspecified
  // and IPv6 addresses are refused, except IPv4-mapped ones. A leading zero or only three parts
  // also fails.
  const std::tuple<const char*, bool, bool> cases[] = {
      // address, isPriviteIP, checkAddr
      {"10.0.0.1", true, true},
      {"10.255.255.255", true, true},
      {"172.16.0.1", true, true},
      {"172.31.255.255", true, true},
      {"172.15.0.1", false, false},
      {"172.32.0.1", false, false},
      {"192.168.0.1", true, true},
      {"192.169.0.1", false, false},
      {"8.8.8.8", false, false},
      {"127.0.0.1", false, false},
      {"169.254.1.1", false, false},
      {"224.0.0.1", false, false},
      {"0.0.0.0", false, false},
      {"::", false, false},
      {"::1", false, false},
      {"fd00::1", false, false},
      {"::ffff:10.1.2.3", true, true},
      {"010.1.2.3", false, false},
      {"10.1.2", false, false},
      {"host.example", false, false},
      {"", false, false},
  };
  for (const auto& [address, isPrivate, accepted] : cases) {
    EXPECT_EQ(isPriviteIP(address), isPrivate) << address;
    EXPECT_EQ(checkAddr(address), accepted) << address;
  }
}

TEST_F(LocalIpTest, SshAddressWinsWithoutAnyConnection) {
  testlib::WriteFile(etc / "sshd_config", "ListenAddress 10.1.2.3\n");
  setZk("");  // would be fatal if it were tried
  // The second argument true sends the lines to the console; the third is an empty stop token.
  InitLocalIp(common::RealClock(), true, {}, options);
  EXPECT_EQ(Get()->ip, "10.1.2.3");
  EXPECT_THAT(logText(logs.path()), HasSubstr("[INFO][config][InitLocalIp] Get ssh Addr:10.1.2.3\n"));
}

TEST_F(LocalIpTest, SourceAddressTowardsTheFirstReachableEntry) {
  LoopbackListener zk;
  // Nothing listens on this port, so every connect to it is refused.
  std::string dead = "127.0.0.1:" + std::to_string(testlib::FreeLoopbackPort());
  // The dead entry comes first, so all its attempts fail before the listener is tried.
  setZk(dead + "," + zk.address());

  ::testing::internal::CaptureStderr();
  InitLocalIp(common::RealClock(), true, {}, options);
  std::string console = ::testing::internal::GetCapturedStderr();

  // The source address of the connection is taken even though checkAddr refuses 127.0.0.1.
  EXPECT_EQ(Get()->ip, "127.0.0.1");
  EXPECT_THAT(console, HasSubstr("[ERROR][config][InitLocalIp] get local addr failed dial tcp " +
                                 dead + ": connect: Connection refused dial count: 0\n"));
  // Attempts are counted from 0 to 9, which is ten per entry.
  EXPECT_THAT(console, HasSubstr("dial count: 9\n"));
  EXPECT_THAT(console, ::testing::Not(HasSubstr("dial count: 10")));
  // The text says 60s whatever pause the options set.
  EXPECT_THAT(console, HasSubstr("[ERROR][config][InitLocalIp] get local addr failed after 60s,zk= " +
                                 dead + "\n"));
  EXPECT_THAT(console, HasSubstr("[INFO][config][InitLocalIp] get local ip success: 127.0.0.1\n"));
}

TEST_F(LocalIpTest, QuietResolutionLogsTheSuccessLine) {
  LoopbackListener zk;
  setZk(zk.address());
  ::testing::internal::CaptureStderr();
  InitLocalIp(common::RealClock(), false, {}, options);
  // Quiet mode keeps the console empty but still logs the success line.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Get()->ip, "127.0.0.1");
  EXPECT_THAT(logText(logs.path()),
              HasSubstr("[INFO][config][InitLocalIp] get local ip success: 127.0.0.1\n"));
}

TEST_F(LocalIpTest, EveryEntryFailingEndsTheProcess) {
  std::string dead = "127.0.0.1:" + std::to_string(testlib::FreeLoopbackPort());
  // "no-port-here" fails before any connection is tried; once every entry has failed, the process
  // exits with status 1.
  setZk(dead + ",no-port-here");
  // The regex requires the last entry's lines in order, with the ZkList line last of all.
  EXPECT_EXIT(InitLocalIp(common::RealClock(), true, {}, options), ::testing::ExitedWithCode(1),
              "no-port-here: missing port in address dial count: 9\n.*"
              "get local addr failed after 60s,zk= no-port-here\n.*"
              "\\[ERROR\\]\\[config\\]\\[InitLocalIp\\] get local addr failed from all zk in ZkList\n$");
}

TEST_F(LocalIpTest, EmptyZkListTriesTheEmptyAddressTenTimes) {
  setZk("");
  // An empty list still gives one round of ten attempts on the empty address before the exit.
  EXPECT_EXIT(InitLocalIp(common::RealClock(), false, {}, options), ::testing::ExitedWithCode(1),
              "get local addr failed dial tcp: missing address dial count: 9\n.*"
              "failed after 60s,zk= \n.*from all zk in ZkList\n$");
}

// A stop request ends the resolution quietly wherever it waits: in a connect that gets no answer
// or in the pause after a refused one. No further line, no fatal exit, `ip` left as it was.
TEST_F(LocalIpTest, StopEndsTheResolutionQuietly) {
  // silent makes a connect hang until its timeout; refused fails at once and then enters the
  // pause.
  LoopbackListener silent(false);
  const std::string refused = "127.0.0.1:" + std::to_string(testlib::FreeLoopbackPort());
  for (const std::string& zk : {silent.address(), refused}) {
    SCOPED_TRACE(zk);
    setZk(zk + "," + zk);
    options.pause = std::chrono::seconds(20);
    // Both waits are 20 s, so only the stop at 300 ms can end them within the 5 s checked below.
    options.connectTimeout = std::chrono::seconds(20);
    std::stop_source stop;
    // The jthread joins at the end of each iteration, so its stop has been made before the next
    // case.
    std::jthread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stop.request_stop();
    });
    ::testing::internal::CaptureStderr();
    const auto began = std::chrono::steady_clock::now();
    InitLocalIp(common::RealClock(), true, stop.get_token(), options);
    const auto took = std::chrono::steady_clock::now() - began;
    const std::string console = ::testing::internal::GetCapturedStderr();

    EXPECT_LT(took, std::chrono::seconds(5));
    // ip keeps the empty value SetUp gave it.
    EXPECT_EQ(Get()->ip, "");
    // No second attempt is reported.
    EXPECT_THAT(console, ::testing::Not(HasSubstr("dial count: 1")));
    EXPECT_THAT(console, ::testing::Not(HasSubstr("after 60s")));
    EXPECT_THAT(console, ::testing::Not(HasSubstr("from all zk")));
  }
}

}  // namespace
}  // namespace agent::config
