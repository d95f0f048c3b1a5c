#include "cron/collect.h"

#include <exception>
#include <mutex>

#include "common/random.h"
#include "common/task.h"
#include "config/config.h"
#include "cron/counters.h"
#include "log/log.h"

namespace agent::cron {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct SinkHolder {
  std::mutex mu;  // guards sink
  ValueSink sink;
};

SinkHolder& sinkHolder() {
  static SinkHolder h;
  return h;
}

ValueSink currentSink() {
  std::lock_guard lock(sinkHolder().mu);
  return sinkHolder().sink;
}

funcs::CollectorResult callCollector(const funcs::Collector& c) {
  try {
    return c.run();
  } catch (const std::exception& e) {
    log::ERRORF("[cron][collect] func name: {} failed: {}\n", funcs::GetFunctionName(c), e.what());
  } catch (...) {
    log::ERRORF("[cron][collect] func name: {} failed\n", funcs::GetFunctionName(c));
  }
  return std::nullopt;
}

int64_t unixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

funcs::CollectorResult runCollector(const funcs::Collector& c) {
  funcs::CollectorResult items = callCollector(c);
  if (!items) {
    log::ERRORF("[cron][collect] items is nil, func name: {}\n", funcs::GetFunctionName(c));
  } else if (items->empty()) {
    log::INFOF("[cron][collect] items length is 0, func name: {}\n", funcs::GetFunctionName(c));
  }
  return items;
}

void SetValueSink(ValueSink sink) {
  std::lock_guard lock(sinkHolder().mu);
  sinkHolder().sink = std::move(sink);
}

SteadyClock::time_point NextTick(SteadyClock::time_point start, SteadyClock::duration period,
                                 SteadyClock::time_point now) {
  if (now < start) return start + period;
  return start + ((now - start) / period + 1) * period;
}

int64_t collectPass(int64_t interval, const std::vector<funcs::Collector>& fs,
                    std::chrono::system_clock::time_point tick) {
  const SteadyClock::time_point began = SteadyClock::now();
  std::vector<funcs::MetricValue> values;
  for (const funcs::Collector& c : fs) {
    funcs::CollectorResult items = runCollector(c);
    if (items) {
      values.insert(values.end(), std::make_move_iterator(items->begin()),
                    std::make_move_iterator(items->end()));
    }
  }

  const auto count = static_cast<int64_t>(values.size());
  CollectCounters& counters = Counters();
  counters.BuiltInProcesNum.fetch_add(count);
  RecordPassLatency(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() -
                                                                          began).count());
  if (values.empty()) return 0;

  const std::string endpoint = config::Get()->ip;
  const int64_t timestamp = unixSeconds(tick);
  for (funcs::MetricValue& v : values) {
    v.set_endpoint(endpoint);
    v.set_timestamp(timestamp);
    v.set_frequency(interval);
  }
  size_t accepted = 0;
  if (ValueSink sink = currentSink()) accepted = sink(std::move(values));
  // One line per pass with the number of values the send queue took, so an operator can count
  // what was handed on (the rest was dropped: no sink yet, or the agent is stopping).
  log::DEBUGF("[cron][collect] interval: {}, timestamp: {}, values: {}\n", interval, timestamp,
              accepted);
  counters.LastUploadTime.store(unixSeconds(std::chrono::system_clock::now()));
  return count;
}

void collect(std::stop_token token, int64_t interval, std::vector<funcs::Collector> fs) {
  const std::chrono::seconds period(interval);
  if (!common::SleepFor(token, std::chrono::seconds(common::RandIntn(interval)))) return;

  const SteadyClock::time_point start = SteadyClock::now();
  SteadyClock::time_point next = start + period;
  while (common::SleepFor(token, next - SteadyClock::now())) {
    const auto tick = std::chrono::system_clock::now();
    next = NextTick(start, period, SteadyClock::now());
    collectPass(interval, fs, tick);
  }
}

std::vector<std::jthread> Collect(std::stop_token token) {
  std::vector<std::jthread> tasks;
  if (!common::SleepFor(token, std::chrono::seconds(1))) return tasks;
  if (!config::Get()->transfer.enabled) {
    log::WARN("[cron][Collect] transfer is disable");
    return tasks;
  }
  for (const funcs::FuncsAndInterval& group : funcs::Mappers()) {
    tasks.emplace_back([group](std::stop_token stop) { collect(stop, group.Interval, group.Fs); });
  }
  return tasks;
}

}  // namespace agent::cron
