/*
 * Builds BoundedRead's two failure statuses: the one for too many hung reads, and the time-out
 * one, which also logs a warning.
 */
#include "toolkits/sys/bounded_read.h"

#include <fmt/format.h>

#include "log/log.h"

namespace agent::sys {

common::Status BoundedRead::busy(const std::string& what) const {
  // hung_ is read again here, so the count may differ from the one Run checked.
  return common::Failure(fmt::format("{}: {} earlier reads still hung", what, hung_->load()));
}

common::Status BoundedRead::timedOut(const std::string& what) const {
  log::WARNF("[sys][BoundedRead] timeout, read:{} abandoned", what);
  return common::Failure(fmt::format("{}: timeout after {} ms", what, limit_.count()));
}

}  // namespace agent::sys
