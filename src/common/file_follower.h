// Follows a growing text file the way a log reader does: reads it from the beginning, then every
// line appended later, and carries on across rotation.
//
//  - Lines are delivered in file order without their line end ("\n", and a "\r" before it). A
//    line longer than `maxLineBytes` is dropped whole (the rest up to its line end is skipped).
//  - Changes are noticed through inotify on the file and on its directory (no periodic reads,
//    except once a second while the directory does not exist or a watch could not be set).
//  - Rotation: when the path is renamed or removed, the old file is still followed (its writer
//    may append until it reopens the path); once a new file appears under the path, the old one
//    is read to its end and the new one from its beginning. A file truncated in place
//    (copy-and-truncate rotation) is read again from its beginning, provided the follower looks
//    while it is still shorter than the part already read (as with any reader that keeps an
//    offset, lines that outgrow the old size before that are missed).
//  - A missing file (or directory) is waited for; `onWaiting` is called once each time the
//    follower starts waiting for the path to appear.
//  - Follow returns as soon as `token` is stopped (between two reads of at most 64 KiB).
//
// One FileFollower per followed file; Follow runs on the caller's thread and calls the callbacks
// there.
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/status.h"

namespace agent::common {

class FileFollower {
 public:
  using LineHandler = std::function<void(std::string_view line)>;
  using WaitHandler = std::function<void()>;

  // The longest line delivered, by default.
  static constexpr size_t kMaxLineBytes = 64 * 1024;

  FileFollower(std::string path, size_t maxLineBytes = kMaxLineBytes);
  FileFollower(const FileFollower&) = delete;
  FileFollower& operator=(const FileFollower&) = delete;

  // Follows the file until `token` is stopped (then returns ok). Fails at once, before reading
  // anything, when change notification cannot be set up.
  Status Follow(std::stop_token token, const LineHandler& onLine, const WaitHandler& onWaiting);

  // Lines the last Follow dropped for being too long (set when it returns).
  size_t droppedLines() const { return dropped_; }

 private:
  std::string path_;
  size_t maxLineBytes_;
  size_t dropped_ = 0;
};

}  // namespace agent::common
