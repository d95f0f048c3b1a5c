// Helpers for tests against a real ZooKeeper (see zk_server.h): a connected node writer and a
// count of this process's open descriptors. Header-only: a test using it links agent_zknode.
#pragma once

#include <dirent.h>

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "testlib/zk_server.h"
#include "zknode/zk_node_writer.h"

namespace agent::testlib {

// A writer connected to `server` (a failed connect fails the current test and returns nullptr).
inline std::unique_ptr<zknode::NodeWriter> ConnectWriter(const ZkServer& server) {
  std::string err;
  auto writer = zknode::NodeWriter::Connect(server.ConnString(), std::chrono::seconds(20), err);
  EXPECT_NE(writer, nullptr) << err;
  return writer;
}

// Makes the server forget every session opened since server.SaveData(), keeping the saved nodes:
// restarts it on the saved data, then writes enough transactions for its zxid to pass what those
// sessions' clients saw (a server refuses a client that has seen a newer zxid than its own), so
// they reconnect and learn that their session expired. `writes` must exceed the transactions made
// between the save and the restart.
inline bool RestartOnSavedData(ZkServer& server, int writes = 40) {
  server.Stop();
  server.RestoreData();
  if (!server.Start()) return false;
  auto writer = ConnectWriter(server);
  if (writer == nullptr) return false;
  for (int i = 0; i < writes; ++i) {
    if (!writer->CreateNode("/zxid-advance", "", false).empty()) return false;
  }
  return writer->Delete("/zxid-advance").empty();
}

// The number of descriptors open in this process (entries of /proc/self/fd).
inline int OpenFdCount() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - 1;  // the directory stream itself
}

}  // namespace agent::testlib
