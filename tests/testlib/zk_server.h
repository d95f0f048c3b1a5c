// A real ZooKeeper server for tests: Debian's zookeeper package, standalone, on 127.0.0.1 with a
// free port, with its own zoo.cfg and data directory in a temporary directory.
//
// The server is started and stopped only by the PID this object started; the destructor kills
// it. The process also gets a parent-death signal, so a test program that crashes does not
// leave it behind: call Start from a thread that lives as long as the server (the test's own).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "testlib/process.h"

namespace agent::testlib {

class ZkServer {
 public:
  // Picks a free port and writes zoo.cfg; does not start the server.
  ZkServer();
  ~ZkServer();
  ZkServer(const ZkServer&) = delete;
  ZkServer& operator=(const ZkServer&) = delete;

  // Starts the server and waits (up to 60 s) until it answers "ruok" with "imok". Returns false
  // when it does not come up (its output is then in dir()/server.out).
  bool Start();
  // Stops the server (SIGTERM, SIGKILL after 10 s) and reaps it. No-op when not running.
  void Stop();
  // Stop then Start, on the same port and data.
  bool Restart();
  bool Running() const { return process_ != nullptr; }

  // Data directory handling, with the server stopped. WipeData forgets every node and session.
  // SaveData keeps a copy of the current data; RestoreData puts that copy back, so the server
  // forgets every session made after the save while keeping the nodes saved (session expiry).
  void WipeData();
  void SaveData();
  void RestoreData();

  int port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string ConnString() const;
  const std::string& dir() const { return dir_.path(); }

  // True when the server answers the four-letter "ruok" with "imok" (waits at most 1 s).
  bool Ruok() const;

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace agent::testlib
