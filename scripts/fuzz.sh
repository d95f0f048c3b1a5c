#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang-16 (AddressSanitizer and
# UndefinedBehaviorSanitizer) in a build directory of their own and runs each one for SECONDS.
#
# Usage: scripts/fuzz.sh SECONDS [TARGET...]     (all targets when none is named)
#
# Corpus: fuzz/seeds/<target>/ holds the committed seeds; fuzz/corpus/<target>/ is the working
# corpus (not committed), which each run grows and which starts from the seeds plus the real
# inputs the tests already use (the /proc fixtures, the example configuration, the spool golden
# lines). A crashing input is kept in fuzz/crashes/<target>/. Prints the executions of each target
# at the end; exits 1 when any target found a crash (or leak, time-out, out-of-memory), 2 on a
# usage error.
set -euo pipefail

usage() { echo "usage: $0 SECONDS [TARGET...]" >&2; exit 2; }
[ $# -ge 1 ] || usage
[[ "$1" =~ ^[1-9][0-9]*$ ]] || usage
duration=$1
shift

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${FUZZ_BUILD_DIR:-build-fuzz}"

# Longest input per target: a /proc file of a large host, a configuration file, one spool line,
# a push body, a page of tool output, a request with a large header field.
declare -A MAX_LEN=(
  [config_fuzz]=8192 [spool_record_fuzz]=1024
  [proc_stat_fuzz]=16384 [meminfo_fuzz]=4096 [diskstats_fuzz]=16384
  [netdev_fuzz]=8192 [mounts_fuzz]=8192 [push_body_fuzz]=8192 [self_proc_fuzz]=4096
  [tool_output_fuzz]=8192
  [klog_line_fuzz]=1024
  [http_request_fuzz]=131072
)
# Real inputs the tests already hold, per target (globs under the repository).
declare -A FIXTURES=(
  [config_fuzz]="packaging/cfg.example.json"
  [spool_record_fuzz]=""
  [proc_stat_fuzz]="tests/fixtures/*/*/proc/stat"
  [meminfo_fuzz]="tests/fixtures/*/*/proc/meminfo"
  [diskstats_fuzz]="tests/fixtures/*/*/proc/diskstats"
  [netdev_fuzz]="tests/fixtures/*/*/proc/net/dev"
  [mounts_fuzz]="tests/fixtures/*/*/proc/mounts"
  [push_body_fuzz]=""
  [self_proc_fuzz]=""
  [tool_output_fuzz]="tests/fixtures/top/*.txt"
  [klog_line_fuzz]=""
  [http_request_fuzz]=""
)
ALL_TARGETS=(config_fuzz spool_record_fuzz proc_stat_fuzz meminfo_fuzz diskstats_fuzz netdev_fuzz
             mounts_fuzz push_body_fuzz self_proc_fuzz tool_output_fuzz klog_line_fuzz
             http_request_fuzz)

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${ALL_TARGETS[@]}")
for t in "${targets[@]}"; do
  [ -n "${MAX_LEN[$t]:-}" ] || { echo "fuzz: unknown target $t (known: ${ALL_TARGETS[*]})" >&2; exit 2; }
done

bash scripts/setup.sh fuzz
CC=clang-16 CXX=clang++-16 cmake -S . -B "$build" -G Ninja -DAGENT_FUZZ=ON -DAGENT_BENCH=OFF >/dev/null
ninja -C "$build" -j"${FUZZ_BUILD_JOBS:-2}" "${targets[@]}"

# Copies the fixtures of target $1 into its working corpus (once; names keep the fixture path).
import_fixtures() {
  local t=$1 corpus=fuzz/corpus/$1 f
  for f in ${FIXTURES[$t]}; do
    if [ -f "$f" ]; then cp -n "$f" "$corpus/fixture-${f//\//_}"; fi
  done
  if [ "$t" = spool_record_fuzz ]; then
    local n=0 line
    while IFS= read -r line; do
      n=$((n + 1))
      if [ ! -e "$corpus/golden-$n" ]; then printf '%s' "$line" >"$corpus/golden-$n"; fi
    done <tests/fixtures/spool/records.golden
  fi
}

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Reports name functions and lines only through a symbolizer (llvm-16 does not ship one with clang).
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH="$(readlink -f "$(command -v llvm-symbolizer)")"
fi

summary=()
failed=0
for t in "${targets[@]}"; do
  mkdir -p "fuzz/corpus/$t" "fuzz/crashes/$t" "fuzz/seeds/$t" "$build/fuzz-runs"
  import_fixtures "$t"
  log="$build/fuzz-runs/$t.log"
  scratch="$build/fuzz-runs/$t-agent-log"
  rm -rf "$scratch"
  echo "fuzz: $t for ${duration}s (log: $log)"
  status=0
  AGENT_FUZZ_LOG_DIR="$scratch" "$build/fuzz/$t" \
    -max_total_time="$duration" -max_len="${MAX_LEN[$t]}" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="fuzz/crashes/$t/" \
    "fuzz/corpus/$t" "fuzz/seeds/$t" >"$log" 2>&1 || status=$?
  rm -rf "$scratch"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$status" -ne 0 ]; then
    failed=1
    tail -n 40 "$log" >&2
    artifacts=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tr '\n' ' ')
    summary+=("$(printf '%-20s %12s  FAILED (exit %d) %s' "$t" "${runs:-?}" "$status" "$artifacts")")
  else
    summary+=("$(printf '%-20s %12s  ok' "$t" "${runs:-?}")")
  fi
done

echo
printf '%-20s %12s  %s\n' target executions result
printf '%s\n' "${summary[@]}"
exit "$failed"
