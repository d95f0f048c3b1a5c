/*
 * Runs a standalone ZooKeeper JVM for tests out of a temporary directory that holds zoo.cfg, the
 * data directory and an optional saved copy of it. The constructor picks the port and writes the
 * config once, so every later Start reuses that port and data. Start launches java under setpriv
 * with a parent-death KILL. It then polls the four-letter ruok command until the reply is imok or
 * the process exits. Stop escalates from SIGTERM to SIGKILL, the destructor kills at once, and the
 * data helpers copy whole directories.
 */
#include "testlib/zk_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

namespace agent::testlib {
namespace {

// zookeeper.jar names its other jars in its manifest; the two log4j jars give the server a log.
constexpr const char* kClassPath =
    "/etc/zookeeper/conf:/usr/share/java/zookeeper.jar:/usr/share/java/slf4j-log4j12.jar:"
    "/usr/share/java/log4j-1.2.jar";

// Sends "ruok" to 127.0.0.1:port and returns what the server answers within `limit`.
std::string askRuok(int port, std::chrono::milliseconds limit) {
  // SOCK_CLOEXEC keeps the probe socket from being inherited by child processes started at the
  // same time.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  // A refused connect, for example while the JVM is still starting, skips the read and returns an
  // empty answer, which Ruok treats as not ready.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, "ruok", 4, MSG_NOSIGNAL) == 4) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[64];
    // Reads until the peer closes (recv returns 0), an error occurs or the deadline passes. A
    // reply that arrives in several pieces is joined.
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      // The remaining time is recomputed on each pass. Once it reaches 0, or poll times out or
      // fails, whatever has arrived so far is returned.
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      answer.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

}  // namespace

ZkServer::ZkServer() : port_(FreeLoopbackPort()) {
  std::filesystem::create_directories(dir_ / "data");
  // clientPortAddress binds only loopback, and the admin HTTP server is turned off so it takes no
  // port. ruok must be whitelisted, or the server would not answer Ruok.
  WriteFile(dir_ / "zoo.cfg",
            "tickTime=2000\n"
            "dataDir=" + dir_ / "data" + "\n"
            "clientPort=" + std::to_string(port_) + "\n"
            "clientPortAddress=127.0.0.1\n"
            "admin.enableServer=false\n"
            "4lw.commands.whitelist=ruok\n");
}

ZkServer::~ZkServer() {
  if (process_ != nullptr) {
    // SIGKILL right away, with no graceful shutdown. Wait reaps the process so it does not outlive
    // the object.
    process_->Signal(SIGKILL);
    process_->Wait(std::chrono::seconds(10));
  }
}

bool ZkServer::Start() {
  if (process_ != nullptr) return true;
  // Because of setpriv --pdeathsig KILL, the JVM is killed when the thread that started it dies.
  // The server's stdout and stderr both go to server.out.
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/setpriv", "--pdeathsig", "KILL", "/usr/bin/java",
                               "-Xmx128m", "-XX:+UseSerialGC", "-XX:TieredStopAtLevel=1",
                               "-Dzookeeper.log.dir=" + dir_.path(),
                               "-Dzookeeper.root.logger=INFO,ROLLINGFILE", "-cp", kClassPath,
                               "org.apache.zookeeper.server.quorum.QuorumPeerMain",
                               dir_ / "zoo.cfg"},
      dir_.path(), dir_ / "server.out", dir_ / "server.out");
  // The wait also ends if the JVM exits, so a server that fails to start is not waited on for the
  // full 60 s.
  bool up = WaitFor([this] { return !process_->Running() || Ruok(); }, std::chrono::seconds(60));
  // up alone is not enough, because the condition is also true when the process has died.
  if (up && process_->Running()) return true;
  // Reaps the dead or unresponsive child and clears process_, so a later Start can try again.
  Stop();
  return false;
}

void ZkServer::Stop() {
  if (process_ == nullptr) return;
  process_->Signal(SIGTERM);
  // SIGKILL is sent only when the process has not exited within 10 s of SIGTERM.
  if (!process_->Wait(std::chrono::seconds(10))) {
    process_->Signal(SIGKILL);
    process_->Wait(std::chrono::seconds(10));
  }
  process_.reset();
}

bool ZkServer::Restart() {
  Stop();
  return Start();
}

// The directory is recreated empty because zoo.cfg names it as dataDir.
void ZkServer::WipeData() {
  std::filesystem::remove_all(dir_ / "data");
  std::filesystem::create_directories(dir_ / "data");
}

void ZkServer::SaveData() {
  // The old copy is removed first, so no file from an earlier save survives into the new one.
  std::filesystem::remove_all(dir_ / "saved");
  std::filesystem::copy(dir_ / "data", dir_ / "saved", std::filesystem::copy_options::recursive);
}

void ZkServer::RestoreData() {
  // The data is replaced completely by the saved copy, so anything written after SaveData is lost.
  std::filesystem::remove_all(dir_ / "data");
  std::filesystem::copy(dir_ / "saved", dir_ / "data", std::filesystem::copy_options::recursive);
}

std::string ZkServer::ConnString() const { return "127.0.0.1:" + std::to_string(port_); }

// Anything other than exactly "imok", including an empty answer after a timeout or refusal, counts
// as not running.
bool ZkServer::Ruok() const { return askRuok(port_, std::chrono::seconds(1)) == "imok"; }

}  // namespace agent::testlib
