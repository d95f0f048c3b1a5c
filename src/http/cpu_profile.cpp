#include "http/cpu_profile.h"

#include <fcntl.h>
#include <gperftools/profiler.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/errno_text.h"
#include "common/unique_fd.h"

namespace agent::http {
namespace {

// The system temp directory ($TMPDIR when it names a directory, else /tmp).
std::filesystem::path tempDirectory() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : dir;
}

bool profilerRunning() {
  ProfilerState state{};
  ProfilerGetCurrentState(&state);
  return state.enabled != 0;
}

// The whole content of `fd`, read from its start.
common::Result<std::string> readAll(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return common::ErrnoFailure("lseek", errno);
  std::string content;
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::ErrnoFailure("read", errno);
    }
    if (n == 0) return content;
    content.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

CpuProfiler::CpuProfiler(const common::Clock& clock) : clock_(clock) {}

common::Result<std::string> CpuProfiler::Collect(std::chrono::seconds duration,
                                                 std::stop_token stop) {
  std::unique_lock lock(running_, std::try_to_lock);
  if (!lock.owns_lock() || profilerRunning()) return ErrProfileBusy;

  std::string path = (tempDirectory() / "agent-cpu-XXXXXX").string();
  const common::UniqueFd file(::mkostemp(path.data(), O_CLOEXEC));
  if (file.get() < 0) {
    const int err = errno;
    return common::ErrnoFailure("mkstemp " + path, err);
  }
  // The profiler opens the file by its name; once it has, the name is no longer needed.
  const bool started = ProfilerStart(path.c_str()) != 0;
  ::unlink(path.c_str());
  if (!started) {
    if (profilerRunning()) return ErrProfileBusy;
    return common::Failure("the CPU profiler could not start writing " + path);
  }
  const bool finished = clock_.SleepFor(stop, duration);
  ProfilerStop();  // writes the profile out and closes the profiler's descriptor
  if (!finished) return ErrProfileStopped;
  return readAll(file.get());
}

}  // namespace agent::http
