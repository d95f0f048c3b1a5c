/*
 * Re-sends the closed spool files of one directory, newest first, and deletes each file once all
 * its records are delivered. Run repeats RunPass with 1-second pauses. RunPass lists the eligible
 * files through the Spool, stores the newest stamp in LatestFileName and hands each file to
 * ReadFile. ReadFile decodes lines into batches of kBatchSize and sends every full batch through
 * refillSend. When those attempts fail, persistentRetry keeps trying until a newer file appears. A
 * Kept outcome ends the pass, while an Unreadable file is marked in the Spool and the pass goes on
 * to the next one.
 */
#include "cache/refill.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "cache/counters.h"
#include "cache/line_reader.h"
#include "cache/spool_record.h"
#include "common/quote_prefix.h"
#include "common/random.h"
#include "config/config.h"
#include "grpc/transfer_stats.h"
#include "log/log.h"

namespace agent::cache {

using namespace std::chrono_literals;

Refill::Refill(Spool& spool, Delivery delivery) : spool_(spool), delivery_(std::move(delivery)) {}

void Refill::Run(std::stop_token token, const std::string& dir) {
  while (delivery_.Pause(token, 1s)) RunPass(token, dir);
}

int Refill::RunPass(std::stop_token token, const std::string& dir) {
  const std::vector<SpoolFile> files = spool_.getFileNameArr(dir, delivery_.Now());
  if (files.empty()) return 0;
  // persistentRetry compares later listings with this stamp. If this pass sees stamps 100 and 200,
  // 200 is stored, and a later listing ending in 300 makes a stuck retry give up.
  spool_.LatestFileName.store(files.back().stamp);
  int delivered = 0;
  // getFileNameArr sorts by ascending stamp, so walking in reverse gives newest first.
  for (auto it = files.rbegin(); it != files.rend() && !token.stop_requested(); ++it) {
    const FileOutcome outcome = ReadFile(token, dir + "/" + it->name);
    // Older files than a kept one wait for a later pass.
    if (outcome == FileOutcome::Kept) break;
    if (outcome == FileOutcome::Delivered) ++delivered;
  }
  return delivered;
}

bool Refill::ReadThroughBuff(std::stop_token token, const std::string& path) {
  return ReadFile(token, path) == FileOutcome::Delivered;
}

Refill::FileOutcome Refill::ReadFile(std::stop_token token, const std::string& path) {
  // The substring may appear anywhere in the path, directory included.
  const bool gray = path.find("gray") != std::string::npos;
  UnreadableEntries& unreadable = spool_.Unreadable();
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // Logs only when Mark reports a new mark, so a file that keeps failing to open is reported
    // once.
    if (unreadable.Mark(path)) {
      log::ERRORF("[cache][ReadThroughBuff]  br err: {}\n",
                  "open " + path + ": " + std::strerror(err));
    }
    return FileOutcome::Unreadable;
  }
  LineReader reader(fd);
  Batch batch;
  batch.reserve(kBatchSize);
  std::string_view line;
  int readErrors = 0;
  FileOutcome outcome = FileOutcome::Delivered;
  for (;;) {
    const common::Result<LineReader::Kind> read = reader.Next(line);
    if (read.ok() && *read == LineReader::Kind::End) break;
    if (!read.ok()) {
      // A file already marked on an earlier pass fails silently.
      if (!unreadable.Marked(path)) {
        log::ERRORF("[cache][ReadThroughBuff]  read file err: {}\n", read.message());
      }
      // A read error that keeps coming back: leave the file, reported once, for a later pass.
      if (++readErrors >= kMaxReadErrors) {
        unreadable.Mark(path);
        outcome = FileOutcome::Unreadable;
        break;
      }
      continue;
    }
    // Only consecutive failures count: fail, success, fail, fail leaves the counter at 2.
    readErrors = 0;
    if (*read == LineReader::Kind::TooLong) {
      // For a too-long line, `line` holds only its head, so the full length is passed separately.
      unmarshalFailed(line, reader.LineLength(),
                      fmt::format("line too long: {} bytes (at most {})", reader.LineLength(),
                                  LineReader::kMaxLine));
      continue;
    }
    common::Result<MetricValue> value = DecodeSpoolRecord(line);
    if (!value.ok()) {
      unmarshalFailed(line, line.size(), value.message());
      continue;
    }
    batch.push_back(std::move(value).value());
    if (batch.size() < kBatchSize) continue;
    // After a successful send, a pause of up to kPauseSeconds comes before reading on.
    if (refillSend(token, batch, gray)) {
      pauseW(token);
    } else if (!persistentRetry(token, batch, gray)) {
      outcome = FileOutcome::Kept;
      break;
    }
    batch.clear();
    // A stopped file stays whole, so its earlier batches are read and sent again on a later pass.
    if (token.stop_requested()) {
      outcome = FileOutcome::Kept;
      break;
    }
  }
  // Sends the final partial batch, even an empty one, only if nothing failed before it.
  if (outcome == FileOutcome::Delivered && !deliver(token, batch, gray)) {
    outcome = FileOutcome::Kept;
  }
  ::close(fd);
  if (outcome != FileOutcome::Delivered) return outcome;
  if (::unlink(path.c_str()) != 0) {
    log::ERRORF("[cache][ReadThroughBuff]  remove file err: {}\n",
                "remove " + path + ": " + std::strerror(errno));
  }
  pauseW(token);
  // An extra pause of RandIntn(1000) milliseconds before the next file.
  delivery_.Pause(token, std::chrono::milliseconds(common::RandIntn(1000)));
  return FileOutcome::Delivered;
}

