#!/usr/bin/env bash
# The local run (scripts/run.sh) as a newcomer meets it: with the programs of this build, the
# receiver's first summary line of values arrives within 10 s of the agent's start, the output
# says where configuration, log and spool are, and a stop leaves no process of the run behind.
# Two stops: SIGTERM to the script alone, and SIGINT to the whole process group (Ctrl-C).
#
# Usage: local_run_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
out_dir=$(mktemp -d /tmp/agent-local-run-test-XXXXXX)
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Waits up to $2 seconds for the extended regular expression $3 in file $1.
wait_for() {
  local file=$1 seconds=$2 pattern=$3 i
  for ((i = 0; i < seconds * 10; i++)); do
    grep -Eq "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Runs the script in a session of its own and stops it with signal $1 sent to $2 ("script" or
# "group"); checks what it printed and that no process of its group remains.
run_once() {
  local signal=$1 target=$2 out="$out_dir/run-$1.out" run pgid i
  # Below the kernel's range of ephemeral ports (32768 and up here), which other tests' loopback
  # connections take their local ports from: a listener there could find its port in use.
  local port=$((20000 + RANDOM % 12000))
  # AGENT_RUN_SECONDS is the safety net of a test that fails before it stops the run itself.
  AGENT_RUN_SKIP_BUILD=1 BUILD_DIR="$build" AGENT_HTTP_PORT=$port AGENT_RUN_SECONDS=120 \
    setsid bash "$src/scripts/run.sh" >"$out" 2>&1 </dev/null &
  run=$!
  pgid=$run
  if ! wait_for "$out" 60 '^run: Ctrl-C'; then
    fail "$signal: the run did not start the agent"
  elif ! wait_for "$out" 10 '^receiver .* Update +[0-9]+ values: sys\.host\.'; then
    fail "$signal: no values at the receiver within 10 s of the agent's start"
  fi
  for what in configuration log spool; do
    grep -Eq "^run: $what +/tmp/agent-run-" "$out" || fail "$signal: the run does not say where its $what is"
  done
  if [ "$target" = group ]; then kill -"$signal" -- -"$pgid"; else kill -"$signal" "$run"; fi
  for ((i = 0; i < 300; i++)); do
    kill -0 -- -"$pgid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 -- -"$pgid" 2>/dev/null; then
    fail "$signal to the $target left processes behind:"
    ps -o pid,cmd -g "$pgid" >&2
    kill -KILL -- -"$pgid" 2>/dev/null
  fi
  wait "$run" 2>/dev/null
  grep -q '^run: stopped' "$out" || fail "$signal: the run did not report its stop"
  grep -q 'stopping agent ok' "$out" || fail "$signal: the agent did not stop through its stop path"
  if [ "$failures" -gt 0 ]; then cat "$out" >&2; fi
  local dir
  dir=$(sed -n 's/^run: directory *//p' "$out")
  case "$dir" in /tmp/agent-run-*) rm -rf "$dir" ;; esac
}

run_once TERM script
run_once INT group
rm -rf "$out_dir"
[ "$failures" -eq 0 ] && echo "local run: values in time, nothing left behind"
exit $((failures > 0))
