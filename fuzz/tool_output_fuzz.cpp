// Fuzzes the readers of tool output and per-process records on arbitrary text: `top` output
// (the line parser, and the whole reader over a shell that answers the text for `top`, with a
// root that holds no /proc), `ps aux` output, a command line and a process status file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scratch_log.h"
#include "toolkits/sys/pid_info.h"
#include "toolkits/sys/ps_aux.h"
#include "toolkits/sys/top.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  agent::sys::ParseTopLines(text);
  static_cast<void>(agent::sys::Top(
      [text](const std::string&) {
        agent::sys::ShellRun run;
        run.output = std::string(text);
        return run;
      },
      "/nonexistent-fuzz-root"));
  agent::sys::ParsePsAuxPids(text, "nginx");
  agent::sys::ParsePsAuxPids(text, "");
  agent::sys::ParseCmdline(text);
  agent::sys::ParsePidStatus(text);
  agent::sys::ParseStatusName(text);
  agent::fuzz::DrainLog();
  return 0;
}
