#!/usr/bin/env bash
# The systemd unit passes `systemd-analyze verify` without a single complaint (an unknown key or
# value is only a warning there, so any output fails the test too). The executable is pointed at
# the agent of this build, since the installed path need not exist. Skips (77) without
# systemd-analyze; no running systemd is needed.
#
# Usage: unit_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
command -v systemd-analyze >/dev/null || { echo "SKIP: systemd-analyze is missing"; exit 77; }
work=$(mktemp -d /tmp/agent-unit-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
sed "s|/opt/agent/bin/agent|$build/src/main/agent|" "$src/packaging/agent.service" >"$work/agent.service"
out=$(systemd-analyze verify --man=no "$work/agent.service" 2>&1)
status=$?
if [ "$status" -ne 0 ] || [ -n "$out" ]; then
  echo "FAIL: systemd-analyze verify (status $status):" >&2
  echo "$out" >&2
  exit 1
fi
# The stop the agent handles, and a time-out above its own stop bounds (1.5 s + 2 s + 2 s).
grep -qx 'KillSignal=SIGTERM' "$src/packaging/agent.service" || { echo "FAIL: KillSignal" >&2; exit 1; }
grep -qx 'Restart=on-failure' "$src/packaging/agent.service" || { echo "FAIL: Restart" >&2; exit 1; }
timeout=$(sed -n 's/^TimeoutStopSec=\([0-9]*\)$/\1/p' "$src/packaging/agent.service")
[ "${timeout:-0}" -gt 6 ] || { echo "FAIL: TimeoutStopSec=${timeout:-unset} is not above 6 s" >&2; exit 1; }
echo "unit: verified"
