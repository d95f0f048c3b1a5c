// Delivery path throughput, in values per second:
//  - queue -> batch -> send with package.size 1000, into a sender that only counts (the cost of
//    the queue and batcher themselves), and into the local receiver on loopback through the real
//    transfer client (no failures, so no retry pauses);
//  - spool write (records appended through startToStore) and spool read (a refill pass of one
//    file into a sender that only counts).
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cache/receive_data.h"
#include "cache/refill.h"
#include "cache/spool.h"
#include "cache/spool_record.h"
#include "config/config.h"
#include "grpc/transfer.h"
#include "log/log.h"
#include "testlib/process.h"
#include "testlib/sink_process.h"

namespace {

using namespace agent;
using cache::Batch;
using cache::MetricValue;

constexpr int kValues = 100000;

// A value as the collectors make them: a few metric names, tags per device, one decimal.
MetricValue BenchValue(int i) {
  static const char* const kMetrics[] = {"cpu.busy", "mem.memused.percent", "disk.io.util",
                                         "net.if.in.bytes"};
  MetricValue v;
  v.set_metric(kMetrics[i % 4]);
  v.set_tags(i % 4 < 2 ? "" : "iface=eth" + std::to_string(i % 8));
  v.set_endpoint("192.168.7.21");
  v.set_value(static_cast<double>(i % 1000) / 10);
  v.set_frequency(60);
  v.set_metrictype("gauge");
  v.set_timestamp(1765900000 + i / 50);
  return v;
}

Batch BenchValues(int n) {
  Batch out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) out.push_back(BenchValue(i));
  return out;
}

testlib::TempDir& Scratch() {
  static auto* dir = [] {
    auto* d = new testlib::TempDir();
    log::InitLogger(d->path() + "/log", "bench_", ".log", 50, "INFO");
    return d;
  }();
  return *dir;
}

void Configure(const std::string& transferAddr) {
  config::GlobalConfig cfg;
  cfg.ip = "10.20.30.40";
  cfg.transfer.addr = transferAddr;
  cfg.transfer.timeout = 10;
  cfg.package.size = 1000;
  cfg.package.queuelen = 100000;
  cfg.resend.enabled = true;
  cfg.resend.splittime = 1000000;
  cfg.resend.retentiontime = 2000000;
  cfg.resend.datadir = Scratch() / "spool";
  config::Set(cfg);
}

cache::Delivery Instant(cache::Delivery d) {
  d.Pause = [](std::stop_token token, std::chrono::milliseconds) {
    return !token.stop_requested();
  };
  return d;
}

// Values through the queue, the batch and `delivery`; `sent` counts the values delivered.
void RunQueue(benchmark::State& state, cache::Delivery delivery, std::atomic<int64_t>& sent,
              size_t chunk) {
  cache::Spool spool;
  cache::ReceiveData rd(100000, spool, Instant(std::move(delivery)));
  std::jthread consumer([&](std::stop_token token) { rd.RunConsumer(token); });
  const Batch values = BenchValues(kValues);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Batch> chunks;
    for (size_t i = 0; i < values.size(); i += chunk) {
      chunks.emplace_back(values.begin() + i, values.begin() + std::min(values.size(), i + chunk));
    }
    const int64_t target = sent.load() + kValues;
    state.ResumeTiming();
    for (Batch& c : chunks) {
      if (chunk == 1) {
        rd.Put(std::move(c[0]));
      } else {
        rd.PutAll(std::move(c));
      }
    }
    while (sent.load() < target) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_QueueBatchSendCounting(benchmark::State& state) {
  Scratch();
  Configure("");
  std::atomic<int64_t> sent{0};
  cache::Delivery d;
  d.Update = [&](const Batch& batch, int) {
    sent.fetch_add(static_cast<int64_t>(batch.size()));
    return common::Status();
  };
  d.UpdateGary = [](const Batch&) { return common::Status(); };
  d.Now = cache::UnixNow;
  RunQueue(state, d, sent, static_cast<size_t>(state.range(0)));
}
// Producers put one value at a time (range 1) or the values of one collector pass (range 10).
BENCHMARK(BM_QueueBatchSendCounting)->Arg(1)->Arg(10)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_QueueBatchSendIntoSink(benchmark::State& state) {
  Scratch();
  static testlib::SinkProcess sink({"--counts-only"});  // stopped at exit
  if (!sink.Running() && !sink.Start()) {
    state.SkipWithError("the receiver did not start");
    return;
  }
  Configure(sink.addr());
  std::atomic<int64_t> sent{0};
  static nameservice::NameContainer names;  // empty: transfer.addr names the receiver
  static agent::grpc::GrpcCache pool(names, agent::common::RealClock());
  static const agent::grpc::Upstream up{pool, names};
  cache::Delivery d = cache::DefaultDelivery(up, common::RealClock());
  auto update = d.Update;
  d.Update = [&, update](const Batch& batch, int retry) {
    common::Status result = update(batch, retry);
    if (result.ok()) sent.fetch_add(static_cast<int64_t>(batch.size()));
    return result;
  };
  RunQueue(state, d, sent, static_cast<size_t>(state.range(0)));
}
BENCHMARK(BM_QueueBatchSendIntoSink)->Arg(10)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SpoolWrite(benchmark::State& state) {
  Scratch();
  Configure("");
  const std::string dir = Scratch() / "write";
  const Batch batch = BenchValues(1000);
  cache::Spool spool;
  for (auto _ : state) {
    spool.startToStore(batch, dir);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SpoolWrite)->UseRealTime();

void BM_SpoolRead(benchmark::State& state) {
  Scratch();
  Configure("");
  const std::string dir = Scratch() / "read";
  std::filesystem::create_directories(dir);
  std::string text;
  for (const MetricValue& v : BenchValues(kValues)) {
    cache::AppendSpoolRecord(v, text);
    text += '\n';
  }
  int64_t received = 0;
  cache::Delivery d;
  d.Update = [&](const Batch& batch, int) {
    received += static_cast<int64_t>(batch.size());
    return common::Status();
  };
  d.UpdateGary = [](const Batch&) { return common::Status(); };
  d.Now = cache::UnixNow;
  cache::Spool spool;
  cache::Refill refill(spool, Instant(d));
  const std::string path = dir + "/1000";
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(path) << text;
    state.ResumeTiming();
    if (!refill.ReadThroughBuff({}, path)) {
      state.SkipWithError("the file was not delivered");
      break;
    }
  }
  state.SetItemsProcessed(received);
}
BENCHMARK(BM_SpoolRead)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
