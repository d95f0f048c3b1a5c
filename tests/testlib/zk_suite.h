// A fixture base for tests that share one real ZooKeeper server: started before the first test of
// the suite, stopped after the last.
#pragma once

#include <gtest/gtest.h>

#include "testlib/zk_server.h"

namespace agent::testlib {

class ZkSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  // The suite's server (between SetUpTestSuite and TearDownTestSuite).
  static ZkServer& Zk() { return *zk_; }

 private:
  static ZkServer* zk_;
};

}  // namespace agent::testlib
