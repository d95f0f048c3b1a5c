// In-process cost of the per-process collectors on this host's /proc: the process-state counts,
// the process list, and the per-process figures of the top-processes reader (descriptor count and
// full name), read directly against the two shell pipelines per process that gave them before.
// CPU time here is this process's own; the pipelines' children are not counted in it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "funcs/process.h"
#include "log/log.h"
#include "toolkits/sys/pid_info.h"
#include "toolkits/sys/shell.h"
#include "toolkits/sys/top.h"

namespace {

namespace fs = std::filesystem;

void BM_ProcessStatus(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(agent::funcs::ProcessStatus("/"));
  state.counters["processes"] = static_cast<double>(agent::sys::ListPids("/")->size());
}
BENCHMARK(BM_ProcessStatus)->Unit(benchmark::kMicrosecond);

void BM_ListPids(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(agent::sys::ListPids("/"));
}
BENCHMARK(BM_ListPids)->Unit(benchmark::kMicrosecond);

// One taken `top` line's figures for this process: Arg 0 through `sh -c` pipelines as before,
// Arg 1 read directly.
void BM_TopLineFigures(benchmark::State& state) {
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  const agent::sys::ShellRunner run = agent::sys::ShellWithTimeout(agent::sys::kTopTimeout);
  for (auto _ : state) {
    if (state.range(0) == 0) {
      benchmark::DoNotOptimize(run("ls -f /proc/" + std::to_string(pid) + "/fd/|wc -l"));
      benchmark::DoNotOptimize(
          run("grep 'Name:' /proc/" + std::to_string(pid) + "/status |awk '{print $2}'"));
    } else {
      benchmark::DoNotOptimize(agent::sys::CountFdEntries("/", pid));
      benchmark::DoNotOptimize(agent::sys::postProcessName(pid, "proc_bench+", "/"));
    }
  }
}
BENCHMARK(BM_TopLineFigures)->Arg(0)->Arg(1)->ArgNames({"direct"})->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Keep the log out of the working directory.
  char logDir[] = "/tmp/proc_bench_log_XXXXXX";
  agent::log::InitLogger(mkdtemp(logDir), "bench_", ".log", 50, "INFO");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  agent::log::Flush();
  fs::remove_all(logDir);
  return 0;
}
