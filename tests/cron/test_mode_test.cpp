#include "cron/test_mode.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <sstream>

#include "config/config.h"
#include "testlib/log_capture.h"

namespace agent::cron {
namespace {

// One pass over this host's real collectors: every line is a spool record of a stamped value.
TEST(RunTestMode, PrintsEveryValueAsOneRecordLine) {
  config::GlobalConfig cfg;
  cfg.ip = "10.0.0.5";
  cfg.interval.cpu = 7;
  config::Set(cfg);
  std::ostringstream out;
  ASSERT_EQ(RunTestMode(out), 0);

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
    EXPECT_GT(record["Timestamp"].get<int64_t>(), 1600000000) << line;
    metrics.insert(record["Metric"].get<std::string>());
    if (record["Metric"] == "sys.host.cpu.usage") {
      EXPECT_EQ(record["Frequency"], 7);
    }
    if (record["Metric"] == "sys.host.loadavg1min") {
      EXPECT_EQ(record["Frequency"], 60);
    }
  }
  EXPECT_GT(count, 0u);
  // The collectors of this host that need no watch list or second host.
  for (const char* m : {"sys.host.cpu.usage", "sys.host.loadavg1min", "sys.host.process.count"}) {
    EXPECT_EQ(metrics.count(m), 1u) << m << "\n" << out.str();
  }
}

}  // namespace
}  // namespace agent::cron
