#include "funcs/filled_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "collector_values.h"
#include "funcs/gauges.h"
#include "testlib/log_capture.h"
#include "testlib/process.h"

namespace agent::funcs {
namespace {

using namespace std::chrono_literals;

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
  const sys::BoundedRead reads(kSpoolWalkTimeout, "test-walk");
  testlib::TempDir dir;
  // A name a shell would split and run: it is only ever a path.
  const std::string spool = dir / "-spool; touch pwned";
  std::filesystem::create_directories(spool);
  testlib::WriteFile(spool + "/1700000000", std::string(1536 * 1024, 'x'));  // 1.5 MiB
  ExpectValues(FilledDataMetrics(spool, reads), {{"sys.host.filled.data.volume", 1}});
  EXPECT_DOUBLE_EQ(GaugeOf(Gauges().fillDataVolume), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
  EXPECT_FALSE(std::filesystem::exists("pwned"));

  // A subdirectory gives two sizes, as du printed them: 0 and the parse failure.
  std::filesystem::create_directories(spool + "/sub");
  auto& log = testlib::LogCapture::Get();
  size_t mark = log.Mark();
  ExpectValues(FilledDataMetrics(spool, reads), {{"sys.host.filled.data.volume", 0}});
  EXPECT_NE(log.Since(mark).find(kParseFailed), std::string::npos);
  EXPECT_DOUBLE_EQ(GaugeOf(Gauges().fillDataVolume), 0);

  // A walk that cannot be made in time (earlier walks of the same reads still hung): 0 and the
  // parse failure naming the walk.
  const sys::BoundedRead impatient(std::chrono::milliseconds(10), "test-walk");
  auto gate = std::make_shared<std::atomic<bool>>(false);
  for (int i = 0; i < sys::BoundedRead::kMaxHung; ++i) {
    EXPECT_FALSE(impatient
                     .Run<int>("hung",
                               [gate] {
                                 while (!gate->load()) std::this_thread::sleep_for(1ms);
                                 return common::Result<int>(0);
                               })
                     .ok());
  }
  std::filesystem::remove(spool + "/sub");
  mark = log.Mark();
  ExpectValues(FilledDataMetrics(spool, impatient), {{"sys.host.filled.data.volume", 0}});
  EXPECT_NE(log.Since(mark).find(std::string(kParseFailed) + " walk " + spool + ": 4 earlier"),
            std::string::npos)
      << log.Since(mark);
  gate->store(true);
  EXPECT_TRUE(testlib::WaitFor([&impatient] { return impatient.Hung() == 0; }, std::chrono::seconds(5)));
  ExpectValues(FilledDataMetrics(spool, impatient), {{"sys.host.filled.data.volume", 1}});

  // No spool directory: 0 without a walk (nothing logged).
  mark = log.Mark();
  ExpectValues(FilledDataMetrics(dir / "missing", reads), {{"sys.host.filled.data.volume", 0}});
  ExpectValues(FilledDataMetrics("", reads), {{"sys.host.filled.data.volume", 0}});
  EXPECT_EQ(log.Since(mark).find(kParseFailed), std::string::npos);
}

}  // namespace
}  // namespace agent::funcs
