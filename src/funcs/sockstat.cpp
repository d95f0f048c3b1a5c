#include "funcs/sockstat.h"

#include "funcs/gauges.h"
#include "funcs/metric_value.h"
#include "log/log.h"
#include "toolkits/sys/socket_stat.h"

namespace agent::funcs {

CollectorResult SocketStatSummaryMetrics() {
  sys::SocketStates states;
  std::string error;
  if (!sys::SocketStatSummary(&states, &error)) {
    log::ERROR("[funcs][SocketStatSummaryMetrics] get ss info failed:", error);
    return MetricValues{};
  }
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
