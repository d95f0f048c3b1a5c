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

// Calls fn(name) for each entry of `dir` whose name begins with a digit. False with *error set
// when the directory cannot be opened or read; *openErrno (when given) is then the errno of the
// failed open, or 0 when the open succeeded.
bool ForEachNumericEntry(const std::filesystem::path& dir, std::string* error,
                         const std::function<void(const char*)>& fn, int* openErrno = nullptr) {
  if (openErrno) *openErrno = 0;
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) {
    if (openErrno) *openErrno = errno;
    *error = "open " + dir.string() + ": " + std::strerror(errno);
    return false;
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
    *error = "readdir " + dir.string() + ": " + std::strerror(readErrno);
    return false;
  }
  return true;
}

std::optional<double> ReadPidMax(const std::filesystem::path& root, std::string* error) {
  std::optional<std::string> text =
      ReadWholeFile(UnderRoot(root, "/proc/sys/kernel/pid_max"), error);
  if (!text) return std::nullopt;
  std::optional<double> pidMax = ParseDouble(TrimSpace(*text));
  if (!pidMax) *error = "invalid pid_max \"" + std::string(TrimSpace(*text)) + "\"";
  return pidMax;
}

}  // namespace

std::optional<Process> ProcessPercentThread(std::string* error,
                                            const std::filesystem::path& root) {
  std::string err;
  auto fail = [&]() -> std::optional<Process> {
    if (error) *error = err;
    return std::nullopt;
  };
  std::optional<double> pidMax = ReadPidMax(root, &err);
  if (!pidMax) return fail();

  const std::filesystem::path proc = UnderRoot(root, "/proc");
  std::vector<std::string> pids;
  if (!ForEachNumericEntry(proc, &err, [&pids](const char* name) { pids.emplace_back(name); })) {
    log::ERROR("[sys][ProcessPercentThread] read file /proc/ error");
    return fail();
  }

  std::unordered_set<std::string> tasks;
  tasks.reserve(pids.size() * 2);
  for (const std::string& pid : pids) {
    std::filesystem::path taskDir = proc / pid / "task";
    int openErrno = 0;
    if (!ForEachNumericEntry(
            taskDir, &err, [&tasks](const char* tid) { tasks.emplace(tid); }, &openErrno)) {
      // The process ended after /proc was listed: it has no tasks left to count.
      if (openErrno == ENOENT || openErrno == ESRCH) continue;
      log::ERRORF("[sys][ProcessPercentThread] read file {} error", "/proc/" + pid + "/task");
      return fail();
    }
  }

  Process result;
  result.Count = static_cast<double>(tasks.size());
  result.UsedPercent = result.Count * 100 / *pidMax;
  return result;
}

}  // namespace agent::sys
