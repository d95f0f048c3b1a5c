/*
 * Builds the process table as ps aux and pgrep -f show it, from <root>/proc. PsAux reads the
 * uptime, clock rate and MemTotal once per pass. For each listed pid it reads stat, status and
 * cmdline through one ProcFiles reader and turns them into a PsProcess with ParsePsProcess. It
 * then swaps the decimal uid for a cached user name. PgrepFull compiles a POSIX pattern once and
 * matches it against each process's CommandText. A process whose files cannot be read or parsed is
 * skipped; it does not fail the pass.
 */
#include "toolkits/sys/process_table.h"

#include <pwd.h>
#include <regex.h>
#include <sys/types.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "common/split.h"
#include "toolkits/sys/meminfo.h"
#include "toolkits/sys/pid_info.h"
#include "toolkits/sys/proc_files.h"
#include "toolkits/sys/proc_text.h"
#include "toolkits/sys/self_stat.h"

namespace agent::sys {
namespace {

// As much of a command line as the tools read.
constexpr size_t kCmdlineRead = 128 * 1024;
// The part of the command line a pattern is matched against.
constexpr size_t kPgrepSearch = 4095;
// Width of the user column: longer names are cut.
constexpr size_t kUserWidth = 8;

// The name (field 2) and the state letter (field 3) of a stat line.
struct StatName {
  std::string_view name;
  char state = 0;
};
std::optional<StatName> parseStatName(std::string_view stat) {
  // The first '(' and the last ')' bound the name, which may itself hold parentheses; the state
  // letter sits one space past the ')', so close + 2 must lie inside the text. For "12 (a) b) S 1"
  // the name is "a) b" and the state 'S'.
  const size_t open = stat.find('(');
  const size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
      close + 2 >= stat.size()) {
    return std::nullopt;
  }
  return StatName{stat.substr(open + 1, close - open - 1), stat[close + 2]};
}

// The number of a "<key>\t<number> kB" or "<key>\t<number>..." line of a status text.
std::optional<uint64_t> statusNumber(std::string_view status, std::string_view key, size_t word) {
  std::optional<uint64_t> value;
  common::ForEachLine(status, [&](std::string_view line) {
    // The first matching line that yields a number wins. For "Uid:\t1000\t1001\t1000\t1000", word
    // 1 gives 1001, the effective uid.
    if (value || !line.starts_with(key)) return;
    const std::vector<std::string_view> words = common::SplitFields(line.substr(key.size()));
    if (words.size() > word) value = ParseUint64(words[word]);
  });
  return value;
}

// User names by uid, looked up once per pass.
class UserNames {
 public:
  const std::string& Of(uint64_t uid) {
    // try_emplace reserves the slot on the first sight of a uid, so each uid is looked up at most
    // once per instance, and a failed lookup is cached too.
    auto [it, added] = names_.try_emplace(uid);
    if (!added) return it->second;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    // A lookup that fails for any reason, including an entry too large for the buffer, falls back
    // to the uid in decimal.
    if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer, sizeof buffer, &found) == 0 &&
        found != nullptr) {
      std::string name = found->pw_name;
      // A name such as "postgresql" becomes "postgre+", still eight characters wide.
      if (name.size() > kUserWidth) name = name.substr(0, kUserWidth - 1) + "+";
      it->second = std::move(name);
    } else {
      it->second = std::to_string(uid);
    }
    return it->second;
  }

 private:
  std::map<uint64_t, std::string> names_;
};

