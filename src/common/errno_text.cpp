#include "common/errno_text.h"

#include <cstring>

namespace agent::common {

std::string ErrnoText(int error) {
  char buffer[256];
  // GNU strerror_r: returns the text, which may or may not be in `buffer`.
  return ::strerror_r(error, buffer, sizeof buffer);
}

Status ErrnoFailure(std::string_view what, int error) {
  std::string text(what);
  text += ": ";
  text += ErrnoText(error);
  return Failure(std::move(text));
}

}  // namespace agent::common
