// A Delivery for tests: a settable clock, pauses that return at once (and are recorded), and
// transfer calls that record their batches and answer from a programmable rule.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cache/delivery.h"
#include "config/config.h"

namespace agent::cache {

class FakeDelivery {
 public:
  std::atomic<int64_t> now{1700000000};

  // Answer of the n-th call (0-based) to each cluster; empty = delivered.
  std::function<common::Status(int call)> transferResult = [](int) { return common::Status(); };
  std::function<common::Status(int call)> grayResult = [](int) { return common::Status(); };
  // Runs inside each pause (tests use it to move the clock or to block a send).
  std::function<void(std::chrono::milliseconds)> onPause;

  Delivery Make() {
    Delivery d;
    d.Update = [this](const Batch& batch, int retry) {
      std::lock_guard lock(mu_);
      transfer_.push_back(batch);
      retries_.push_back(retry);
      return transferResult(static_cast<int>(transfer_.size()) - 1);
    };
    d.UpdateGary = [this](const Batch& batch) {
      std::lock_guard lock(mu_);
      gray_.push_back(batch);
      return grayResult(static_cast<int>(gray_.size()) - 1);
    };
    d.Pause = [this](std::stop_token token, std::chrono::milliseconds duration) {
      {
        std::lock_guard lock(mu_);
        pauses_.push_back(duration);
      }
      if (onPause) onPause(duration);
      return !token.stop_requested();
    };
    d.Now = [this] { return now.load(); };
    return d;
  }

  std::vector<Batch> Transfer() { std::lock_guard l(mu_); return transfer_; }
  std::vector<int> Retries() { std::lock_guard l(mu_); return retries_; }
  std::vector<Batch> Gray() { std::lock_guard l(mu_); return gray_; }
  std::vector<std::chrono::milliseconds> Pauses() { std::lock_guard l(mu_); return pauses_; }

 private:
  std::mutex mu_;
  std::vector<Batch> transfer_;
  std::vector<int> retries_;
  std::vector<Batch> gray_;
  std::vector<std::chrono::milliseconds> pauses_;
};

// Publishes a configuration with the spool and package settings the tests need.
struct DeliveryConfig {
  std::string datadir;
  std::string datadirgray;
  std::string gray;  // transfer.gray
  bool enabled = true;
  int64_t splittime = 60;
  int64_t retentiontime = 3600;
  int64_t size = 1000;
  int64_t queuelen = 100;
  int64_t spillSeconds = 0;
  int64_t maxSizeMb = 0;
  int64_t minFreePercent = 0;

  void Publish() const {
    config::GlobalConfig cfg;
    cfg.resend.enabled = enabled;
    cfg.resend.splittime = splittime;
    cfg.resend.retentiontime = retentiontime;
    cfg.resend.datadir = datadir;
    cfg.resend.datadirgray = datadirgray;
    cfg.resend.spill_seconds = spillSeconds;
    cfg.resend.max_size_mb = maxSizeMb;
    cfg.resend.min_free_percent = minFreePercent;
    cfg.transfer.gray = gray;
    cfg.package.size = size;
    cfg.package.queuelen = queuelen;
    cfg.package.frequency = 1;
    config::Set(cfg);
  }
};

// Waits up to five seconds for `done()` to hold.
template <class F>
bool Eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline MetricValue TestValue(int i) {
  MetricValue v;
  v.set_metric("m" + std::to_string(i));
  v.set_endpoint("10.0.0.5");
  v.set_value(i + 0.5);
  v.set_timestamp(1700000000 + i);
  v.set_metrictype("gauge");
  v.set_frequency(10);
  return v;
}

inline Batch TestBatch(int from, int count) {
  Batch b;
  for (int i = from; i < from + count; ++i) b.push_back(TestValue(i));
  return b;
}

}  // namespace agent::cache
