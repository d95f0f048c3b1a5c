// zknode: creates and deletes name-service nodes in ZooKeeper for a local run.
//
//   zknode -s 127.0.0.1:2181 mkpath /svc/transfer
//   zknode -s 127.0.0.1:2181 add /svc/transfer node-a 127.0.0.1 8433 [--ephemeral]
//   zknode -s 127.0.0.1:2181 rm /svc/transfer/node-a
//   zknode -s 127.0.0.1:2181 ls /svc/transfer
//
// An ephemeral instance lives as long as its session: with --ephemeral the program stays until
// SIGINT or SIGTERM. Exit status 0 on success, 1 on a failure, 2 on a usage error.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "zknode/zk_node_writer.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: zknode -s HOST:PORT[,HOST:PORT...] COMMAND\n"
               "  mkpath PATH                        create PATH and its parents\n"
               "  add PATH CHILD IP PORT [--ephemeral] register an instance under PATH\n"
               "  rm PATH                            delete PATH and everything below it\n"
               "  ls PATH                            list the children of PATH\n");
  return 2;
}

int report(const std::string& err) {
  if (err.empty()) return 0;
  std::fprintf(stderr, "zknode: %s\n", err.c_str());
  return 1;
}

// Blocks until SIGINT or SIGTERM.
void waitForSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  int sig = 0;
  sigwait(&set, &sig);
}

bool parsePort(const std::string& text, uint32_t& port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  port = static_cast<uint32_t>(std::stoul(text));
  return port <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 4 || args[0] != "-s") return usage();
  const std::string servers = args[1];
  const std::string command = args[2];
  const std::string path = args[3];
  bool ephemeral = false;
  uint32_t port = 0;
  if (command == "add") {
    ephemeral = args.size() == 8 && args[7] == "--ephemeral";
    if ((args.size() != 7 && !ephemeral) || !parsePort(args[6], port)) return usage();
  } else if (args.size() != 4 || (command != "mkpath" && command != "rm" && command != "ls")) {
    return usage();
  }

  // Signals are taken by sigwait, before any client thread starts.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (ephemeral) pthread_sigmask(SIG_BLOCK, &set, nullptr);

  std::string err;
  auto writer = agent::zknode::NodeWriter::Connect(servers, std::chrono::seconds(15), err);
  if (writer == nullptr) return report(err);

  if (command == "mkpath") return report(writer->EnsurePath(path));
  if (command == "rm") return report(writer->Delete(path));
  if (command == "ls") {
    std::vector<std::string> children;
    if (int rc = report(writer->Children(path, children)); rc != 0) return rc;
    for (const std::string& child : children) std::printf("%s\n", child.c_str());
    return 0;
  }
  if (int rc = report(writer->CreateInstance(path, args[4], args[5], port, ephemeral)); rc != 0) {
    return rc;
  }
  if (ephemeral) {
    std::printf("registered %s/%s, holding it until SIGINT or SIGTERM\n", path.c_str(),
                args[4].c_str());
    std::fflush(stdout);
    waitForSignal();
  }
  return 0;
}
