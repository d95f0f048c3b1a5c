/*
 * Measures the spool directory. walk runs the apparent-size walk under a BoundedRead and renders
 * it as du lines, SpoolMiB turns those lines into one MiB number, and FilledDataMetrics reports
 * that number both as a value and on the fillDataVolume gauge.
 */
#include "funcs/filled_data.h"

#include <sys/stat.h>

#include <cmath>

#include "config/config.h"
#include "funcs/gauges.h"
#include "log/log.h"
#include "toolkits/sys/dir_usage.h"
#include "toolkits/sys/proc_text.h"

namespace agent::funcs {
namespace {

// The first word of a du line: the size in bytes.
std::string_view firstWord(std::string_view line) {
  // With no space or tab, the whole line is the word, since substr with npos takes the rest.
  const size_t end = line.find_first_of(" \t");
  return line.substr(0, end);
}

common::Result<std::string> walk(const std::string& dir, const sys::BoundedRead& reads) {
  const common::Result<std::vector<sys::DirUsage>> usage =
      reads.Run<std::vector<sys::DirUsage>>("walk " + dir,
                                            [dir] { return sys::ApparentDirSizes(dir); });
  if (!usage.ok()) return usage.status();
  return sys::DuLines(*usage);
}

}  // namespace

common::Result<double> SpoolMiB(const std::string& duOutput) {
  // Each size becomes its MiB on a line of its own, as a per-line conversion prints them.
  std::string mib;
  std::string_view rest = sys::TrimSpace(duOutput);
  while (!rest.empty()) {
    const size_t eol = rest.find('\n');
    const std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
    // For example, "1572864\t/spool" gives 1.5 MiB, which is floored to 1.
    const std::optional<double> bytes = sys::ParseDouble(firstWord(line));
    if (!mib.empty()) mib += '\n';
    // An unparsable size keeps its line as it is, so the failure message shows the original text.
    mib += bytes ? std::to_string(static_cast<int64_t>(std::floor(*bytes / 1024 / 1024)))
                 : std::string(line);
  }
  const std::optional<double> number = sys::ParseDouble(sys::TrimSpace(mib));
  if (!number) return common::Failure("parsing \"" + mib + "\": invalid syntax");
  return *number;
}

MetricValues FilledDataMetrics(const std::string& dir, const sys::BoundedRead& reads) {
  double volume = 0;
  struct stat st {};
  // stat only checks that the directory exists. A missing or empty dir leaves volume at 0 without
  // any walk.
  if (!dir.empty() && ::stat(dir.c_str(), &st) == 0) {
    common::Result<std::string> output = walk(dir, reads);
    common::Result<double> mib = output.ok() ? SpoolMiB(*output) : output.status();
    if (mib.ok()) {
      volume = *mib;
    } else {
      log::ERROR("[funcs][ProcessMetrics] strconv.ParseFloat failed:", mib.message());
    }
  }
  // The gauge is set on every run, 0 included, so a failed run overwrites the last good size.
  Gauges().fillDataVolume->Set(volume);
  return {NewMetricValue("sys.host.filled.data.volume", volume, "gauge")};
}

MetricValues FilledDataMetrics(const sys::BoundedRead& reads) {
  // The configuration is read on each call, so a changed resend.datadir applies from the next run.
  return FilledDataMetrics(config::Get()->resend.datadir, reads);
}

}  // namespace agent::funcs
