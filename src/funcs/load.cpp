/*
 * Collects the host load averages: reads them once under a root, mirrors the three numbers into
 * the host gauges and returns them as gauge values.
 */
#include "funcs/load.h"

#include "funcs/gauges.h"
#include "funcs/metric_value.h"
#include "log/log.h"
#include "toolkits/sys/loadavg.h"

namespace agent::funcs {

MetricValues LoadAvgMetrics(const std::filesystem::path& root) {
  const common::Result<sys::Loadavg> load = sys::LoadAvg(root);
  if (!load.ok()) {
    log::ERROR("[funcs][LoadAvgMetrics] get loadavg failed:", load.message());
    return {};
  }
  HostGauges& g = Gauges();
  g.loadavg1min->Set(load->Avg1min);
  g.loadavg5min->Set(load->Avg5min);
  g.loadavg15min->Set(load->Avg15min);
  return {NewMetricValue("sys.host.loadavg1min", load->Avg1min, kGaugeType),
          NewMetricValue("sys.host.loadavg5min", load->Avg5min, kGaugeType),
          NewMetricValue("sys.host.loadavg15min", load->Avg15min, kGaugeType)};
}

// Reads the live system under "/". A failure still yields an empty list, never nullopt.
CollectorResult LoadAvgMetrics() { return LoadAvgMetrics("/"); }

}  // namespace agent::funcs
