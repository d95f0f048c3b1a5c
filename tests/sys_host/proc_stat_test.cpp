/*
 * Checks CurrentProcStat on captured trees and ParseProcStat on text. Each line whose name starts
 * with "cpu" becomes a CpuUsage keyed by that name. The first nine numeric columns are stored, and
 * Total sums every column that parses. The ctxt, processes, procs_running and procs_blocked lines
 * fill the counters.
 */
#include "toolkits/sys/proc_stat.h"

#include <gtest/gtest.h>

#include "fixture_root.h"

namespace agent::sys {
namespace {

TEST(CurrentProcStat, ReadsTheCapturedTwoCpuHost) {
  const common::Result<ProcStat> stat = CurrentProcStat(HostFixture("debian12_2cpu"));
  ASSERT_TRUE(stat.ok()) << stat.message();
  // The aggregate "cpu" line plus one line for each CPU.
  ASSERT_EQ(stat->Cpus.size(), 3u);  // "cpu", "cpu0", "cpu1"
  // cpu0 4395 0 2991 28510 21 0 35 0 0 0
  const CpuUsage& cpu0 = stat->Cpus.at("cpu0");
  EXPECT_EQ(cpu0.User, 4395u);
  EXPECT_EQ(cpu0.System, 2991u);
  EXPECT_EQ(cpu0.Idle, 28510u);
  EXPECT_EQ(cpu0.Iowait, 21u);
  EXPECT_EQ(cpu0.SoftIrq, 35u);
  // The zero columns add nothing: 4395 + 2991 + 28510 + 21 + 35 = 35952.
  EXPECT_EQ(cpu0.Total, 4395u + 2991 + 28510 + 21 + 35);
  EXPECT_EQ(stat->Cpus.at("cpu").User, 10613u);
  EXPECT_GT(stat->Ctxt, 0u);
  EXPECT_GT(stat->Processes, 0u);
  EXPECT_GT(stat->ProcsRunning, 0u);
}

TEST(CurrentProcStat, ReadsManyCpus) {
  for (auto [tree, cpus] : {std::pair{"cpu64", 64u}, std::pair{"cpu256", 256u}}) {
    const common::Result<ProcStat> stat = CurrentProcStat(HostFixture(tree));
    ASSERT_TRUE(stat.ok()) << stat.message();
    // One more than the CPU count for the aggregate line, and the last CPU is numbered count − 1,
    // for example cpu63.
    EXPECT_EQ(stat->Cpus.size(), cpus + 1) << tree;
    EXPECT_TRUE(stat->Cpus.contains("cpu" + std::to_string(cpus - 1))) << tree;
  }
}

TEST(CurrentProcStat, MissingFileIsAnError) {
  const common::Result<ProcStat> stat = CurrentProcStat(HostFixture("no_such_tree"));
  EXPECT_FALSE(stat.ok());
  // The error names the file it could not read.
  EXPECT_NE(stat.message().find("proc/stat"), std::string::npos) << stat.message();
}

TEST(ParseProcStat, ColumnsBeyondTheNinthCountOnlyInTotal) {
  ProcStat stat = ParseProcStat("cpu3 1 2 3 4 5 6 7 8 9 10 11\n");
  const CpuUsage& cpu = stat.Cpus.at("cpu3");
  // Columns 1 to 9 are stored, and the tenth and eleventh only add to Total: 1 + 2 + … + 11 = 66.
  EXPECT_EQ(cpu, (CpuUsage{1, 2, 3, 4, 5, 6, 7, 8, 9, 66}));
}

TEST(ParseProcStat, NonNumericColumnIsSkippedAndTheRestCounts) {
  // "x" and "-5" fail to parse, so their fields stay 0 and add nothing. Later columns keep their
  // places, so 30 is System and Total is 10 + 30 + 40 = 80.
  ProcStat stat = ParseProcStat("cpu0 10 x 30 40 -5\n");
  const CpuUsage& cpu = stat.Cpus.at("cpu0");
  EXPECT_EQ(cpu.User, 10u);
  EXPECT_EQ(cpu.Nice, 0u);
  EXPECT_EQ(cpu.System, 30u);
  EXPECT_EQ(cpu.Idle, 40u);
  EXPECT_EQ(cpu.Iowait, 0u);
  EXPECT_EQ(cpu.Total, 80u);
}

TEST(ParseProcStat, LineRules) {
  ProcStat stat = ParseProcStat(
      "cpu0\n"                     // fewer than two words: ignored
      "cpu1 1 1 1 1\n"
      "cpu1 2 2 2 2\n"             // a later line with the same name replaces the earlier
      "cpuX 5\n"                   // any name of three or more characters starting with cpu
      "ctxt 123\n"
      "processes 4x\n"             // unparsable counter: 0
      "procs_running 7\n"
      "procs_blocked 1 extra\n"
      "btime 99\n"
      "intr 1 2 3\n"
      "\tcpu2   3  3 \r\n");         // runs of white space around the words
  // A line with only a name has no figures and makes no entry.
  EXPECT_FALSE(stat.Cpus.contains("cpu0"));
  // Only the second cpu1 line counts, so Total is 2 × 4 = 8 rather than 4 or 12.
  EXPECT_EQ(stat.Cpus.at("cpu1").Total, 8u);
  EXPECT_EQ(stat.Cpus.at("cpuX").Total, 5u);
  EXPECT_EQ(stat.Cpus.at("cpu2").Total, 6u);
  EXPECT_EQ(stat.Ctxt, 123u);
  // "4x" parses as 0, not 4; the extra word after procs_blocked's value is ignored.
  EXPECT_EQ(stat.Processes, 0u);
  EXPECT_EQ(stat.ProcsRunning, 7u);
  EXPECT_EQ(stat.ProcsBlocked, 1u);
}

TEST(ParseProcStat, VeryLongLineStaysOneLine) {
  std::string line = "cpu0";
  // 2000 columns of 1 must sum to 2000, and the following ctxt line must still parse. This shows
  // the long line is neither cut nor split.
  for (int i = 0; i < 2000; ++i) line += " 1";  // about 4 KB, beyond one read buffer
  ProcStat stat = ParseProcStat(line + "\nctxt 5\n");
  EXPECT_EQ(stat.Cpus.at("cpu0").Total, 2000u);
  EXPECT_EQ(stat.Ctxt, 5u);
}

}  // namespace
}  // namespace agent::sys
