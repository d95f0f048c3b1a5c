#include "cache/refill.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cache/counters.h"
#include "cache/line_reader.h"
#include "cache/spool_record.h"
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
  spool_.LatestFileName.store(files.back().stamp);
  int delivered = 0;
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    if (token.stop_requested() || !ReadThroughBuff(token, dir + "/" + it->name)) break;
    ++delivered;
  }
  return delivered;
}

bool Refill::ReadThroughBuff(std::stop_token token, const std::string& path) {
  const bool gray = path.find("gray") != std::string::npos;
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    log::ERRORF("[cache][ReadThroughBuff]  br err: %s\n",
                "open " + path + ": " + std::strerror(errno));
    return false;
  }
  LineReader reader(fd);
  Batch batch;
  batch.reserve(kBatchSize);
  std::string_view line;
  std::string error;
  int readErrors = 0;
  bool delivered = true;
  for (;;) {
    const LineReader::Status status = reader.Next(line, error);
    if (status == LineReader::Status::End) break;
    if (status == LineReader::Status::Error) {
      log::ERRORF("[cache][ReadThroughBuff]  read file err: %s\n", error);
      // A read error that keeps coming back: leave the file for a later pass.
      if (++readErrors >= kMaxReadErrors) {
        delivered = false;
        break;
      }
      continue;
    }
    readErrors = 0;
    MetricValue value;
    if (!DecodeSpoolRecord(line, value, error)) {
      UnmarshalFailedNum().fetch_add(1);
      log::ERRORF("[receiver][ReadThroughBuff] unmarshal failed, content: %s, err=%s\n",
                  std::string(line), error);
      continue;
    }
    batch.push_back(std::move(value));
    if (batch.size() < kBatchSize) continue;
    if (refillSend(token, batch, gray)) {
      pauseW(token);
    } else if (!persistentRetry(token, batch, gray)) {
      delivered = false;
      break;
    }
    batch.clear();
    if (token.stop_requested()) {
      delivered = false;
      break;
    }
  }
  if (delivered) delivered = deliver(token, batch, gray);
  ::close(fd);
  if (!delivered) return false;
  if (::unlink(path.c_str()) != 0) {
    log::ERRORF("[cache][ReadThroughBuff]  remove file err: %s\n",
                "remove " + path + ": " + std::strerror(errno));
  }
  pauseW(token);
  delivery_.Pause(token, std::chrono::milliseconds(common::RandIntn(1000)));
  return true;
}

bool Refill::deliver(std::stop_token token, const Batch& batch, bool gray) {
  return refillSend(token, batch, gray) || persistentRetry(token, batch, gray);
}

bool Refill::refillSend(std::stop_token token, const Batch& batch, bool gray) {
  std::atomic<int64_t>& retries = gray ? grpc::TransferGrayRetryNum() : grpc::TransferRetryNum();
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      retries.fetch_add(1);
      if (!delivery_.Pause(token, RandomSeconds(attempt == 1 ? 5 : 30))) return false;
    }
    const grpc::Error err = gray ? delivery_.UpdateGary(batch) : delivery_.Update(batch, attempt);
    if (!err) return true;
    log::ERRORF("[cache][sendData] Filled point sender to transfer failed, retry %d (%s)", attempt,
                gray ? "gray" : "");
  }
  return false;
}

bool Refill::persistentRetry(std::stop_token token, const Batch& batch, bool gray) {
  for (;;) {
    const std::vector<SpoolFile> files =
        spool_.getFileNameArr(config::Get()->resend.datadir, delivery_.Now());
    if (!files.empty() && files.back().stamp != spool_.LatestFileName.load()) return false;
    if (!pauseW(token)) return false;
    if (refillSend(token, batch, gray)) return true;
  }
}

bool Refill::pauseW(std::stop_token token) {
  return delivery_.Pause(token, RandomSeconds(kPauseSeconds));
}

}  // namespace agent::cache
