/*
 * Reads the running kernel's release string from uname, failing with the errno text.
 */
#include "toolkits/sys/kernel_release.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstring>

namespace agent::sys {

common::Result<std::string> KernelRelease() {
  utsname info{};
  if (uname(&info) != 0) return common::Failure(std::strerror(errno));
  return std::string(info.release, strnlen(info.release, sizeof info.release));
}

}  // namespace agent::sys
