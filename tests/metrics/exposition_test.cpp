/*
 * Checks how gauge values and families become Prometheus text. FormatValue turns one double into
 * its text, and GaugeVec holds one value per tuple of label values. Registry collects GaugeVecs by
 * name, and Gather renders them together with any extra samples as sorted HELP/TYPE/sample blocks.
 * The last test sends the agent's own registered families through promtool, which parses them as a
 * real scraper would.
 */
#include "metrics/exposition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "funcs/gauges.h"
#include "metrics/registry.h"
#include "testlib/process.h"

namespace agent::metrics {
namespace {

// Values of six significant digits or fewer print plainly, as 123456 and 999999 do, and 1e6
// switches to exponent form. Longer values keep every digit they need, so 1234567 gives
// "1.234567e+06" rather than a rounded six-digit form. Below 1e-4 the exponent form returns, so
// 0.0001 stays plain while 0.00001 gives "1e-05". NaN and the infinities use the spellings of the
// Prometheus text format.
TEST(FormatValue, MatchesTheShortestGFormat) {
  struct Case {
    double in;
    const char* out;
  } const cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {123456, "123456"},
      {999999, "999999"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {8253632512, "8.253632512e+09"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {-42.75, "-42.75"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  // Streaming c.in into the failure message shows which input gave the wrong text.
  for (const Case& c : cases) EXPECT_EQ(FormatValue(c.in), c.out) << c.in;
}

TEST(GaugeVec, SetGetDeleteReset) {
  GaugeVec g("x", "help", {"a", "b"});
  // Two label names were declared, so a single value does not match and the write is refused.
  EXPECT_FALSE(g.Set({"only one"}, 1));
  EXPECT_TRUE(g.Set({"1", "2"}, 3));
  // A second Set with the same label values overwrites the value, so Snapshot still holds one
  // series.
  EXPECT_TRUE(g.Set({"1", "2"}, 4));
  double v = 0;
  ASSERT_TRUE(g.Get({"1", "2"}, v));
  EXPECT_EQ(v, 4);
  EXPECT_EQ(g.Snapshot().size(), 1u);
  EXPECT_TRUE(g.Delete({"1", "2"}));
  // Deleting a series that is already gone reports false.
  EXPECT_FALSE(g.Delete({"1", "2"}));
  g.Set({"x", "y"}, 1);
  g.Set({"x", "z"}, 2);
  g.Set({"w", "z"}, 3);
  // DeleteIf returns how many series it removed: here the two whose first label value is "x",
  // leaving {"w","z"}.
  EXPECT_EQ(g.DeleteIf([](const GaugeVec::LabelValues& l) { return l[0] == "x"; }), 2u);
  ASSERT_EQ(g.Snapshot().size(), 1u);
  EXPECT_EQ(g.Snapshot()[0].labels, (GaugeVec::LabelValues{"w", "z"}));
  g.Reset();
  EXPECT_TRUE(g.Snapshot().empty());
  // FullName joins its parts with underscores and leaves out empty parts, so ("", "", "up") gives
  // just "up".
  EXPECT_EQ(FullName("sys", "host", "cpu_usage"), "sys_host_cpu_usage");
  EXPECT_EQ(FullName("", "", "up"), "up");
}

// "empty" is registered but has no series, so Gather leaves out even its HELP and TYPE lines.
// Labels print sorted by name, so pid comes before process. The series sort as strings, which puts
// pid "10" before "812" before "9".
TEST(Registry, GathersSortedFamiliesAndSkipsEmptyOnes) {
  Registry r;
  auto zeta = std::make_shared<GaugeVec>("zeta", "last family", std::vector<std::string>{});
  auto alpha = std::make_shared<GaugeVec>("alpha", "multi\nline \\ help",
                                          std::vector<std::string>{"process", "pid"});
  auto empty = std::make_shared<GaugeVec>("empty", "never set", std::vector<std::string>{"x"});
  EXPECT_TRUE(r.Register(zeta));
  EXPECT_TRUE(r.Register(alpha));
  EXPECT_TRUE(r.Register(empty));
  // Registration goes by name: a second "alpha" is refused even with other help text and labels,
  // and so is the same pointer again.
  EXPECT_FALSE(r.Register(std::make_shared<GaugeVec>("alpha", "dup", std::vector<std::string>{})));
  EXPECT_FALSE(r.Register(zeta));

  // A family without labels prints bare, with no braces, and 1e6 prints as "1e+06".
  zeta->Set(1e6);
  alpha->Set({"nginx", "812"}, 2);
  // Label values escape a quote, a backslash and a newline. Help text escapes only the backslash
  // and the newline.
  alpha->Set({"a\"b\\c\nd", "9"}, 0.5);
  alpha->Set({"nginx", "10"}, 1);
  EXPECT_EQ(r.Gather(),
            "# HELP alpha multi\\nline \\\\ help\n"
            "# TYPE alpha gauge\n"
            "alpha{pid=\"10\",process=\"nginx\"} 1\n"
            "alpha{pid=\"812\",process=\"nginx\"} 2\n"
            "alpha{pid=\"9\",process=\"a\\\"b\\\\c\\nd\"} 0.5\n"
            "# HELP zeta last family\n"
            "# TYPE zeta gauge\n"
            "zeta 1e+06\n");
}

// Extra samples sort among the registered families by name. The extra named "alpha" is dropped and
// the registered alpha 2 is kept, so its value 99 never appears.
TEST(Registry, ExtraSamplesTakeTheirPlaceByName) {
  Registry r;
  auto zeta = std::make_shared<GaugeVec>("zeta", "z", std::vector<std::string>{});
  auto alpha = std::make_shared<GaugeVec>("alpha", "a", std::vector<std::string>{});
  r.Register(zeta);
  r.Register(alpha);
  zeta->Set(1);
  alpha->Set(2);
  // Each Sample gives its name, help, type and value, and its type line uses that type, here
  // "counter".
  const std::vector<Sample> extra = {
      {"mid_seconds_total", "Seconds.", "counter", 0.25},
      {"alpha", "an extra of a registered name", "gauge", 99},
      {"beta", "Bytes.", "gauge", 1234567},
  };
  EXPECT_EQ(r.Gather(extra),
            "# HELP alpha a\n# TYPE alpha gauge\nalpha 2\n"
            "# HELP beta Bytes.\n# TYPE beta gauge\nbeta 1.234567e+06\n"
            "# HELP mid_seconds_total Seconds.\n# TYPE mid_seconds_total counter\n"
            "mid_seconds_total 0.25\n"
            "# HELP zeta z\n# TYPE zeta gauge\nzeta 1\n");
}

// Gather runs while another thread keeps writing. Before the first Set the family has no series
// and the text may be empty. After that, each gather must still begin with the family's HELP line.
TEST(Registry, GatherWhileSettingFromOtherThreads) {
  Registry r;
  auto g = std::make_shared<GaugeVec>("busy", "h", std::vector<std::string>{"n"});
  r.Register(g);
  // The jthread asks the writer to stop and joins it when the test ends, so writes continue
  // through all 200 gathers.
  std::jthread writer([&g](std::stop_token stop) {
    // i % 50 limits the series to 50 label values, and later rounds only overwrite them.
    for (int i = 0; !stop.stop_requested(); ++i) g->Set({std::to_string(i % 50)}, i);
  });
  for (int i = 0; i < 200; ++i) {
    std::string text = r.Gather();
    if (!text.empty()) {
      EXPECT_EQ(text.rfind("# HELP busy h\n", 0), 0u);
    }
  }
}

// The exposition of the agent's own registered families goes through a real parser.
TEST(Registry, PromtoolAcceptsTheAgentExposition) {
  Registry r;
  // Only the start and memory families go into r. The gauges themselves are global, so a gauge can
  // be set without being registered here.
  funcs::RegisterStartGauges(r);
  funcs::RegisterMemGauges(r);
  funcs::HostGauges& g = funcs::Gauges();
  g.cpuUsage->Set({"cpu0"}, 12.345);
  g.cpuUsage->Set({"cpu"}, 100);
  // A label value with a space and quotes, and a value large enough to need exponent form, both
  // have to get past promtool.
  g.diskDfFree->Set({"/dev/sda1", "/data \"x\""}, 8253632512);
  g.diskIoWriteBytes->Set({"sda"}, 0.000012);
  // NaN prints as "NaN", which the text format accepts as a sample value.
  g.netInPercent->Set({"eth0"}, std::numeric_limits<double>::quiet_NaN());
  g.loadavg1min->Set(0.5);
  g.memoryUsed->Set(1024);
  g.openFileNumUsed->Set(7);  // set, never registered: must not appear

  const std::string text = r.Gather();
  EXPECT_EQ(text.find("sys_host_open_file_num_used"), std::string::npos);
  EXPECT_EQ(text.find("sys_host_disk_inodes_free"), std::string::npos);  // registered, no series
  // 0.000012 is below 1e-4, so it prints as "1.2e-05".
  EXPECT_NE(text.find("sys_host_disk_io_Write_bytes{device=\"sda\"} 1.2e-05\n"),
            std::string::npos);

  testlib::TempDir dir;
  testlib::WriteFile(dir / "metrics.txt", text);
  // The shell feeds metrics.txt to promtool from the temporary directory. A non-zero status fails
  // the test and shows promtool's output next to the text.
  testlib::RunResult check =
      testlib::Run({"/bin/sh", "-c", "promtool check metrics < metrics.txt"}, dir.path());
  EXPECT_EQ(check.status, 0) << check.out << check.err << "\n" << text;
}

}  // namespace
}  // namespace agent::metrics
