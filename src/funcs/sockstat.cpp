/*
 * Reads the TCP socket-state summary and publishes three states, both as gauge series labelled by
 * state and as returned values.
 */
#include "funcs/sockstat.h"

#include "funcs/gauges.h"
#include "funcs/metric_value.h"
#include "log/log.h"
#include "toolkits/sys/socket_stat.h"

namespace agent::funcs {

CollectorResult SocketStatSummaryMetrics() {
  common::Result<sys::SocketStates> summary = sys::SocketStatSummary();
  // On failure nothing is set or deleted, so the gauge series keep their last values.
  if (!summary.ok()) {
    log::ERROR("[funcs][SocketStatSummaryMetrics] get ss info failed:", summary.message());
    return MetricValues{};
  }
  sys::SocketStates& states = *summary;
  // Each row pairs the state name, which serves as both summary key and gauge label, with its
  // metric name.
  const std::pair<const char*, const char*> rows[] = {
      {"ESTAB", "sys.host.tcp.establish.count"},
      {"TIME-WAIT", "sys.host.tcp.timewait.count"},
      {"CLOSE-WAIT", "sys.host.tcp.closewait.count"},
  };
  MetricValues out;
  for (const auto& [state, metric] : rows) {
    Gauges().tcpConnectionCount->Set({state}, states[state]);
    out.push_back(NewMetricValue(metric, states[state], kGaugeType));
  }
  return out;
}

}  // namespace agent::funcs
