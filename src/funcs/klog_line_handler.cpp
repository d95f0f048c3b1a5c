#include "funcs/klog_line_handler.h"

#include "funcs/kernel_record.h"
#include "log/log.h"
#include "toolkits/sys/klog_line.h"

namespace agent::funcs {

KlogLineHandler::KlogLineHandler(const common::Clock& clock, KernelLogAlarm& alarm,
                                 std::string recordFile, int64_t lastHandled)
    : clock_(clock), alarm_(alarm), recordFile_(std::move(recordFile)), last_(lastHandled) {}

void KlogLineHandler::operator()(std::string_view line) {
  const std::optional<sys::KlogInfo> info = sys::analysisKlogString(line, clock_.Now());
  if (!info) return;
  if (info->timeStamp < last_) {
    log::DEBUGF("[sys][CollectKernelLog] Ignore this log,{} < {}\n", info->timeStamp, last_);
    return;
  }
  if (const std::optional<std::string> name = Match(info->message)) {
    log::DEBUGF("[sys][CollectKernelLog] match success update alarm,{}\n", line);
    alarm_.appendData(*name);
  }
  last_ = info->timeStamp;
  const common::Status saved = writeDateToFile(last_, recordFile_);
  if (!saved.ok()) {
    log::ERRORF("[sys][CollectKernelLog] Save log time failed,error: {}\n", saved.message());
  }
}

std::optional<std::string> KlogLineHandler::Match(std::string_view message) {
  return errorKeywordMatch(matcher(), message);
}

const KlogMatcher& KlogLineHandler::matcher() {
  std::vector<config::KlogConf> rules = config::KlogConfPointer();
  if (!matcher_ || matcher_->rules() != rules) {
    matcher_ = std::make_unique<KlogMatcher>(std::move(rules));
  }
  return *matcher_;
}

}  // namespace agent::funcs