void Refill::unmarshalFailed(std::string_view head, uint64_t length, const std::string& reason) {
  UnmarshalFailedNum().fetch_add(1);
  log::ERRORF("[receiver][ReadThroughBuff] unmarshal failed, content: {}, err={}\n",
              common::QuoteHead(head, length), reason);
}

bool Refill::deliver(std::stop_token token, const Batch& batch, bool gray) {
  return refillSend(token, batch, gray) || persistentRetry(token, batch, gray);
}

bool Refill::refillSend(std::stop_token token, const Batch& batch, bool gray) {
  // Counts the second and third attempts only.
  std::atomic<int64_t>& retries = gray ? grpc::TransferGrayRetryNum() : grpc::TransferRetryNum();
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      retries.fetch_add(1);
      // Waits RandomSeconds(5) before attempt 2 and RandomSeconds(30) before attempt 3. A stop
      // during the wait ends the retries.
      if (!delivery_.Pause(token, RandomSeconds(attempt == 1 ? 5 : 30))) return false;
    }
    const common::Status sent =
        gray ? delivery_.UpdateGary(batch) : delivery_.Update(batch, attempt);
    if (sent.ok()) return true;
    // Only failures that MayHaveArrived accepts add the whole batch size to TimedOutNum.
    if (MayHaveArrived(sent)) TimedOutNum().fetch_add(static_cast<int64_t>(batch.size()));
    log::ERRORF("[cache][sendData] Filled point sender to transfer failed, retry {} ({})", attempt,
                gray ? "gray" : "");
  }
  return false;
}

bool Refill::persistentRetry(std::stop_token token, const Batch& batch, bool gray) {
  for (;;) {
    // Lists resend.datadir whatever directory the file came from.
    const std::vector<SpoolFile> files =
        spool_.getFileNameArr(config::Get()->resend.datadir, delivery_.Now());
    // An empty listing keeps the retry going; any newest stamp other than LatestFileName ends it.
    if (!files.empty() && files.back().stamp != spool_.LatestFileName.load()) return false;
    if (!pauseW(token)) return false;
    if (refillSend(token, batch, gray)) return true;
  }
}

bool Refill::pauseW(std::stop_token token) {
  return delivery_.Pause(token, RandomSeconds(kPauseSeconds));
}

}  // namespace agent::cache
