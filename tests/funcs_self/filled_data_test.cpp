#include "funcs/filled_data.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "collector_values.h"
#include "funcs/gauges.h"
#include "testlib/log_capture.h"
#include "testlib/process.h"

namespace agent::funcs {
namespace {

constexpr const char* kParseFailed = "[funcs][ProcessMetrics] strconv.ParseFloat failed:";

TEST(SpoolMiB, OneSizeLineOnly) {
  EXPECT_EQ(SpoolMiB("1572864\t/var/spool/agent\n").value_or(-1), 1);
  EXPECT_EQ(SpoolMiB("1048575\t/d\n").value_or(-1), 0);
  EXPECT_EQ(SpoolMiB("10485760 /d").value_or(-1), 10);
  for (const char* bad : {"", "\n", "4096\t/d/sub\n1576960\t/d\n", "du: cannot read\n"}) {
    EXPECT_FALSE(SpoolMiB(bad).ok()) << bad;
  }
}

TEST(FilledDataMetrics, MeasuresTheSpoolDirectory) {
  testlib::TempDir dir;
  // A name a shell would split and run: du gets it as one argument.
  const std::string spool = dir / "-spool; touch pwned";
  std::filesystem::create_directories(spool);
  testlib::WriteFile(spool + "/1700000000", std::string(1536 * 1024, 'x'));  // 1.5 MiB
  ExpectValues(FilledDataMetrics(spool), {{"sys.host.filled.data.volume", 1}});
  EXPECT_DOUBLE_EQ(GaugeOf(Gauges().fillDataVolume), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned"));

  // A subdirectory makes du print two sizes: 0 and the parse failure.
  std::filesystem::create_directories(spool + "/sub");
  auto& log = testlib::LogCapture::Get();
  size_t mark = log.Mark();
  ExpectValues(FilledDataMetrics(spool), {{"sys.host.filled.data.volume", 0}});
  EXPECT_NE(log.Since(mark).find(kParseFailed), std::string::npos);
  EXPECT_DOUBLE_EQ(GaugeOf(Gauges().fillDataVolume), 0);

  // No spool directory: 0 without running du (nothing logged).
  mark = log.Mark();
  ExpectValues(FilledDataMetrics(dir / "missing"), {{"sys.host.filled.data.volume", 0}});
  ExpectValues(FilledDataMetrics(""), {{"sys.host.filled.data.volume", 0}});
  EXPECT_EQ(log.Since(mark).find(kParseFailed), std::string::npos);
}

}  // namespace
}  // namespace agent::funcs
