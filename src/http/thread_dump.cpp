/*
 * Lists the threads under a /proc task directory and renders them as text. ReadThreads takes every
 * numeric entry, reads its comm and stat files, lets ParseTaskStat fill state and CPU time, and
 * sorts the result by tid. ThreadDumpText and ThreadSummaryText only format that vector, one line
 * per thread or one line per distinct name.
 */
#include "http/thread_dump.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "common/file.h"
#include "common/split.h"
#include "toolkits/sys/proc_text.h"

namespace agent::http {

bool ParseTaskStat(std::string_view text, long ticksPerSecond, ThreadInfo& info) {
  // The last ")" ends the command name, so a name such as "a) b" cannot shift the fields.
  const size_t close = text.rfind(')');
  if (close == std::string_view::npos || ticksPerSecond <= 0) return false;
  // After the name: state (field 3) ... utime (field 14), stime (field 15).
  const std::vector<std::string_view> fields = common::SplitFields(text.substr(close + 1));
  // fields[0] is stat field 3, so field n sits at index n-3: utime (14) at index 11, stime (15) at
  // index 12.
  if (fields.size() < 13 || fields[0].size() != 1) return false;
  const std::optional<uint64_t> utime = sys::ParseUint64(fields[11]);
  const std::optional<uint64_t> stime = sys::ParseUint64(fields[12]);
  if (!utime || !stime) return false;
  info.state = fields[0][0];
  // Converts clock ticks to seconds: utime 150 plus stime 50 at 100 ticks per second gives 2.0.
  info.cpuSeconds = static_cast<double>(*utime + *stime) / static_cast<double>(ticksPerSecond);
  return true;
}

common::Result<std::vector<ThreadInfo>> ReadThreads(const std::filesystem::path& taskDir) {
  const long ticks = ::sysconf(_SC_CLK_TCK);
  std::error_code ec;
  std::filesystem::directory_iterator entries(taskDir, ec);
  if (ec) return common::Failure("list " + taskDir.string() + ": " + ec.message());
  std::vector<ThreadInfo> threads;
  for (const auto& entry : entries) {
    ThreadInfo info;
    const std::optional<uint64_t> tid = sys::ParseUint64(entry.path().filename().string());
    // Skips entries whose name is not a decimal tid.
    if (!tid) continue;
    info.tid = static_cast<int64_t>(*tid);
    const common::FileRead comm = common::ReadWholeFile(entry.path() / "comm");
    const common::FileRead stat = common::ReadWholeFile(entry.path() / "stat");
    if (!comm.ok() || !stat.ok()) continue;  // the thread has ended
    info.name = comm.text;
    if (!info.name.empty() && info.name.back() == '\n') info.name.pop_back();
    if (!ParseTaskStat(stat.text, ticks, info)) continue;
    threads.push_back(std::move(info));
  }
  // Directory order is unspecified; sorting makes the output order stable.
  std::sort(threads.begin(), threads.end(),
            [](const ThreadInfo& a, const ThreadInfo& b) { return a.tid < b.tid; });
  return threads;
}

std::string ThreadDumpText(const std::vector<ThreadInfo>& threads) {
  std::string text = fmt::format("threads: {}\n{:<8} {:<5} {:>11}  {}\n", threads.size(), "tid",
                                 "state", "cpu_seconds", "name");
  for (const ThreadInfo& t : threads) {
    text += fmt::format("{:<8} {:<5} {:>11.2f}  {}\n", t.tid, t.state, t.cpuSeconds, t.name);
  }
  return text;
}

std::string ThreadSummaryText(const std::vector<ThreadInfo>& threads) {
  std::map<std::string, size_t> byName;
  // std::map orders names by their bytes, so the summary lists them in that order.
  for (const ThreadInfo& t : threads) ++byName[t.name];
  std::string text = fmt::format("threads: {}\n", threads.size());
  for (const auto& [name, count] : byName) text += fmt::format("{:>5} {}\n", count, name);
  return text;
}

}  // namespace agent::http
