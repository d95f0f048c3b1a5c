#include "toolkits/sys/task_count.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "log/log.h"
#include "toolkits/sys/proc_text.h"

namespace agent::sys {

namespace {

bool BeginsWithDigit(const char* name) { return name[0] >= '0' && name[0] <= '9'; }

// Calls fn(name) for each entry of `dir` whose name begins with a digit. Fails when the
// directory cannot be opened or read; *openErrno (when given) is then the errno of the failed
// open, or 0 when the open succeeded.
common::Status ForEachNumericEntry(const std::filesystem::path& dir,
                                   const std::function<void(const char*)>& fn,
                                   int* openErrno = nullptr) {
  if (openErrno) *openErrno = 0;
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) {
    if (openErrno) *openErrno = errno;
    return common::Failure("open " + dir.string() + ": " + std::strerror(errno));
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) break;
    if (BeginsWithDigit(entry->d_name)) fn(entry->d_name);
  }
  int readErrno = errno;
  ::closedir(stream);
  if (readErrno != 0) {
    return common::Failure("readdir " + dir.string() + ": " + std::strerror(readErrno));
  }
  return {};
}

common::Result<double> ReadPidMax(const std::filesystem::path& root) {
  const common::Result<std::string> text =
      ReadWholeFile(UnderRoot(root, "/proc/sys/kernel/pid_max"));
  if (!text.ok()) return text.status();
  std::optional<double> pidMax = ParseDouble(TrimSpace(*text));
  if (!pidMax) return common::Failure("invalid pid_max \"" + std::string(TrimSpace(*text)) + "\"");
  return *pidMax;
}

}  // namespace

common::Result<Process> ProcessPercentThread(const std::filesystem::path& root) {
  const common::Result<double> pidMax = ReadPidMax(root);
  if (!pidMax.ok()) return pidMax.status();

  const std::filesystem::path proc = UnderRoot(root, "/proc");
  std::vector<std::string> pids;
  if (common::Status listed =
          ForEachNumericEntry(proc, [&pids](const char* name) { pids.emplace_back(name); });
      !listed.ok()) {
    log::ERROR("[sys][ProcessPercentThread] read file /proc/ error");
    return listed;
  }

  std::unordered_set<std::string> tasks;
  tasks.reserve(pids.size() * 2);
  for (const std::string& pid : pids) {
    std::filesystem::path taskDir = proc / pid / "task";
    int openErrno = 0;
    if (common::Status listed = ForEachNumericEntry(
            taskDir, [&tasks](const char* tid) { tasks.emplace(tid); }, &openErrno);
        !listed.ok()) {
      // The process ended after /proc was listed: it has no tasks left to count.
      if (openErrno == ENOENT || openErrno == ESRCH) continue;
      log::ERRORF("[sys][ProcessPercentThread] read file {} error", "/proc/" + pid + "/task");
      return listed;
    }
  }

  Process result;
  result.Count = static_cast<double>(tasks.size());
  result.UsedPercent = result.Count * 100 / *pidMax;
  return result;
}

}  // namespace agent::sys
