#include "cache/counters.h"

namespace agent::cache {

std::atomic<int64_t>& UnmarshalFailedNum() {
  static std::atomic<int64_t> count{0};
  return count;
}

}  // namespace agent::cache
