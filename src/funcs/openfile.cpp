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

ErrorRef MakeError(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

const ErrorRef& BadMode() {
  static const ErrorRef error = MakeError("bad mode");
  return error;
}

// The first word of a mode-0 file as a number; false with *error set when there is none.
bool FirstNumber(const SysOpenFileStat& stat, double* value, std::string* error) {
  std::optional<double> parsed;
  if (!stat.words.empty()) parsed = sys::ParseDouble(stat.words[0]);
  if (!parsed) {
    *error = stat.words.empty() ? "no value on the first line"
                                : "invalid number \"" + common::QuotePrefix(stat.words[0]) + "\"";
    return false;
  }
  *value = *parsed;
  return true;
}

// Reads a mode-0 file and parses its first word. Logs readFormat or parseFormat on failure.
bool ReadFirstNumber(const std::filesystem::path& path, log::Format<std::string> readFormat,
                     log::Format<std::string> parseFormat, double* value) {
  SysOpenFileStat stat = getSysOpenFileStat(path, 0);
  if (stat.err) {
    log::ERRORF(readFormat, *stat.err);
    return false;
  }
  std::string error;
  if (!FirstNumber(stat, value, &error)) {
    log::ERRORF(parseFormat, error);
    return false;
  }
  return true;
}

}  // namespace

const ErrorRef& LimitUnable() {
  static const ErrorRef error =
      MakeError("/etc/security/limits.conf is commented, limit unable");
  return error;
}

SysOpenFileStat getSysOpenFileStat(const std::filesystem::path& path, int mode) {
  if (mode != 0 && mode != 1) return {{}, BadMode()};
  std::string error;
  std::optional<std::string> text = sys::ReadWholeFile(path, &error);
  if (!text) return {{}, MakeError(error)};
  std::optional<std::vector<std::string>> words =
      mode == 0 ? sys::FirstLineWords(*text) : sys::SystemHardNofileWords(*text);
  if (!words) return {{}, mode == 0 ? BadMode() : LimitUnable()};
  return {std::move(*words), nullptr};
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
  double localMax = globalMax;
  SysOpenFileStat limits = getSysOpenFileStat(sys::UnderRoot(root, "/etc/security/limits.conf"), 1);
  if (limits.err && limits.err != LimitUnable()) {
    log::ERRORF("[funcs][OpenFileNum] read /etc/security/limits.conf failed, err: {}",
                *limits.err);
    return {};
  }
  if (!limits.err) {
    std::optional<double> parsed = sys::ParseDouble(limits.words[3]);
    if (!parsed) {
      log::ERRORF("[funcs][OpenFileNum] open file max local ParseFloat error: {}",
                  "invalid number \"" + common::QuotePrefix(limits.words[3]) + "\"");
      return {};
    }
    localMax = *parsed;
  }

  const double max = std::min(globalMax, localMax);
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
