// The spool refill: one task per spool directory re-sends the closed spool files, newest first,
// in batches of 1000 values, and deletes each file once it is delivered.
//
// The direction is decided by the file's path: a path containing "gray" goes to the gray cluster
// (UpdateGary), any other to the transfer cluster (Update). Settings read at each use:
// resend.datadir (the persistent retry lists it whatever the direction), resend.splittime,
// resend.retentiontime.
//
// A Refill is used by its own task only; the state it shares with the other refill task and the
// send path lives in the Spool (LatestFileName, the file states).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "cache/delivery.h"
#include "cache/spool.h"

namespace agent::cache {

class Refill {
 public:
  static constexpr size_t kBatchSize = 1000;
  // Pauses after a delivered batch or file: a whole number of seconds below this bound.
  static constexpr int64_t kPauseSeconds = 33;
  // A file whose reads fail this many times in a row is left for the next pass.
  static constexpr int kMaxReadErrors = 3;

  Refill(Spool& spool, Delivery delivery);

  // The refill task for `dir`: waits 1 second, runs a pass, waits 1 second after it, and so on,
  // until `token` is stopped.
  void Run(std::stop_token token, const std::string& dir);

  // One pass over `dir`: sends the eligible files newest first and stops at the first file that
  // is not fully delivered. A file that cannot be read (it cannot be opened, or its reads keep
  // failing) is passed over: it stays, is reported once while it exists, and the pass goes on.
  // Returns the number of files delivered (and deleted).
  int RunPass(std::stop_token token, const std::string& dir);

  // What became of one spool file.
  enum class FileOutcome {
    Delivered,   // every record sent, the file deleted
    Kept,        // a send gave up or the task was stopped: the file stays, the pass ends
    Unreadable,  // the file could not be read: it stays, the pass goes on with the next one
  };
  FileOutcome ReadFile(std::stop_token token, const std::string& path);

  // Reads and sends one spool file; true when it was delivered and deleted.
  bool ReadThroughBuff(std::stop_token token, const std::string& path);

 private:
  // Counts and reports a line that is not a record (`head`: its first bytes, `length`: all) and
  // why it is not one.
  void unmarshalFailed(std::string_view head, uint64_t length, const std::string& reason);
  // Up to three attempts; true when one succeeds.
  bool refillSend(std::stop_token token, const Batch& batch, bool gray);
  // Keeps retrying while resend.datadir has no newer eligible file than LatestFileName.
  bool persistentRetry(std::stop_token token, const Batch& batch, bool gray);
  bool deliver(std::stop_token token, const Batch& batch, bool gray);
  bool pauseW(std::stop_token token);

  Spool& spool_;
  Delivery delivery_;
};

}  // namespace agent::cache