// The pass-wide figures ParsePsProcess needs.
struct HostFigures {
  double uptime = 0;
  long ticks = 0;
  uint64_t memTotal = 0;
};
common::Result<HostFigures> hostFigures(const std::filesystem::path& root) {
  const common::Result<std::string> uptime = ReadWholeFile(UnderRoot(root, "/proc/uptime"));
  if (!uptime.ok()) return uptime.status();
  const std::vector<std::string_view> words = common::SplitFields(*uptime);
  // The first word of /proc/uptime is the seconds since boot.
  const std::optional<double> seconds = words.empty() ? std::nullopt : ParseDouble(words[0]);
  if (!seconds) return common::Failure("parse /proc/uptime: not a number");
  const common::Result<long> ticks = TicksPerSecond();
  if (!ticks.ok()) return ticks.status();
  const common::Result<Mem> mem = MemInfo(root);
  if (!mem.ok()) return mem.status();
  return HostFigures{*seconds, *ticks, mem->MemTotal};
}

}  // namespace

std::string CommandText(std::string_view rawCmdline, std::string_view name, bool zombie) {
  while (!rawCmdline.empty() && rawCmdline.back() == '\0') rawCmdline.remove_suffix(1);
  if (rawCmdline.empty()) {
    return fmt::format("[{}]{}", name, zombie ? " <defunct>" : "");
  }
  std::string text(rawCmdline);
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\0' || c == '\n') {
      c = ' ';
    } else if (byte < 0x20 || byte == 0x7f) {
      c = '?';
    }
  }
  return text;
}

common::Result<PsProcess> ParsePsProcess(int32_t pid, std::string_view stat,
                                         std::string_view status, std::string_view cmdline,
                                         double uptime, long ticksPerSecond,
                                         uint64_t memTotalKiB) {
  const common::Result<PidStat> times = ParsePidStat(stat);
  if (!times.ok()) return times.status();
  // The times come from ParsePidStat; the name and state come from a separate scan of the same
  // text.
  const std::optional<StatName> name = parseStatName(stat);
  const std::optional<uint64_t> uid = statusNumber(status, "Uid:", 1);
  // ticksPerSecond is a divisor below, so zero or a negative value is refused with the other
  // failures.
  if (!name || !uid || ticksPerSecond <= 0) {
    return common::Failure(fmt::format("parse /proc/{}: no name, state or uid", pid));
  }
  PsProcess p;
  p.Pid = pid;
  p.User = std::to_string(*uid);
  // The time since the start in ticks, truncated, as the tool takes it.
  const double hz = static_cast<double>(ticksPerSecond);
  // Example: at 100 ticks per second, Starttime 1000 is 10 s after boot. With an uptime of 110 s,
  // lived is 10000 ticks. With 2500 ticks used, pcpu is 250 and Cpu is 25.0.
  const double started = static_cast<double>(times->Starttime) / hz;
  // A start later than the uptime clamps to 0, which makes lived 0 and %CPU 0.
  const double elapsed = uptime >= started ? uptime - started : 0;
  const auto lived = static_cast<uint64_t>(elapsed * hz);
  const uint64_t used = times->Utime + times->Stime;
  const uint64_t pcpu = lived != 0 ? used * 1000 / lived : 0;
  // From 1000 tenths on, the tenth is dropped: pcpu 1234 gives 123, not 123.4.
  p.Cpu = pcpu > 999 ? static_cast<double>(pcpu / 10) : static_cast<double>(pcpu) / 10.0;
  p.Vsz = statusNumber(status, "VmSize:", 0).value_or(0);
  p.Rss = statusNumber(status, "VmRSS:", 0).value_or(0);
  // Rss 400000 KiB over MemTotal 8000000 KiB gives 50 tenths, 5.0%. The cap keeps the result at
  // 99.9 or below.
  const uint64_t pmem = memTotalKiB != 0 ? std::min<uint64_t>(p.Rss * 1000 / memTotalKiB, 999) : 0;
  p.Mem = static_cast<double>(pmem) / 10.0;
  // A state letter of 'Z' marks a zombie, which gets " <defunct>" when it has no command line.
  p.Command = CommandText(cmdline, name->name, name->state == 'Z');
  return p;
}

