#include "cron/test_mode.h"

#include <iostream>
#include <thread>

#include "cache/spool_record.h"
#include "cgroup/cgroup.h"
#include "config/config.h"
#include "cron/collect.h"
#include "cron/history.h"

namespace agent::cron {
namespace {

void sampleOnce() {
  for (const Sampler& s : EverySecondSamplers()) s.run();
  for (const SamplerTask& t : SamplerTasks()) t.run();
}

}  // namespace

int RunTestMode(std::ostream& out, std::chrono::milliseconds spacing) {
  cgroup::SetCGroupSwitch();
  sampleOnce();
  std::this_thread::sleep_for(spacing);
  sampleOnce();

  const config::ConfigPtr cfg = config::Get();
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count();
  for (const funcs::FuncsAndInterval& group : funcs::MakeMappers(*cfg)) {
    for (const funcs::Collector& c : group.Fs) {
      funcs::CollectorResult items = runCollector(c);
      if (!items) continue;
      for (funcs::MetricValue& v : *items) {
        v.set_endpoint(cfg->ip);
        v.set_timestamp(now);
        v.set_frequency(group.Interval);
        std::string line;
        if (!cache::AppendSpoolRecord(v, line)) {
          std::cerr << "[cron][RunTestMode] " << v.metric() << " " << v.tags()
                    << ": value has no JSON form: " << v.value() << "\n";
          continue;
        }
        out << line << '\n';
      }
    }
  }
  out.flush();
  return 0;
}

}  // namespace agent::cron
