// In-process cost of the host collectors: one CPU collection over 2, 64 and 256 CPUs, one /proc/stat
// sample, one task count over a synthetic /proc of 10,000 tasks, one memory collection.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "funcs/cpu.h"
#include "funcs/load.h"
#include "funcs/mem.h"
#include "funcs/openfile.h"
#include "log/log.h"
#include "toolkits/sys/task_count.h"

namespace {

namespace fs = std::filesystem;
using agent::funcs::CpuStatHistory;

fs::path HostFixture(const std::string& tree) {
  return fs::path(AGENT_SOURCE_DIR) / "tests/fixtures/host" / tree;
}

const char* CpuTree(int64_t cpus) {
  switch (cpus) {
    case 2: return "debian12_2cpu";
    case 64: return "cpu64";
    default: return "cpu256";
  }
}

// The fixture sample, then the same host one second later (every CPU advanced by 100 ticks).
void FillHistory(CpuStatHistory& history, const fs::path& root) {
  agent::sys::ProcStat sample = *agent::sys::CurrentProcStat(root);
  history.Push(sample);
  for (auto& [name, usage] : sample.Cpus) {
    usage.User += 30;
    usage.System += 10;
    usage.Idle += 55;
    usage.Iowait += 2;
    usage.SoftIrq += 3;
    usage.Total += 100;
  }
  history.Push(sample);
}

void BM_CpuMetrics(benchmark::State& state) {
  CpuStatHistory history;
  FillHistory(history, HostFixture(CpuTree(state.range(0))));
  size_t values = 0;
  for (auto _ : state) {
    agent::funcs::MetricValues out = agent::funcs::CpuMetrics(history);
    values = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["values"] = static_cast<double>(values);
}
BENCHMARK(BM_CpuMetrics)->Arg(2)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

// One sample of the sampler (read, parse, substitute, shift), which runs every second.
void BM_UpdateCpuStat(benchmark::State& state) {
  CpuStatHistory history;
  const fs::path root = HostFixture(CpuTree(state.range(0)));
  for (auto _ : state) static_cast<void>(agent::funcs::UpdateCpuStat(history, root));
}
BENCHMARK(BM_UpdateCpuStat)->Arg(2)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

// A synthetic /proc: 2,000 processes of 5 tasks each, plus pid_max; removed at exit.
class SyntheticProc {
 public:
  SyntheticProc() {
    // tmpfs when there is one: in memory like /proc, so the disk does not dominate the figure.
    char tmpl[] = "/dev/shm/host_bench_proc_XXXXXX";
    if (!fs::is_directory("/dev/shm")) std::strcpy(tmpl, "/tmp/host_bench_proc_XXXXXX");
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ / "proc/sys/kernel");
    std::ofstream(root_ / "proc/sys/kernel/pid_max") << "4194304\n";
    int tid = 1000;
    for (int pid = 0; pid < 2000; ++pid) {
      const fs::path task = root_ / "proc" / std::to_string(tid) / "task";
      fs::create_directories(task);
      for (int t = 0; t < 5; ++t) std::ofstream(task / std::to_string(tid++));
    }
    for (const char* other : {"self", "net", "stat", "meminfo"}) std::ofstream(root_ / "proc" / other);
  }
  ~SyntheticProc() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

void BM_ProcessPercentThread_10000Tasks(benchmark::State& state) {
  static SyntheticProc proc;
  double count = 0;
  for (auto _ : state) {
    const agent::common::Result<agent::sys::Process> p =
        agent::sys::ProcessPercentThread(proc.root());
    count = p.ok() ? p->Count : -1;
  }
  state.counters["tasks"] = count;
}
BENCHMARK(BM_ProcessPercentThread_10000Tasks)->Unit(benchmark::kMicrosecond);

void BM_ProcessPercentThread_ThisHost(benchmark::State& state) {
  double count = 0;
  for (auto _ : state) {
    const agent::common::Result<agent::sys::Process> p = agent::sys::ProcessPercentThread();
    if (p.ok()) count = p->Count;
  }
  state.counters["tasks"] = count;
}
BENCHMARK(BM_ProcessPercentThread_ThisHost)->Unit(benchmark::kMicrosecond);

void BM_MemMetrics(benchmark::State& state) {
  const fs::path root = state.range(0) == 0 ? HostFixture("debian12_2cpu") : fs::path("/");
  for (auto _ : state) benchmark::DoNotOptimize(agent::funcs::MemMetrics(root));
}
BENCHMARK(BM_MemMetrics)->Arg(0)->Arg(1)->ArgNames({"live"})->Unit(benchmark::kMicrosecond);

void BM_LoadAvgMetrics(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(agent::funcs::LoadAvgMetrics("/"));
}
BENCHMARK(BM_LoadAvgMetrics)->Unit(benchmark::kMicrosecond);

void BM_OpenFileNum(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(agent::funcs::OpenFileNum("/"));
}
BENCHMARK(BM_OpenFileNum)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Keep the log out of the working directory.
  char logDir[] = "/tmp/host_bench_log_XXXXXX";
  agent::log::InitLogger(mkdtemp(logDir), "bench_", ".log", 50, "INFO");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  agent::log::Flush();
  fs::remove_all(logDir);
  return 0;
}
