/*
 * Derives effective values from a configuration record: each of the two call timeouts, and the
 * klogfile path, falls back to a module default when the record leaves it unset.
 */
#include "config/config.h"

namespace agent::config {
namespace {

// Any value below 1, including 0 and negatives, selects kDefaultCallTimeout; for example 0 gives
// the default and 30 gives 30 seconds.
std::chrono::seconds callTimeout(int64_t configured) {
  return configured < 1 ? kDefaultCallTimeout : std::chrono::seconds(configured);
}

}  // namespace

std::chrono::seconds TransferTimeout(const GlobalConfig& record) {
  return callTimeout(record.transfer.timeout);
}

std::string KlogFile(const GlobalConfig& record) {
  return record.collector.klogfile.empty() ? kDefaultKlogFile : record.collector.klogfile;
}

std::chrono::seconds HeartbeatTimeout(const GlobalConfig& record) {
  return callTimeout(record.heartbeat.timeout);
}

}  // namespace agent::config
