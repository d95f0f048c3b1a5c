// A value worked out from the configuration (compiled pattern lists, say) and kept for as long as
// the configuration stays the same snapshot, so that a collector does the work once per load or
// reload rather than on every pass.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "config/config.h"

namespace agent::funcs {

template <class T>
class PerConfig {
 public:
  using Derive = std::function<T(const config::GlobalConfig&)>;

  explicit PerConfig(Derive derive) : derive_(std::move(derive)) {}

  // The value for `snapshot`: derived again only when `snapshot` is not the snapshot of the last
  // call (a reload publishes a new one). The value returned stays valid for as long as the
  // caller holds it, whatever later calls do. Thread-safe.
  std::shared_ptr<const T> For(const config::ConfigPtr& snapshot) {
    std::lock_guard lock(mu_);
    if (snapshot != key_ || !value_) {
      value_ = std::make_shared<const T>(derive_(*snapshot));
      key_ = snapshot;
    }
    return value_;
  }

 private:
  const Derive derive_;
  std::mutex mu_;                   // guards key_ and value_
  config::ConfigPtr key_;           // held so that its address cannot be reused by a new one
  std::shared_ptr<const T> value_;  // derived from *key_
};

}  // namespace agent::funcs
