// Session ids: random version 4 UUIDs in canonical text, distinct across calls and threads.
#include "grpc/session_id.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace agent::grpc {
namespace {

TEST(SessionId, CanonicalVersion4TextDistinctAcrossCallsAndThreads) {
  const std::regex canonical("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::mutex mu;
  std::set<std::string> seen;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        const std::string id = NewSessionId();
        std::lock_guard lock(mu);
        EXPECT_TRUE(std::regex_match(id, canonical)) << id;
        seen.insert(id);
      }
    });
  }
  threads.clear();
  EXPECT_EQ(seen.size(), 2000u);
  // Every hexadecimal digit turns up in the random positions (a constant nibble would not).
  std::set<char> digits;
  for (const std::string& id : seen) digits.insert(id.begin(), id.begin() + 8);
  EXPECT_EQ(digits.size(), 16u);
}

}  // namespace
}  // namespace agent::grpc
