/*
 * Counts local sockets per port once per call and reports, for each watched port, an alive value
 * of 0 or 1, with the raw count going to its gauge.
 */
#include "funcs/port.h"

#include "funcs/gauges.h"
#include "funcs/metric_value.h"
#include "log/log.h"
#include "toolkits/sys/inet_sockets.h"

namespace agent::funcs {

MetricValues PortMetrics(const std::vector<uint32_t>& ports, const std::filesystem::path& root) {
  // An empty port list returns before any socket table is read.
  if (ports.empty()) return {};
  const common::Result<std::map<uint16_t, int64_t>> counts = sys::CountLocalPorts(root);
  if (!counts.ok()) {
    log::ERRORF("[sys][PortMetrics] read {} failed, error:{}", kPortSource, counts.message());
    return {};
  }
  MetricValues values;
  for (uint32_t port : ports) {
    // Ports above 65535 cannot appear in the counts, so they report 0 without a lookup.
    const auto it = port <= UINT16_MAX ? counts->find(static_cast<uint16_t>(port)) : counts->end();
    const double count = it == counts->end() ? 0 : static_cast<double>(it->second);
    const std::string portText = std::to_string(port);
    values.push_back(NewMetricValue("sys.host.port.alive", count != 0 ? 1 : 0, kGaugeType,
                                    {"port=" + portText}));
    Gauges().portAlive->Set({portText}, count);
  }
  return values;
}

}  // namespace agent::funcs
