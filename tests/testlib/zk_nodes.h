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
// restarts it on the saved data, then writes transactions until its zxid passes the last one it
// had before (a server refuses a client that has seen a newer zxid than its own), so those
// sessions' clients reconnect and learn that their session expired.
inline bool RestartOnSavedData(ZkServer& server) {
  const std::string mark = "/zxid-advance";
  int64_t before = 0;
  {
    auto writer = ConnectWriter(server);
    if (writer == nullptr || !writer->CreateNode(mark, "", false).empty() ||
        !writer->CreationZxid(mark, before).empty()) {
      return false;
    }
  }
  server.Stop();
  server.RestoreData();
  if (!server.Start()) return false;
  auto writer = ConnectWriter(server);
  if (writer == nullptr) return false;
  for (int64_t now = 0; now <= before;) {
    if (!writer->CreateNode(mark, "", false).empty() ||
        !writer->CreationZxid(mark, now).empty()) {
      return false;
    }
  }
  return writer->Delete(mark).empty();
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
