/*
 * Runs groups of metric collectors on fixed periods and hands their stamped values to a sink.
 * CollectionTasks builds one task for each heavy group and a single shared task for all light
 * groups, each with a random start delay. Each task computes ticks on a grid that begins after its
 * delay. At every tick collectPass runs each collector, isolating its failures, and updates the
 * process-wide counters. It stamps the values with the configured ip, the tick's wall time and the
 * interval, then passes them to the sink. The configuration is read again at each pass.
 */
#include "cron/collect.h"

#include <algorithm>
#include <exception>

#include "config/config.h"
#include "cron/counters.h"
#include "log/log.h"

namespace agent::cron {
namespace {

funcs::CollectorResult callCollector(const funcs::Collector& c) {
  // Exceptions are caught here so that one failing collector gives no values but does not end the
  // pass or the task.
  try {
    return c.run();
  } catch (const std::exception& e) {
    log::ERRORF("[cron][collect] func name: {} failed: {}\n", funcs::GetFunctionName(c), e.what());
  } catch (...) {
    log::ERRORF("[cron][collect] func name: {} failed\n", funcs::GetFunctionName(c));
  }
  return std::nullopt;
}

int64_t unixSeconds(common::Clock::WallTime t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

funcs::CollectorResult runCollector(const funcs::Collector& c) {
  funcs::CollectorResult items = callCollector(c);
  // Nullopt (failed) and empty (ran, found nothing) are logged at different levels.
  if (!items) {
    log::ERRORF("[cron][collect] items is nil, func name: {}\n", funcs::GetFunctionName(c));
  } else if (items->empty()) {
    log::INFOF("[cron][collect] items length is 0, func name: {}\n", funcs::GetFunctionName(c));
  }
  return items;
}

void StampValues(std::vector<funcs::MetricValue>& values, const std::string& endpoint,
                 common::Clock::WallTime tick, int64_t interval) {
  const int64_t timestamp = unixSeconds(tick);
  for (funcs::MetricValue& v : values) {
    v.set_endpoint(endpoint);
    v.set_timestamp(timestamp);
    v.set_frequency(interval);
  }
}

common::Clock::MonoTime NextTick(common::Clock::MonoTime start, common::Clock::Duration period,
                                 common::Clock::MonoTime now) {
  if (now < start) return start + period;
  // Skips missed ticks rather than running them late. For example, with start 0, period 60 s and
  // now 130 s, the result is (2 + 1) * 60 = 180 s.
  return start + ((now - start) / period + 1) * period;
}

int64_t collectPass(const common::Clock& clock, int64_t interval,
                    const std::vector<funcs::Collector>& fs, common::Clock::WallTime tick,
                    const ValueSink& sink) {
  const common::Clock::MonoTime began = clock.Monotonic();
  std::vector<funcs::MetricValue> values;
  for (const funcs::Collector& c : fs) {
    funcs::CollectorResult items = runCollector(c);
    if (items) {
      values.insert(values.end(), std::make_move_iterator(items->begin()),
                    std::make_move_iterator(items->end()));
    }
  }

  // All collected values are counted, and the latency is recorded, even for a pass that produces
  // nothing.
  const auto count = static_cast<int64_t>(values.size());
  CollectCounters& counters = Counters();
  counters.BuiltInProcesNum.fetch_add(count);
  RecordPassLatency(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.Monotonic() - began).count());
  // An empty pass stops here: it is not stamped, not sent, not logged, and it leaves
  // LastUploadTime unchanged.
  if (values.empty()) return 0;

  StampValues(values, config::Get()->ip, tick, interval);
  size_t accepted = 0;
  if (sink) accepted = sink(std::move(values));
  // One line per pass with the number of values the send queue took, so an operator can count
  // what was handed on (the rest was dropped: no sink, or the agent is stopping).
  log::DEBUGF("[cron][collect] interval: {}, timestamp: {}, values: {}\n", interval,
              unixSeconds(tick), accepted);
  counters.LastUploadTime.store(clock.UnixSeconds());
  // Returns the number collected, which can exceed what the sink accepted.
  return count;
}

void collect(std::stop_token token, const common::Clock& clock, int64_t interval,
             const std::vector<funcs::Collector>& fs, const ValueSink& sink,
             std::chrono::seconds startDelay) {
  const std::chrono::seconds period(interval);
  // Returns without collecting if a stop is requested during the start delay.
  if (!clock.SleepFor(token, startDelay)) return;

  const common::Clock::MonoTime start = clock.Monotonic();
  common::Clock::MonoTime next = start + period;
  while (clock.SleepUntil(token, next)) {
    // The wall time is taken before the next deadline and the pass, so every value in a pass
    // shares the tick at which it woke.
    const common::Clock::WallTime tick = clock.Now();
    // The next tick is computed before the pass from the fixed grid, so a long pass does not shift
    // later ticks.
    next = NextTick(start, period, clock.Monotonic());
    collectPass(clock, interval, fs, tick, sink);
  }
}

void collectShared(std::stop_token token, const common::Clock& clock,
                   const std::vector<SharedGroup>& groups, const ValueSink& sink) {
  // With no groups, earliest() would read tickers.front() of an empty vector.
  if (groups.empty()) return;
  struct Ticker {
    common::Clock::MonoTime start;
    common::Clock::Duration period;
    common::Clock::MonoTime next;
  };
  const common::Clock::MonoTime base = clock.Monotonic();
  std::vector<Ticker> tickers;
  for (const SharedGroup& g : groups) {
    const std::chrono::seconds period(g.group.Interval);
    // Each light group keeps its own grid, starting at base plus its random delay.
    tickers.push_back({base + g.startDelay, period, base + g.startDelay + period});
  }
  const auto earliest = [&] {
    common::Clock::MonoTime first = tickers.front().next;
    for (const Ticker& t : tickers) first = std::min(first, t.next);
    return first;
  };
  while (clock.SleepUntil(token, earliest())) {
    const common::Clock::WallTime tick = clock.Now();
    const common::Clock::MonoTime woke = clock.Monotonic();
    // The stop is checked between groups so that a stop ends a round of several due groups early.
    for (size_t i = 0; i < groups.size() && !token.stop_requested(); ++i) {
      Ticker& t = tickers[i];
      if (t.next > woke) continue;
      // Each group's next tick uses the monotonic time now, after the earlier groups' passes in
      // this round.
      t.next = NextTick(t.start, t.period, clock.Monotonic());
      collectPass(clock, groups[i].group.Interval, groups[i].group.Fs, tick, sink);
    }
  }
}

std::vector<common::NamedTask> CollectionTasks(std::stop_token token, const common::Clock& clock,
                                               const std::vector<funcs::FuncsAndInterval>& groups,
                                               ValueSink sink, RandomIntn random) {
  std::vector<common::NamedTask> tasks;
  // A one-second wait comes first. A stop during it, or a disabled transfer, yields no tasks at
  // all.
  if (!clock.SleepFor(token, std::chrono::seconds(1))) return tasks;
  if (!config::Get()->transfer.enabled) {
    log::WARN("[cron][Collect] transfer is disable");
    return tasks;
  }
  std::vector<funcs::FuncsAndInterval> light;
  for (const funcs::FuncsAndInterval& group : groups) {
    if (group.Light) {
      light.push_back(group);
      continue;
    }
    tasks.push_back({"collect-" + group.Name,
                     [&clock, group, sink, random](std::stop_token stop) {
                       // The delay is drawn when the task starts, not when it is built.
                       const std::chrono::seconds delay(random(group.Interval));
                       collect(stop, clock, group.Interval, group.Fs, sink, delay);
                     }});
  }
  if (!light.empty()) {
    // All light groups share one task and one thread, collectShared, which runs whichever groups
    // are due at each wake.
    tasks.push_back({"collect-shared", [&clock, light, sink, random](std::stop_token stop) {
                       std::vector<SharedGroup> shared;
                       for (const funcs::FuncsAndInterval& group : light) {
                         shared.push_back({group, std::chrono::seconds(random(group.Interval))});
                       }
                       collectShared(stop, clock, shared, sink);
                     }});
  }
  return tasks;
}

}  // namespace agent::cron
