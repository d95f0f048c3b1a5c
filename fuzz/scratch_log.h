// The rotating log of the fuzz targets. Readers log what they skip (bad counters, unknown kernel
// formats), and a logging call before InitLogger would open a log under ./log. So every target
// links scratch_log.cpp, whose LLVMFuzzerInitialize (called once by libFuzzer before the first
// input) points the log at $AGENT_FUZZ_LOG_DIR (default "fuzz-log" in the working directory),
// ERROR level only; scripts/fuzz.sh wipes that directory after each run.
#pragma once

namespace agent::fuzz {

// Waits until the lines logged so far are written. Targets whose readers log call it at the end of
// each input: the log writer frees a line only once it is written, and libFuzzer re-runs every
// input that ends with more allocations than frees under the (slow) leak checker.
void DrainLog();

}  // namespace agent::fuzz
