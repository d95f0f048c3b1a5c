/*
 * Samples twice over a local Histories, then runs every collector once and prints the stamped
 * values as spool record lines. All values share one timestamp, taken after the second sampling.
 */
#include "cron/test_mode.h"

#include <iostream>

#include "cache/spool_record.h"
#include "config/config.h"
#include "cron/collect.h"
#include "cron/history.h"
#include "funcs/histories.h"

namespace agent::cron {
namespace {

void sampleOnce(const std::vector<Sampler>& everySecond, const std::vector<SamplerTask>& tasks) {
  for (const Sampler& s : everySecond) s.run();
  // Each task round gets a default stop_token, which can never be stopped, so a round that waits
  // itself runs to its end.
  for (const SamplerTask& t : tasks) t.run(std::stop_token());
}

// Writes the values as spool record lines; a value without a JSON form is reported on stderr.
void printValues(std::ostream& out, const funcs::MetricValues& values) {
  for (const funcs::MetricValue& v : values) {
    std::string line;
    // A value that AppendSpoolRecord cannot encode is skipped, and the other lines are still
    // printed.
    if (!cache::AppendSpoolRecord(v, line)) {
      std::cerr << "[cron][RunTestMode] " << v.metric() << " " << v.tags()
                << ": value has no JSON form: " << v.value() << "\n";
      continue;
    }
    out << line << '\n';
  }
}

}  // namespace

int RunTestMode(std::ostream& out, const common::Clock& clock, const std::string& kernelRelease,
                std::chrono::milliseconds spacing) {
  funcs::Histories histories;
  const std::vector<Sampler> everySecond = EverySecondSamplers(clock, histories, kernelRelease);
  const std::vector<SamplerTask> tasks = SamplerTasks(clock, histories);
  sampleOnce(everySecond, tasks);
  // The second sampling, spacing later, gives the rate collectors two samples to compare.
  clock.SleepFor(std::stop_token(), spacing);
  sampleOnce(everySecond, tasks);

  const config::ConfigPtr cfg = config::Get();
  const common::Clock::WallTime now = clock.Now();
  for (const funcs::FuncsAndInterval& group : funcs::MakeMappers(*cfg, histories, clock)) {
    for (const funcs::Collector& c : group.Fs) {
      funcs::CollectorResult items = runCollector(c);
      // A collector that returned no list is skipped and prints nothing.
      if (!items) continue;
      StampValues(*items, cfg->ip, now, group.Interval);
      printValues(out, *items);
    }
  }
  out.flush();
  return 0;
}

}  // namespace agent::cron
