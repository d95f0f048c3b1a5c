/*
 * One process-wide mt19937_64, seeded from the wall clock on first use, serves every function
 * here; its mutex lets any thread draw from it, and SeedRandom reseeds it.
 */
#include "common/random.h"

#include <chrono>
#include <mutex>
#include <random>

namespace agent::common {
namespace {

struct Source {
  std::mutex mu;  // guards engine
  std::mt19937_64 engine{static_cast<uint64_t>(
      std::chrono::system_clock::now().time_since_epoch().count())};
};

Source& source() {
  static Source s;
  return s;
}

}  // namespace

int64_t RandIntn(int64_t n) {
  // No range to draw from: 0 is returned and the engine is left untouched.
  if (n <= 0) return 0;
  Source& s = source();
  std::lock_guard lock(s.mu);
  return std::uniform_int_distribution<int64_t>(0, n - 1)(s.engine);
}

double RandFloat() {
  Source& s = source();
  std::lock_guard lock(s.mu);
  return std::uniform_real_distribution<double>(0.0, 1.0)(s.engine);
}

void SeedRandom(uint64_t seed) {
  Source& s = source();
  std::lock_guard lock(s.mu);
  s.engine.seed(seed);
}

}  // namespace agent::common
