#include "common/file_follower.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/errno_text.h"
#include "common/unique_fd.h"

namespace agent::common {
namespace {

// Bytes read from the file per read call (the stop token is checked between reads).
constexpr size_t kReadChunk = 64 * 1024;
// While the directory is missing (or a watch could not be set) no notification can come: look
// again this often.
constexpr int kUnwatchedRetryMs = 1000;

Status systemFailure(const std::string& call) { return ErrnoFailure(call, errno); }

// Splits read bytes into lines; holds the unfinished last line and drops overlong ones.
class LineSplitter {
 public:
  explicit LineSplitter(size_t maxLineBytes) : max_(maxLineBytes) {}

  void Feed(std::string_view bytes, const FileFollower::LineHandler& onLine) {
    while (!bytes.empty()) {
      const size_t eol = bytes.find('\n');
      const std::string_view piece = bytes.substr(0, eol);
      if (!skipping_) {
        if (partial_.size() + piece.size() > max_) {
          skipping_ = true;
          ++dropped_;
          partial_.clear();
        } else {
          partial_.append(piece);
        }
      }
      if (eol == std::string_view::npos) return;
      if (!skipping_) emit(onLine);
      partial_.clear();
      skipping_ = false;
      bytes.remove_prefix(eol + 1);
    }
  }

  // The file ended for good (rotated away): an unfinished last line is delivered as it is.
  void Finish(const FileFollower::LineHandler& onLine) {
    if (!skipping_ && !partial_.empty()) emit(onLine);
    Reset();
  }

  void Reset() {
    partial_.clear();
    skipping_ = false;
  }

  size_t dropped() const { return dropped_; }

 private:
  void emit(const FileFollower::LineHandler& onLine) {
    std::string_view line = partial_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    onLine(line);
  }

  size_t max_;
  std::string partial_;
  bool skipping_ = false;
  size_t dropped_ = 0;
};

// The followed file while it is open.
struct OpenFile {
  UniqueFd fd;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t offset = 0;
  int watch = -1;
};

}  // namespace

FileFollower::FileFollower(std::string path, size_t maxLineBytes)
    : path_(std::move(path)), maxLineBytes_(maxLineBytes) {}

Status FileFollower::Follow(std::stop_token token, const LineHandler& onLine,
                            const WaitHandler& onWaiting) {
  UniqueFd notify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!notify) return systemFailure("inotify_init1");
  UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake) return systemFailure("eventfd");
  std::stop_callback onStop(token, [&wake] {
    const uint64_t one = 1;
    static_cast<void>(::write(wake.get(), &one, sizeof one));
  });

  const std::filesystem::path parent = std::filesystem::path(path_).parent_path();
  const std::string dir = parent.empty() ? std::string(".") : parent.string();
  int dirWatch = -1;
  OpenFile file;
  LineSplitter lines(maxLineBytes_);
  bool waiting = false;

  // Reads what the open file holds beyond the offset; false when stopped meanwhile.
  auto drain = [&]() -> bool {
    char buffer[kReadChunk];
    for (;;) {
      if (token.stop_requested()) return false;
      const ssize_t n = ::read(file.fd.get(), buffer, sizeof buffer);
      if (n <= 0) return true;  // end of file for now (or a read error: retried on the next event)
      file.offset += n;
      lines.Feed(std::string_view(buffer, static_cast<size_t>(n)), onLine);
    }
  };
  auto closeFile = [&] {
    if (file.watch >= 0) ::inotify_rm_watch(notify.get(), file.watch);
    file.fd.reset();
    file.dev = 0;
    file.ino = 0;
    file.offset = 0;
    file.watch = -1;
  };

  while (!token.stop_requested()) {
    if (dirWatch < 0) {
      dirWatch = ::inotify_add_watch(notify.get(), dir.c_str(),
                                     IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    }
    if (!file.fd) {
      const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      struct stat st {};
      if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        file.fd.reset(fd);
        file.dev = st.st_dev;
        file.ino = st.st_ino;
        file.watch = ::inotify_add_watch(notify.get(), path_.c_str(),
                                         IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF);
        lines.Reset();
        waiting = false;
      } else {
        if (fd >= 0) ::close(fd);
        if (!waiting && onWaiting) onWaiting();
        waiting = true;
      }
    }
    if (file.fd) {
      if (!drain()) break;
      // Renamed or removed: the writer may still append to the old file until it reopens the
      // path, so the old file is followed until a new one is there.
      struct stat now {};
      const bool exists = ::stat(path_.c_str(), &now) == 0;
      if (exists && (now.st_ino != file.ino || now.st_dev != file.dev)) {
        // Rotated: what was appended to the old file first, then the new file.
        if (!drain()) break;
        lines.Finish(onLine);
        closeFile();
        continue;
      }
      if (exists && now.st_size < file.offset) {  // truncated in place: read it again from the start
        ::lseek(file.fd.get(), 0, SEEK_SET);
        file.offset = 0;
        lines.Reset();
        continue;
      }
    }

    pollfd fds[2] = {{notify.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
    // Without a watch on the directory or on the open file, a change may come unannounced.
    const bool unwatched = dirWatch < 0 || (file.fd && file.watch < 0);
    const int timeout = unwatched ? kUnwatchedRetryMs : -1;
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return systemFailure("poll");
    if (fds[0].revents & POLLIN) {
      alignas(inotify_event) char events[4096];
      ssize_t n;
      while ((n = ::read(notify.get(), events, sizeof events)) > 0) {
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          if (event->mask & IN_IGNORED) {
            if (event->wd == dirWatch) dirWatch = -1;
            if (event->wd == file.watch) file.watch = -1;
          }
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
    }
  }
  dropped_ = lines.dropped();
  return {};
}

}  // namespace agent::common
