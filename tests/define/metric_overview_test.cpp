/*
 * The fixed table of metric descriptions is checked by category, for its record counts and a few
 * entries, and then its JSON text is checked. The JSON puts category keys in byte order and record
 * fields in declaration order, and writes empty categories as null.
 */
#include "define/metric_overview.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace agent::define {
namespace {

TEST(MetricOverview, CategoriesAndRecordCounts) {
  const MetricOverviewMap& m = MetricOverview();
  const std::map<std::string, size_t> counts = {
      {"cpu", 14},   {"disk", 9},       {"io", 8},         {"kernel_log", 0},
      {"load", 3},   {"memory", 0},     {"net", 0},        {"process", 10},
      {"self_monitor", 0}, {"socket", 0}};
  // Exactly the ten listed categories exist, no more.
  ASSERT_EQ(m.size(), counts.size());
  for (const auto& [category, n] : counts) EXPECT_EQ(m.at(category).size(), n) << category;
  EXPECT_EQ(m.at("cpu")[10].Name, "sys.host.cpu.softirq.higher50");
  EXPECT_EQ(m.at("cpu")[10].NameCHN, "cpu软中断超过%50的核数");
  EXPECT_EQ(m.at("io")[4].Name, "sys.host.disk.io.await");
  EXPECT_FALSE(m.at("io")[4].Annotation.empty());
  EXPECT_EQ(ProcessCount().Name, "sys.host.process.count");
  EXPECT_EQ(ProcessCountPercent().Annotation, "process count used percent");
}

TEST(MetricOverview, JsonKeysInByteOrderRecordsInFieldOrderEmptyAsNull) {
  const std::string text = MetricOverviewJson();
  // An rfind starting at position 0 is a prefix test, so the text must begin with the first cpu
  // record.
  EXPECT_EQ(text.rfind("{\"cpu\":[{\"Name\":\"sys.host.cpu.usage\",\"NameCHN\":\"cpu使用率\","
                       "\"Annotation\":\"cpu usage percent\"},",
                       0),
            0u)
      << text.substr(0, 200);
  // An empty category is written as null, not as an empty array.
  EXPECT_NE(text.find("\"kernel_log\":null,\"load\":["), std::string::npos);
  EXPECT_NE(text.find("\"cpu number(soft_irq > 50)\""), std::string::npos);
  const std::string tail = "\"self_monitor\":null,\"socket\":null}";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);

  // ordered_json keeps the keys in text order, so the list below checks the order as written.
  const auto parsed = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : parsed.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"cpu", "disk", "io", "kernel_log", "load", "memory",
                                            "net", "process", "self_monitor", "socket"}));
}

}  // namespace
}  // namespace agent::define
