#include "toolkits/sys/kernel_release.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstring>

namespace agent::sys {

std::optional<std::string> KernelRelease(std::string* error) {
  utsname info{};
  if (uname(&info) != 0) {
    if (error) *error = std::strerror(errno);
    return std::nullopt;
  }
  return std::string(info.release, strnlen(info.release, sizeof info.release));
}

}  // namespace agent::sys
