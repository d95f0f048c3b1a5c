// Runs a piece of a test in a fixed time zone: the process's TZ is set (and tzset called) while
// the handle lives, and the former TZ, or its absence, is put back when it goes.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace agent::testlib {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* former = getenv("TZ")) former_ = former;
    Set(tz);
  }
  ~ScopedTimeZone() {
    if (former_) {
      setenv("TZ", former_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  // Switches to another zone; the one put back stays the first handle's former one.
  static void Set(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::optional<std::string> former_;
};

}  // namespace agent::testlib
