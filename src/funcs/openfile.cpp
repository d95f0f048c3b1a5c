/*
 * Computes open-file usage from three files under a root. The first number of file-nr is the count
 * of handles in use, and file-max gives the kernel limit. The system-wide hard nofile line of
 * limits.conf, when present, gives a second limit. getSysOpenFileStat reads a file and picks the
 * words of the wanted line, and ReadFirstNumber parses the first word and logs failures.
 * OpenFileNum combines the results, takes the smaller limit and sets the gauges.
 */
#include "funcs/openfile.h"

#include <algorithm>

#include "common/quote_prefix.h"
#include "funcs/gauges.h"
#include "funcs/metric_value.h"
#include "log/log.h"
#include "toolkits/sys/open_files.h"
#include "toolkits/sys/proc_text.h"

namespace agent::funcs {

namespace {

const common::Status& BadMode() {
  // One static status, returned by reference, for every bad mode or empty first line.
  static const common::Status failure = common::Failure("bad mode");
  return failure;
}

// The first word of a mode-0 file as a number.
common::Result<double> FirstNumber(const std::vector<std::string>& words) {
  std::optional<double> parsed;
  if (!words.empty()) parsed = sys::ParseDouble(words[0]);
  if (!parsed) {
    // An empty word list and an unparsable first word get different messages.
    return common::Failure(words.empty()
                               ? "no value on the first line"
                               : "invalid number \"" + common::QuotePrefix(words[0]) + "\"");
  }
  return *parsed;
}

// Reads a mode-0 file and parses its first word. Logs readFormat or parseFormat on failure.
bool ReadFirstNumber(const std::filesystem::path& path, log::Format<std::string> readFormat,
                     log::Format<std::string> parseFormat, double* value) {
  const SysOpenFileStat stat = getSysOpenFileStat(path, 0);
  if (!stat.ok()) {
    log::ERRORF(readFormat, stat.message());
    return false;
  }
  const common::Result<double> number = FirstNumber(*stat);
  if (!number.ok()) {
    log::ERRORF(parseFormat, number.message());
    return false;
  }
  *value = *number;
  return true;
}

}  // namespace

const common::Status& LimitUnable() {
  static const common::Status failure =
      common::Failure("/etc/security/limits.conf is commented, limit unable");
  return failure;
}

SysOpenFileStat getSysOpenFileStat(const std::filesystem::path& path, int mode) {
  // Checked before the file is read, so a bad mode never touches the file system.
  if (mode != 0 && mode != 1) return BadMode();
  const common::Result<std::string> text = sys::ReadWholeFile(path);
  if (!text.ok()) return text.status();
  std::optional<std::vector<std::string>> words =
      mode == 0 ? sys::FirstLineWords(*text) : sys::SystemHardNofileWords(*text);
  // Mode 0 without first-line words reports "bad mode"; mode 1 without a matching line reports
  // LimitUnable, which OpenFileNum treats as no local limit.
  if (!words) return mode == 0 ? BadMode() : LimitUnable();
  return std::move(*words);
}

MetricValues OpenFileNum(const std::filesystem::path& root) {
  double used = 0;
  if (!ReadFirstNumber(sys::UnderRoot(root, "/proc/sys/fs/file-nr"),
                       "[funcs][OpenFileNum] read /proc/sys/fs/file-nr failed, err: {}",
                       "[funcs][OpenFileNum] open file used ParseFloat error: {}", &used)) {
    return {};
  }
  double globalMax = 0;
  if (!ReadFirstNumber(sys::UnderRoot(root, "/proc/sys/fs/file-max"),
                       "[funcs][OpenFileNum] read /proc/sys/fs/file-max failed, err: {}",
                       "[funcs][OpenFileNum] open file max global ParseFloat error: {}",
                       &globalMax)) {
    return {};
  }
  // Starts at globalMax, so with no limits line the min below is the kernel limit alone.
  double localMax = globalMax;
  SysOpenFileStat limits = getSysOpenFileStat(sys::UnderRoot(root, "/etc/security/limits.conf"), 1);
  // Any limits failure other than a missing nofile line, an unreadable file for instance, drops
  // the whole collection.
  if (!limits.ok() && limits.status() != LimitUnable()) {
    log::ERRORF("[funcs][OpenFileNum] read /etc/security/limits.conf failed, err: {}",
                limits.message());
    return {};
  }
  if (limits.ok()) {
    // Index 3 is the value in the words "*", "hard", "nofile", value.
    std::optional<double> parsed = sys::ParseDouble((*limits)[3]);
    if (!parsed) {
      log::ERRORF("[funcs][OpenFileNum] open file max local ParseFloat error: {}",
                  "invalid number \"" + common::QuotePrefix((*limits)[3]) + "\"");
      return {};
    }
    localMax = *parsed;
  }

  const double max = std::min(globalMax, localMax);
  // Example: used 3000 and max 6000 give 0.5; a ratio below 0.05 is sent as 0 after
  // NewMetricValue's rounding, while the gauge keeps the exact ratio.
  const double ratio = used / max;
  HostGauges& g = Gauges();
  g.openFileNumMax->Set(max);
  g.openFileNumUsed->Set(used);
  g.openFileUsedPercent->Set(ratio);
  return {NewMetricValue("sys.host.open.file.used", used, kGaugeType),
          NewMetricValue("sys.host.open.file.used.percent", ratio, kGaugeType),
          NewMetricValue("sys.host.open.file.max", max, kGaugeType)};
}

CollectorResult OpenFileNum() { return OpenFileNum("/"); }

}  // namespace agent::funcs
