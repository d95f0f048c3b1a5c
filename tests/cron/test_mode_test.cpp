#include "cron/test_mode.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "config/config.h"
#include "testlib/log_capture.h"
#include "testlib/manual_clock.h"
#include "toolkits/sys/kernel_release.h"

namespace agent::cron {
namespace {

// One pass over this host's real collectors: every line is a spool record of a stamped value.
TEST(RunTestMode, PrintsEveryValueAsOneRecordLine) {
  config::GlobalConfig cfg;
  cfg.ip = "10.0.0.5";
  cfg.interval.cpu = 7;
  config::Set(cfg);
  testlib::ManualClock clock;
  std::ostringstream out;
  auto status = std::async(std::launch::async, [&] {
    return RunTestMode(out, clock, sys::KernelRelease().value_or(""), std::chrono::seconds(1));
  });
  // The first samples are taken; the host's CPU counters move on for a few ticks before the
  // clock reaches the second ones. The process sampler measures the agent over one second of the
  // clock in each round, so the clock is moved on until the run ends.
  EXPECT_TRUE(clock.AwaitSleepers(1));
  EXPECT_EQ(clock.NextDeadline(), clock.Monotonic() + std::chrono::seconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  while (status.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    if (clock.AwaitSleepers(1, std::chrono::milliseconds(20))) clock.Advance(std::chrono::seconds(1));
  }
  ASSERT_EQ(status.get(), 0);
  const int64_t stamp = clock.UnixSeconds();

  std::istringstream lines(out.str());
  std::set<std::string> metrics;
  size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const auto record = nlohmann::ordered_json::parse(line);
    std::vector<std::string> keys;
    for (const auto& [k, v] : record.items()) keys.push_back(k);
    // Keys in record order; Tags and a zero Value may be left out.
    std::vector<std::string> order = {"Metric", "Endpoint", "Tags", "Value", "Timestamp",
                                      "MetricType", "Frequency"};
    std::erase_if(order, [&](const std::string& k) { return !record.contains(k); });
    EXPECT_EQ(keys, order) << line;
    EXPECT_EQ(record["Endpoint"], "10.0.0.5") << line;
    EXPECT_EQ(record["MetricType"], "gauge") << line;
    EXPECT_EQ(record["Timestamp"].get<int64_t>(), stamp) << line;
    metrics.insert(record["Metric"].get<std::string>());
    if (record["Metric"] == "sys.host.cpu.usage") {
      EXPECT_EQ(record["Frequency"], 7);
    }
    if (record["Metric"] == "sys.host.loadavg1min") {
      EXPECT_EQ(record["Frequency"], 60);
    }
  }
  EXPECT_GT(count, 0u);
  // The collectors of this host that need no watch list or second host; the interface rates
  // come from two samples one second of the clock apart.
  for (const char* m : {"sys.host.cpu.usage", "sys.host.loadavg1min", "sys.host.process.count",
                        "sys.host.net.in.bytes"}) {
    EXPECT_EQ(metrics.count(m), 1u) << m << "\n" << out.str();
  }
}

}  // namespace
}  // namespace agent::cron
