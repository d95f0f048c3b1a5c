// A statfs with a time limit.
//
// statfs on a network mount whose server is gone can block for ever, and it cannot be
// interrupted. BoundedStatfs runs each call on a detached helper thread and waits for it at most
// `limit`. A call that has not answered by then is remembered as hung for its path: later calls
// for that path fail at once, without starting another thread, until the hung call returns (its
// late result is dropped and the next call measures again). So at most one thread per hung mount
// point exists, however many collection runs pass.
//
// Thread-safe. The helper threads own what they use (the wrapped call and their result slot), so
// a BoundedStatfs may be destroyed while a call is still hung.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/status.h"
#include "toolkits/sys/device_usage.h"

namespace agent::sys {

class BoundedStatfs {
 public:
  BoundedStatfs(StatfsCall call, std::chrono::milliseconds limit);

  // Same contract as StatfsCall. Fails with a time-out error when the call does not answer within
  // the limit, and with a "still hung" error while an earlier call for `path` has not returned.
  common::Result<FsStats> operator()(const std::string& path);

  // Number of calls that timed out and have not returned yet (tests, diagnostics).
  size_t HungCalls() const;

 private:
  struct Slot;

  std::shared_ptr<const StatfsCall> call_;
  std::chrono::milliseconds limit_;
  mutable std::mutex mu_;                             // guards hung_
  std::map<std::string, std::shared_ptr<Slot>> hung_;  // path -> call that timed out
};

}  // namespace agent::sys
