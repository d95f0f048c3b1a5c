/*
 * Handles the followed system-log lines one at a time. Each line is parsed with the clock's
 * current time, and lines older than the last handled time are skipped. The message is matched
 * against a cached rule snapshot, and a hit is recorded in the alarm. The last handled time is
 * then advanced and persisted to the record file.
 */
#include "funcs/klog_line_handler.h"

#include "funcs/kernel_record.h"
#include "log/log.h"
#include "toolkits/sys/klog_line.h"

namespace agent::funcs {

KlogLineHandler::KlogLineHandler(const common::Clock& clock, KernelLogAlarm& alarm,
                                 const KlogRuleSet& rules, std::string recordFile,
                                 int64_t lastHandled)
    : clock_(clock),
      alarm_(alarm),
      rules_(rules),
      recordFile_(std::move(recordFile)),
      last_(lastHandled) {}

void KlogLineHandler::operator()(std::string_view line) {
  const std::optional<sys::KlogInfo> info = sys::analysisKlogString(line, clock_.Now());
  if (!info) return;
  // Equal times pass, so every line of one second is handled. After a restart, lines of the stored
  // second are handled again.
  if (info->timeStamp < last_) {
    log::DEBUGF("[sys][CollectKernelLog] Ignore this log,{} < {}\n", info->timeStamp, last_);
    return;
  }
  if (const std::optional<std::string> name = Match(info->message)) {
    log::DEBUGF("[sys][CollectKernelLog] match success update alarm,{}\n", line);
    alarm_.appendData(*name);
  }
  // The time advances and the record is rewritten for each handled line, matched or not. A failed
  // write is only logged, and last_ still moves on in memory.
  last_ = info->timeStamp;
  const common::Status saved = writeDateToFile(last_, recordFile_);
  if (!saved.ok()) {
    log::ERRORF("[sys][CollectKernelLog] Save log time failed,error: {}\n", saved.message());
  }
}

std::optional<std::string> KlogLineHandler::Match(std::string_view message) {
  // The version is read before the snapshot: a list published in between is taken again at the
  // next line, never missed.
  if (const uint64_t version = rules_.Version(); !snapshot_ || version != version_) {
    version_ = version;
    snapshot_ = rules_.Snapshot();
  }
  return errorKeywordMatch(*snapshot_, message);
}

}  // namespace agent::funcs
