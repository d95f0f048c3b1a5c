// The one process-wide pseudo-random source, seeded from the clock. Thread-safe.
#pragma once

#include <cstdint>

namespace agent::common {

// Uniform integer in [0, n); 0 when n <= 0.
int64_t RandIntn(int64_t n);

// Uniform double in [0, 1).
double RandFloat();

// Reseeds the source (tests that want a repeatable sequence).
void SeedRandom(uint64_t seed);

}  // namespace agent::common
