// A real ZooKeeper with two instances registered under /svc/transfer, for name-service tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "nameservice/name_container.h"
#include "nameservice/name_service.h"
#include "testlib/log_capture.h"
#include "testlib/zk_nodes.h"
#include "testlib/zk_server.h"
#include "zookeeper/zk_pool.h"

namespace agent::nameservice {

using namespace std::chrono_literals;

class ZkNameTest : public ::testing::Test {
 protected:
  static constexpr const char* kPath = "/svc/transfer";

  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << testlib::ReadFile(server_.dir() + "/server.out");
    writer_ = testlib::ConnectWriter(server_);
    ASSERT_NE(writer_, nullptr);
    ASSERT_EQ(writer_->CreateInstance(kPath, "node-a", "10.0.0.1", 5000, false), "");
    ASSERT_EQ(writer_->CreateInstance(kPath, "node-b", "10.0.0.2", 5000, false), "");
  }
  void TearDown() override {
    container_.StopWatchers();
    zookeeper::ClosePool();
  }

  // The ips listed for `shortName`, in list order (empty when the name has no list).
  std::vector<std::string> ips(const std::string& shortName = "transferns") const {
    std::vector<std::string> out;
    const NameBatchResult batch = container_.GetNameBatch(shortName);
    if (!batch.ok()) return out;
    for (const auto& nnc : *batch) out.push_back(nnc.ip());
    return out;
  }
  // The number of instances GetAllInstance lists for `shortName`; none when the lookup fails.
  size_t listedCount(const std::string& shortName) const {
    const NameBatchResult all = GetAllInstance(container_, shortName);
    return all.ok() ? all->size() : 0;
  }
  bool waitForIps(std::vector<std::string> want, std::chrono::milliseconds limit = 30s) const {
    std::sort(want.begin(), want.end());
    return testlib::WaitFor(
        [&] {
          std::vector<std::string> got = ips();
          std::sort(got.begin(), got.end());
          return got == want;
        },
        limit);
  }
  // Adds an instance through a fresh session (the fixture's writer may be gone after a restart).
  void addInstance(const std::string& child, const std::string& ip) {
    auto writer = testlib::ConnectWriter(server_);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(writer->CreateInstance(kPath, child, ip, 5000, false), "");
  }

  testlib::ZkServer server_;
  std::unique_ptr<zknode::NodeWriter> writer_;
  NameContainer container_;
  std::stop_source stop_;
};

}  // namespace agent::nameservice