common::Result<std::vector<PsProcess>> PsAux(const std::filesystem::path& root) {
  const common::Result<HostFigures> host = hostFigures(root);
  if (!host.ok()) return host.status();
  // Failing to list the pids fails the whole pass, as the host figures do.
  const common::Result<std::vector<int32_t>> pids = ListPids(root);
  if (!pids.ok()) return pids.status();
  ProcFiles files(root);
  UserNames users;
  std::vector<PsProcess> processes;
  processes.reserve(pids->size());
  for (int32_t pid : *pids) {
    // Each read reuses the reader's buffer: keep the first two.
    const common::Result<std::string_view> stat = files.Read(pid, "stat");
    // A process that ends between listing and reading fails here and is left out.
    if (!stat.ok()) continue;
    const std::string statText(*stat);
    const common::Result<std::string_view> status = files.Read(pid, "status");
    if (!status.ok()) continue;
    const std::string statusText(*status);
    // The command line can stay a view because it is the last read before ParsePsProcess uses it.
    const common::Result<std::string_view> cmdline = files.ReadUpTo(pid, "cmdline", kCmdlineRead);
    if (!cmdline.ok()) continue;
    common::Result<PsProcess> p = ParsePsProcess(pid, statText, statusText, *cmdline, host->uptime,
                                                 host->ticks, host->memTotal);
    if (!p.ok()) continue;
    // User still holds the decimal uid ParsePsProcess wrote, so it parses back and is replaced by
    // the cached name.
    p->User = users.Of(*ParseUint64(p->User));
    processes.push_back(std::move(*p));
  }
  return processes;
}

std::string PsLine(const PsProcess& p) {
  // The precision argument gives %CPU one decimal below 100 and none from 100 on: 25 prints
  // "25.0", 123 prints "123".
  return fmt::format("{} {} {:.{}f} {:.1f} {} {} {}", p.User, p.Pid, p.Cpu, p.Cpu >= 100 ? 0 : 1,
                     p.Mem, p.Vsz, p.Rss, p.Command);
}

common::Result<std::vector<int32_t>> PgrepFull(const std::string& pattern, int32_t self,
                                               const std::filesystem::path& root) {
  regex_t compiled;
  // REG_NOSUB is enough because only match or no match is needed, never the position.
  if (const int error = ::regcomp(&compiled, pattern.c_str(), REG_EXTENDED | REG_NOSUB)) {
    char text[256];
    ::regerror(error, &compiled, text, sizeof text);
    return common::Failure("compile " + pattern + ": " + text);
  }
  // From here on, regfree runs on every return, whether the pass succeeds or fails.
  const std::unique_ptr<regex_t, void (*)(regex_t*)> release(&compiled, ::regfree);
  const common::Result<std::vector<int32_t>> pids = ListPids(root);
  if (!pids.ok()) return pids.status();
  ProcFiles files(root);
  std::vector<int32_t> matched;
  for (int32_t pid : *pids) {
    if (pid == self) continue;
    const common::Result<std::string_view> cmdline = files.ReadUpTo(pid, "cmdline", kCmdlineRead);
    if (!cmdline.ok()) continue;
    std::string text;
    // Any non-NUL byte makes the command line the text. An empty or all-NUL one falls back to the
    // stat name in brackets, as "[kthreadd]".
    if (cmdline->find_first_not_of('\0') != std::string_view::npos) {
      text = CommandText(*cmdline, "", false);
    } else {
      const common::Result<std::string_view> stat = files.Read(pid, "stat");
      const std::optional<StatName> name = stat.ok() ? parseStatName(*stat) : std::nullopt;
      // A process with no readable stat name either is skipped rather than matched against an
      // empty text.
      if (!name) continue;
      text = CommandText("", name->name, name->state == 'Z');
    }
    // Only the first 4095 bytes are searched, so a match that starts beyond them is never found.
    if (text.size() > kPgrepSearch) text.resize(kPgrepSearch);
    if (::regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0) matched.push_back(pid);
  }
  return matched;
}

}  // namespace agent::sys
