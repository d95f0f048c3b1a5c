/*
 * Creates each pool's creation gauge family once, on first use, and sets the labelled gauge of one
 * pool to a given count.
 */
#include "grpc/gauges.h"

namespace agent::grpc {
namespace {

std::shared_ptr<metrics::GaugeVec> makeFamily(const char* ns) {
  // The full name joins the namespace with "connections" and "create"; the family's one label is
  // named "connections".
  return std::make_shared<metrics::GaugeVec>(metrics::FullName(ns, "connections", "create"),
                                             kConnCreateHelp,
                                             std::vector<std::string>{"connections"});
}

}  // namespace

// Function-local statics: safe to reach from other files' start-up code.
std::shared_ptr<metrics::GaugeVec> TransferConnCreateNums() {
  static const auto family = makeFamily("transfer");
  return family;
}

std::shared_ptr<metrics::GaugeVec> HbsConnCreateNums() {
  static const auto family = makeFamily("heartbeat");
  return family;
}

void SetConnCreateGauge(ConnPool pool, int64_t count) {
  // Any pool other than Transfer goes to the heartbeat family under the label value "HbsCreate".
  if (pool == ConnPool::Transfer) {
    TransferConnCreateNums()->Set({"TransferCreate"}, static_cast<double>(count));
  } else {
    HbsConnCreateNums()->Set({"HbsCreate"}, static_cast<double>(count));
  }
}

}  // namespace agent::grpc
