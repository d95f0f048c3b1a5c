/*
 * Holds one server for the whole suite: it is created and started before the suite's tests and
 * deleted, which kills it, afterwards.
 */
#include "testlib/zk_suite.h"

namespace agent::testlib {

ZkServer* ZkSuite::zk_ = nullptr;

void ZkSuite::SetUpTestSuite() {
  zk_ = new ZkServer();
  // A start failure aborts setup here, but zk_ is still set, so TearDownTestSuite deletes it.
  ASSERT_TRUE(zk_->Start());
}

void ZkSuite::TearDownTestSuite() {
  delete zk_;
  zk_ = nullptr;
}

}  // namespace agent::testlib
