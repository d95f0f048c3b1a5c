// A registry of gauge families and its Prometheus text exposition.
//
// DefaultRegistry() is the process-wide registry that the local HTTP interface exposes at
// "/api/metrics". Registration happens at start (funcs::RegisterStartGauges) and once more from
// the memory collector's first run; gathering may run at any time from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "metrics/exposition.h"
#include "metrics/gauge_vec.h"

namespace agent::metrics {

// The content type of the text exposition.
inline constexpr const char* kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

class Registry {
 public:
  // Adds a family. Returns false, and changes nothing, when a family of the same name is
  // already registered (the same vector registered twice counts too).
  bool Register(std::shared_ptr<GaugeVec> gauge);

  // True when a family of that name is registered.
  bool IsRegistered(const std::string& name) const;

  // The registered families in registration order.
  std::vector<std::shared_ptr<GaugeVec>> Families() const;

  // The Prometheus text exposition of every registered family that has at least one series,
  // and of the `extra` one-sample families, all ordered by name. An extra family whose name is
  // registered is left out.
  std::string Gather(const std::vector<Sample>& extra = {}) const;

 private:
  mutable std::mutex mu_;  // guards families_
  std::vector<std::shared_ptr<GaugeVec>> families_;
};

// The process-wide registry.
Registry& DefaultRegistry();

}  // namespace agent::metrics
