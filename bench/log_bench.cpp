// Sustained throughput of the rotating log: INFOF lines formatted by the callers, queued and
// written by the writer task to real files (rotated at 50 MB) in a temporary directory.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "log/log.h"

namespace {

std::string& LogDir() {
  static std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "log_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return dir;
}

void BM_Infof(benchmark::State& state) {
  if (state.thread_index() == 0) {
    agent::log::InitLogger(LogDir(), "bench_", ".log", 50, "INFO");
  }
  const int task = state.thread_index();
  constexpr int kLines = 1000;
  int64_t n = 0;
  // Each iteration waits until its lines are in the file, so the rate counts writing too.
  for (auto _ : state) {
    for (int i = 0; i < kLines; ++i) {
      agent::log::INFOF("[bench][BM_Infof] task {} sent batch {} of {} values", task, ++n,
                        "metric");
    }
    agent::log::Flush();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_Infof)->Threads(1)->Threads(4)->UseRealTime()->MinTime(2.0);

// Lines below the selected level are dropped before formatting.
void BM_DroppedDebugf(benchmark::State& state) {
  agent::log::InitLogger(LogDir(), "bench_", ".log", 50, "INFO");
  for (auto _ : state) agent::log::DEBUGF("[bench][BM_DroppedDebugf] {}", 1);
}
BENCHMARK(BM_DroppedDebugf);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  agent::log::Flush();
  std::error_code ec;
  std::filesystem::remove_all(LogDir(), ec);
  return 0;
}
