// The name table: writes, lookups and their failures, without ZooKeeper.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "nameservice/name_container.h"
#include "nameservice/name_service.h"
#include "testlib/log_capture.h"

namespace agent::nameservice {
namespace {

// Registers log capture for this file's tests before any of them run.
const auto* const kContainerLogEnv =
    ::testing::AddGlobalTestEnvironment(new testlib::LogCaptureEnvironment);

// Builds a node record with just an ip and a port.
NameNodeContent record(const std::string& ip, uint32_t port) {
  NameNodeContent r;
  r.set_ip(ip);
  r.set_port(port);
  return r;
}

// Before any write a name is unknown. ClearNameValues creates an empty list, which turns the same
// lookups into the empty-name error.
TEST(NameContainer, LookupFailures) {
  NameContainer c;
  EXPECT_EQ(c.GetName("transferns").status(), ErrShortNameUnknown);
  EXPECT_EQ(c.GetNameBatch("transferns").status(), ErrShortNameUnknown);
  c.ClearNameValues("transferns");
  EXPECT_EQ(c.GetName("transferns").status(), ErrShortNameEmpty);
  EXPECT_EQ(c.GetNameBatch("transferns").status(), ErrShortNameEmpty);

  auto& log = testlib::LogCapture::Get();
  size_t mark = log.Mark();
  c.Lock();
  // Writing the maps directly under Lock sets up two broken entries: "a" lists an empty full name,
  // and "b" lists a full name that has no record.
  c.MapNameValues["a"] = {""};
  c.MapNameValues["b"] = {"/svc/b/gone"};
  c.Unlock();
  EXPECT_EQ(c.GetName("a").status(), ErrNoFullName);
  EXPECT_EQ(c.GetName("b").status(), ErrNoNameNode);
  const std::string text = log.Since(mark);
  EXPECT_NE(text.find("[name_container]no full name for short name a"), std::string::npos);
  EXPECT_NE(text.find("[name_container]no name node content for full name /svc/b/gone"),
            std::string::npos);
  // A listed full name without a record gives an empty copy in the batch.
  NameBatchResult batch = c.GetNameBatch("b");
  ASSERT_TRUE(batch.ok()) << batch.message();
  ASSERT_EQ(batch->size(), 1u);
  EXPECT_EQ((*batch)[0].ip(), "");
  EXPECT_EQ((*batch)[0].port(), 0u);
}

// SetName adds one full name to the list per call, so two calls give a list of two. SetNameBatch
// then replaces the whole list.
TEST(NameContainer, BatchReplacesTheListAndKeepsOldRecords) {
  NameContainer c;
  c.SetName("t", "/svc/t/a", record("10.0.0.1", 5000));
  c.SetName("t", "/svc/t/b", record("10.0.0.2", 5000));
  EXPECT_EQ(c.GetNameBatch("t")->size(), 2u);

  c.SetNameBatch("t", {"/svc/t/c"}, {record("10.0.0.3", 6000)});
  NameBatchResult batch = c.GetNameBatch("t");
  ASSERT_TRUE(batch.ok()) << batch.message();
  ASSERT_EQ(batch->size(), 1u);
  EXPECT_EQ((*batch)[0].ip(), "10.0.0.3");
  EXPECT_EQ((*batch)[0].port(), 6000u);
  c.RLock();
  // The records of /svc/t/a and /svc/t/b stay next to /svc/t/c, making three.
  EXPECT_EQ(c.MapNNC.size(), 3u) << "records are never pruned";
  c.RUnlock();

  // Only when both lists are non-empty is anything stored; the list is emptied in every case.
  c.SetNameBatch("t", {"/svc/t/d"}, {});
  EXPECT_EQ(c.GetName("t").status(), ErrShortNameEmpty);
  c.SetNameBatch("t", {}, {record("10.0.0.4", 1)});
  EXPECT_EQ(c.GetName("t").status(), ErrShortNameEmpty);
  // RLocker gives an object that lock_guard can hold, so the read lock lasts to the end of the
  // test.
  NameContainer::ReadLocker reader = c.RLocker();
  std::lock_guard readLock(reader);
  // With an empty record list nothing was stored, so /svc/t/d has no record.
  EXPECT_EQ(c.MapNNC.count("/svc/t/d"), 0u);
}

// Lists the two nodes in reverse name order to show that the batch keeps insertion order rather
// than sorting.
TEST(NameContainer, GetNamePicksEveryInstanceAndBatchKeepsOrder) {
  NameContainer c;
  c.SetNameBatch("t", {"/svc/t/node-b", "/svc/t/node-a"},
                 {record("10.0.0.2", 5000), record("10.0.0.1", 5000)});
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const common::Result<Instance> got = c.GetName("t");
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_EQ(got->port, 5000u);
    seen.insert(got->ip);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"10.0.0.1", "10.0.0.2"}));
  NameBatchResult batch = c.GetNameBatch("t");
  ASSERT_TRUE(batch.ok()) << batch.message();
  ASSERT_EQ(batch->size(), 2u);
  EXPECT_EQ((*batch)[0].ip(), "10.0.0.2");
  EXPECT_EQ((*batch)[1].ip(), "10.0.0.1");
  // String prints each short name as "name: [full=ip:port, ...]" in list order.
  EXPECT_NE(c.String().find("t: [/svc/t/node-b=10.0.0.2:5000, /svc/t/node-a=10.0.0.1:5000]"),
            std::string::npos)
      << c.String();
}

