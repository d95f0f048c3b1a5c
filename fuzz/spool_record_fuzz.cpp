// Fuzzes the spool record reader with two oracles:
//  - DecodeSpoolRecord reads lines of the canonical form on a fast path and every other line by
//    the general JSON rules (DecodeSpoolRecordByRules). Both must give the same verdict and, when
//    they accept, the same record, field by field (doubles by bit pattern, or both NaN).
//  - A record that was read and is finite, written again with AppendSpoolRecord, reads back as the
//    same record on both paths (the writer leaves out a zero value, so 0 and -0 count as equal
//    there).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cache/spool_record.h"

namespace {

using agent::cache::MetricValue;

bool sameBits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool sameRecord(const MetricValue& a, const MetricValue& b, bool signedZero) {
  const bool sameValue = signedZero ? sameBits(a.value(), b.value())
                                    : (a.value() == 0 && b.value() == 0) ||
                                          sameBits(a.value(), b.value());
  return a.metric() == b.metric() && a.endpoint() == b.endpoint() && a.tags() == b.tags() &&
         sameValue && a.timestamp() == b.timestamp() && a.metrictype() == b.metrictype() &&
         a.frequency() == b.frequency();
}

[[noreturn]] void disagree(const char* what, std::string_view line, const MetricValue& a,
                           const MetricValue& b) {
  std::fprintf(stderr, "%s\nline: %.*s\nfirst:  %s\nsecond: %s\n", what,
               static_cast<int>(line.size()), line.data(), a.ShortDebugString().c_str(),
               b.ShortDebugString().c_str());
  std::abort();
}

// Decodes `line` on both paths and checks that they agree; returns the record when accepted.
bool decodeBoth(std::string_view line, MetricValue& record) {
  agent::common::Result<MetricValue> direct = agent::cache::DecodeSpoolRecord(line);
  const agent::common::Result<MetricValue> byRules = agent::cache::DecodeSpoolRecordByRules(line);
  const bool accepted = direct.ok();
  const bool acceptedByRules = byRules.ok();
  record = accepted ? std::move(direct).value() : MetricValue();
  const MetricValue general = acceptedByRules ? *byRules : MetricValue();
  if (accepted != acceptedByRules) {
    disagree(accepted ? "fast path accepts a line the JSON rules reject"
                      : "reader rejects a line the JSON rules accept",
             line, record, general);
  }
  if (accepted && !sameRecord(record, general, true)) {
    disagree("fast path and JSON rules read different records", line, record, general);
  }
  return accepted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  MetricValue record;
  if (!decodeBoth(line, record)) return 0;

  std::string written;
  if (!agent::cache::AppendSpoolRecord(record, written)) return 0;  // NaN or infinite
  MetricValue reread;
  if (!decodeBoth(written, reread)) {
    disagree("written record does not read back", written, record, reread);
  }
  if (!sameRecord(record, reread, false)) {
    disagree("written record reads back different", written, record, reread);
  }
  return 0;
}
