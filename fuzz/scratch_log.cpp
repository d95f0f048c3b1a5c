/*
 * Sets up the fuzz targets' log once before any input, and waits for its pending lines after each
 * input.
 */
#include "scratch_log.h"

#include <cstdlib>

#include "log/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = std::getenv("AGENT_FUZZ_LOG_DIR");
  // An unset or empty AGENT_FUZZ_LOG_DIR falls back to fuzz-log in the working directory.
  agent::log::InitLogger(dir && *dir ? dir : "fuzz-log", "fuzz_", ".log", 1, "ERROR");
  return 0;
}

namespace agent::fuzz {

void DrainLog() { log::Flush(); }

}  // namespace agent::fuzz
