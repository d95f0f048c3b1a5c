// Values per second through Update into the local receiver on loopback: batches of 1000 values
// (package.size 1000), no failures, so no retry pauses. The receiver writes one counts-only line
// per call. Log level INFO, as in production (at DEBUG the request line of every first attempt
// prints the whole batch).
#include <benchmark/benchmark.h>

#include <memory>

#include "config/config.h"
#include "grpc/pool.h"
#include "grpc/transfer.h"
#include "log/log.h"
#include "testlib/process.h"
#include "testlib/sink_process.h"

namespace {

using agent::testlib::SinkProcess;

std::vector<orvex3::TransferRequest_MetricValue> batch(int n) {
  std::vector<orvex3::TransferRequest_MetricValue> out(n);
  for (int i = 0; i < n; ++i) {
    auto& v = out[i];
    v.set_metric(i % 2 ? "cpu.idle" : "disk.io.util");
    v.set_endpoint("10.20.30.40");
    v.set_tags("device=sda" + std::to_string(i % 16));
    v.set_value(i * 0.1);
    v.set_timestamp(1765870000 + i / 100);
    v.set_metrictype("gauge");
    v.set_frequency(10);
  }
  return out;
}

// One receiver and one log directory for the whole program; the receiver is stopped at exit.
SinkProcess& sink() {
  static auto* logDir = new agent::testlib::TempDir();  // the logger may write until the end
  static SinkProcess process({"--counts-only"});
  static const bool configured = [] {
    agent::log::InitLogger(logDir->path(), "bench_", ".log", 50, "INFO");
    if (!process.Start()) return false;
    agent::config::GlobalConfig cfg;
    cfg.ip = "10.20.30.40";
    cfg.transfer.addr = process.addr();
    cfg.transfer.timeout = 10;
    agent::config::Set(cfg);
    return true;
  }();
  (void)configured;
  return process;
}

void BM_UpdateBatchIntoSink(benchmark::State& state) {
  if (!sink().Running()) {
    state.SkipWithError("the receiver did not start");
    return;
  }
  const auto values = batch(static_cast<int>(state.range(0)));
  static agent::nameservice::NameContainer names;  // empty: transfer.addr names the receiver
  static agent::grpc::GrpcCache pool(names, agent::common::RealClock());
  const agent::grpc::Upstream up{pool, names};
  for (auto _ : state) {
    if (!agent::grpc::Update(up, values, 0).ok()) {
      state.SkipWithError("Update failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UpdateBatchIntoSink)->Arg(100)->Arg(1000)->UseRealTime()->Threads(1)->Threads(2);

}  // namespace

BENCHMARK_MAIN();
