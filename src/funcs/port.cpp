#include "funcs/port.h"

#include <fmt/format.h>

#include "funcs/gauges.h"
#include "funcs/metric_value.h"
#include "log/log.h"
#include "toolkits/sys/proc_text.h"

namespace agent::funcs {

std::string PortCommand(uint32_t port) {
  return fmt::format("ss -tlnua 2>/dev/null|awk '$(NF-1)~/:{}$/'|wc -l", port);
}

MetricValues PortMetrics(const std::vector<uint32_t>& ports, const sys::ShellRunner& run) {
  MetricValues values;
  for (uint32_t port : ports) {
    const std::string cmd = PortCommand(port);
    const sys::ShellRun result = run(cmd);
    if (result.timedOut) log::ERRORF("[sys][PortMetrics] exec cmd:{} timeout, killed", cmd);
    if (!result.status.ok()) {
      log::ERRORF("[sys][PortMetrics] exec cmd:{} failed, error:{}", cmd, result.status.message());
      return values;
    }
    const double count = sys::ParseDouble(sys::TrimSpace(result.output)).value_or(0);
    const std::string portText = std::to_string(port);
    values.push_back(NewMetricValue("sys.host.port.alive", count != 0 ? 1 : 0, kGaugeType,
                                    {"port=" + portText}));
    Gauges().portAlive->Set({portText}, count);
  }
  return values;
}

}  // namespace agent::funcs
