// A statfs with a time limit.
//
// statfs on a network mount whose server is gone can block for ever, and it cannot be
// interrupted. BoundedStatfs hands the calls to one long-lived worker thread ("statfs-worker"),
// a whole list of paths at a time (one wake-up each way per list, not per path), and gives each
// call at most `limit`. A call that has not answered by then is remembered as hung for its path,
// and its worker is abandoned to it: the worker ends by itself once the call returns (its late
// result is dropped), and the rest of the list goes to a fresh worker. Later calls for the hung
// path fail at once, without a thread, until the hung call returns; the next call after that
// measures again.
//
// At most kMaxHungWorkers abandoned workers exist at a time. With that many still hung, no new
// worker is started and every call fails at once until one of them returns. So the threads of a
// BoundedStatfs number at most kMaxHungWorkers + 1, however many passes and hung mounts there are.
//
// Thread-safe; concurrent callers are served one after the other by the one worker. The workers
// own what they use (the wrapped call and their list), so a BoundedStatfs may be destroyed while
// a call is still hung; the destructor stops and joins the idle worker.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/status.h"
#include "toolkits/sys/device_usage.h"

namespace agent::sys {

class BoundedStatfs {
 public:
  // How many abandoned (hung) workers may exist before calls fail without a worker.
  static constexpr size_t kMaxHungWorkers = 4;

  BoundedStatfs(StatfsCall call, std::chrono::milliseconds limit);
  ~BoundedStatfs();
  BoundedStatfs(const BoundedStatfs&) = delete;
  BoundedStatfs& operator=(const BoundedStatfs&) = delete;

  // Same contract as StatfsCall. Fails with a time-out error when the call does not answer within
  // the limit, with a "still hung" error while an earlier call for `path` has not returned, and
  // at once while kMaxHungWorkers calls have not returned.
  common::Result<FsStats> operator()(const std::string& path);

  // The answers for `paths`, in order, each as operator() would give it (a path listed twice is
  // measured twice, unless its first call hung).
  std::vector<common::Result<FsStats>> operator()(const std::vector<std::string>& paths);

  // Number of calls that timed out and have not returned yet (tests, diagnostics).
  size_t HungCalls() const;

 private:
  struct Batch;
  struct Worker;
  // A call that timed out: item `index` of `batch`.
  struct Hung {
    std::shared_ptr<Batch> batch;
    size_t index = 0;
  };

  // Starts worker_ and its thread when there is none. Fails when the thread cannot be started.
  common::Status EnsureWorker();
  // Leaves the current worker to its hung call.
  void AbandonWorker();
  // Gives the paths of `todo` (indices into `paths`) to the worker and waits; fills `answers`
  // for the calls answered and returns the index (into `paths`) of the call that hung, if any.
  std::optional<size_t> RunOnWorker(const std::vector<std::string>& paths,
                                    const std::vector<size_t>& todo,
                                    std::vector<std::optional<common::Result<FsStats>>>& answers);
  size_t HungCallsLocked() const;  // mu_ held
  // The body of a worker thread: serves one list at a time until told to stop. The thread's
  // lambda keeps `call` and `worker` alive.
  static void Serve(const StatfsCall& call, Worker& worker);

  std::shared_ptr<const StatfsCall> call_;
  std::chrono::milliseconds limit_;
  std::mutex callMu_;               // held for a whole call: one list at a time
  std::shared_ptr<Worker> worker_;  // guarded by callMu_; null before the first call or
  std::thread workerThread_;        // after an abandon (the thread then runs detached)
  mutable std::mutex mu_;               // guards hung_
  std::map<std::string, Hung> hung_;    // path -> call that timed out
};

}  // namespace agent::sys
