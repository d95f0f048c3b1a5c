// In-process cost of the per-process collectors on this host's /proc: the process-state counts,
// the status files they read (by path against one open /proc), the process list, and the per-process figures of the top-processes reader (descriptor count and
// full name), read directly against the two shell pipelines per process that gave them before.
// CPU time here is this process's own; the pipelines' children are not counted in it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "funcs/process.h"
#include "log/log.h"
#include "toolkits/sys/pid_info.h"
#include "toolkits/sys/proc_files.h"
#include "toolkits/sys/shell.h"
#include "toolkits/sys/top.h"

namespace {

namespace fs = std::filesystem;

void BM_ProcessStatus(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(agent::funcs::ProcessStatus("/"));
  state.counters["processes"] = static_cast<double>(agent::sys::ListPids("/")->size());
}
BENCHMARK(BM_ProcessStatus)->Unit(benchmark::kMicrosecond);

// The status file of every process: Arg 0 each by its path (ReadWholeFile: path resolution and
// a second read to see the end), Arg 1 through one ProcFiles (one open /proc, one openat and one
// read each, one buffer).
void BM_ReadEveryStatus(benchmark::State& state) {
  const std::vector<int32_t> pids = *agent::sys::ListPids("/");
  for (auto _ : state) {
    if (state.range(0) == 0) {
      for (int32_t pid : pids) benchmark::DoNotOptimize(agent::sys::ReadPidStatus("/", pid));
    } else {
      agent::sys::ProcFiles files("/");
      for (int32_t pid : pids) {
        const agent::common::Result<std::string_view> text = files.Read(pid, "status");
        if (text.ok()) benchmark::DoNotOptimize(agent::sys::ParsePidStatus(*text));
      }
    }
  }
  state.counters["processes"] = static_cast<double>(pids.size());
}
BENCHMARK(BM_ReadEveryStatus)->Arg(0)->Arg(1)->ArgNames({"procfiles"})->Unit(benchmark::kMicrosecond);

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