// A writer swaps the list of "t" between one and two entries while this thread reads. The reads
// must never find the list emptied, missing or half replaced, so GetName always succeeds and the
// batch holds one or two entries.
TEST(NameContainer, ReadersSeeWholeListsWhileAWriterReplacesThem) {
  NameContainer c;
  const std::vector<std::string> one = {"/t/a"};
  const std::vector<std::string> two = {"/t/a", "/t/b"};
  const std::vector<NameNodeContent> r1 = {record("10.0.0.1", 1)};
  const std::vector<NameNodeContent> r2 = {record("10.0.0.1", 1), record("10.0.0.2", 2)};
  c.SetNameBatch("t", one, r1);
  std::atomic<bool> stop{false};
  std::jthread writer([&] {
    // Even rounds write the two-entry list, odd rounds the one-entry list.
    for (int i = 0; !stop; ++i) (i % 2 == 0) ? c.SetNameBatch("t", two, r2) : c.SetNameBatch("t", one, r1);
  });
  for (int i = 0; i < 20000; ++i) {
    const common::Result<Instance> got = c.GetName("t");
    ASSERT_TRUE(got.ok()) << got.message();
    ASSERT_TRUE(got->ip == "10.0.0.1" || got->ip == "10.0.0.2");
    const NameBatchResult batch = c.GetNameBatch("t");
    ASSERT_TRUE(batch.ok()) << batch.message();
    const size_t n = batch->size();
    ASSERT_TRUE(n == 1 || n == 2);
  }
  // The writer checks this flag, not a stop token, so setting it ends the loop before the jthread
  // joins.
  stop = true;
}

// GetInstance reports a failure only through empty fields and a log line. GetAllInstance returns
// the status itself.
TEST(GetInstance, FailureGivesEmptyValuesAndIsLogged) {
  NameContainer container;
  auto& log = testlib::LogCapture::Get();
  size_t mark = log.Mark();
  Instance got = GetInstance(container, "transfergray");
  EXPECT_EQ(got.ip, "");
  EXPECT_EQ(got.port, 0u);
  EXPECT_EQ(GetAllInstance(container, "transfergray").status(), ErrShortNameUnknown);
  EXPECT_NE(log.Since(mark).find("shortname to zk node empty"), std::string::npos);
}

}  // namespace
}  // namespace agent::nameservice
