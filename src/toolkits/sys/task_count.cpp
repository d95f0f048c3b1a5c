#include "toolkits/sys/task_count.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "log/log.h"
#include "toolkits/sys/proc_text.h"

namespace agent::sys {

namespace {

bool BeginsWithDigit(const char* name) { return name[0] >= '0' && name[0] <= '9'; }

// An open directory descriptor, closed on destruction.
class DirFd {
 public:
  explicit DirFd(int fd) : fd_(fd) {}
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  ~DirFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// getdents64 space, reused for every directory of one scan (8-byte aligned for dirent64).
using DentsBuffer = std::vector<uint64_t>;
constexpr size_t kDentsWords = 32 * 1024 / sizeof(uint64_t);

// Calls fn(name) for each entry of the open directory `fd` whose name begins with a digit.
// Returns 0, or the errno of a failed read.
template <class Fn>
int ForEachNumericName(int fd, DentsBuffer& buffer, Fn&& fn) {
  char* const bytes = reinterpret_cast<char*>(buffer.data());
  for (;;) {
    const ssize_t got = ::getdents64(fd, bytes, buffer.size() * sizeof(uint64_t));
    if (got < 0) return errno;
    if (got == 0) return 0;
    for (ssize_t offset = 0; offset < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(bytes + offset);
      if (BeginsWithDigit(entry->d_name)) fn(entry->d_name);
      offset += entry->d_reclen;
    }
  }
}

common::Result<double> ReadPidMax(const std::filesystem::path& root) {
  const common::Result<std::string> text =
      ReadWholeFile(UnderRoot(root, "/proc/sys/kernel/pid_max"));
  if (!text.ok()) return text.status();
  std::optional<double> pidMax = ParseDouble(TrimSpace(*text));
  if (!pidMax) return common::Failure("invalid pid_max \"" + std::string(TrimSpace(*text)) + "\"");
  return *pidMax;
}

bool ProcessEnded(int error) { return error == ENOENT || error == ESRCH; }

// Counts the threads of the process `pid` of the /proc directory `procFd` into *count. A process
// that ended is counted as none. `buffer` is the scan's listing space.
common::Status CountThreads(int procFd, const std::filesystem::path& proc, const char* pid,
                            TaskCounting counting, DentsBuffer& buffer, uint64_t* count) {
  std::string taskDir = pid;  // "<pid>/task" fits the short-string buffer: no allocation
  taskDir += "/task";
  if (counting == TaskCounting::kLinkCount) {
    struct stat st {};
    if (::fstatat(procFd, taskDir.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode) &&
        st.st_nlink >= 3) {
      *count += st.st_nlink - 2;
      return {};
    }
    // Gone, not a directory or no plausible link count: the listing below decides.
  }
  const DirFd dir(::openat(procFd, taskDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    if (ProcessEnded(errno)) return {};
    return common::Failure("open " + (proc / taskDir).string() + ": " + std::strerror(errno));
  }
  if (buffer.empty()) buffer.resize(kDentsWords);
  if (const int error = ForEachNumericName(dir.get(), buffer, [count](const char*) { ++*count; });
      error != 0) {
    return common::Failure("readdir " + (proc / taskDir).string() + ": " + std::strerror(error));
  }
  return {};
}

}  // namespace

common::Result<Process> ProcessPercentThread(const std::filesystem::path& root,
                                             TaskCounting counting) {
  const common::Result<double> pidMax = ReadPidMax(root);
  if (!pidMax.ok()) return pidMax.status();

  const std::filesystem::path proc = UnderRoot(root, "/proc");
  const DirFd procFd(::open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (procFd.get() < 0) {
    log::ERROR("[sys][ProcessPercentThread] read file /proc/ error");
    return common::Failure("open " + proc.string() + ": " + std::strerror(errno));
  }

  // The /proc listing and the task listings each keep their own buffer: a task directory is
  // read while /proc's entries are being walked.
  DentsBuffer procBuffer(kDentsWords);
  DentsBuffer taskBuffer;  // sized on the first task listing
  uint64_t tasks = 0;
  common::Status failed;
  const int readError = ForEachNumericName(procFd.get(), procBuffer, [&](const char* pid) {
    if (!failed.ok()) return;
    failed = CountThreads(procFd.get(), proc, pid, counting, taskBuffer, &tasks);
    if (!failed.ok()) {
      log::ERRORF("[sys][ProcessPercentThread] read file {} error",
                  fmt::format("/proc/{}/task", pid));
    }
  });
  if (readError != 0) {
    log::ERROR("[sys][ProcessPercentThread] read file /proc/ error");
    return common::Failure("readdir " + proc.string() + ": " + std::strerror(readError));
  }
  if (!failed.ok()) return failed;

  Process result;
  result.Count = static_cast<double>(tasks);
  result.UsedPercent = result.Count * 100 / *pidMax;
  return result;
}

}  // namespace agent::sys
