#!/usr/bin/env bash
# The Debian package: built with CPack from this build, checked with dpkg-deb (file list,
# conffile, dependencies, version), installed with dpkg -i (which prints the steps left), run (-v
# and -test with the installed configuration; then, with a local ZooKeeper and the local
# receiver, the installed agent itself, with the README's push through `agent -u`), removed with
# dpkg -r, installed again over an edited configuration (dpkg keeps the edit) and purged. Leaves
# the machine as it found it: the package is purged at the end,
# also after a failure.
#
# Skips (status 77) without dpkg-deb or root, and on a machine where the package or its
# directories already exist.
#
# Usage: package_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1
src=$2
skip() { echo "SKIP: $*"; exit 77; }
command -v dpkg-deb >/dev/null || skip "dpkg-deb is missing"
command -v cpack >/dev/null || skip "cpack is missing"
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"

# One run at a time on this machine (several build trees may run it).
exec 9>/tmp/agent-package-test.lock
flock -w 600 9 || skip "another package test holds /tmp/agent-package-test.lock"
installed() { dpkg-query -W -f='${Status}' agent 2>/dev/null; }
# True when dpkg knows the package in any state but "not-installed".
known() { case "$(installed)" in "" | *not-installed) return 1 ;; esac; }
if known; then
  skip "a package named agent is already on this machine"
fi
for path in /opt/agent /var/lib/agent /var/log/agent; do
  [ ! -e "$path" ] || skip "$path exists already; this test would change it"
done

work=$(mktemp -d /tmp/agent-package-test-XXXXXX)
# Processes this test started (the installed agent, the receiver), stopped by PID.
pids=()
stop_pid() {
  kill -TERM "$1" 2>/dev/null || return 0
  for _ in $(seq 1 100); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$1" 2>/dev/null; then kill -KILL "$1" 2>/dev/null; fi
  wait "$1" 2>/dev/null
}
zk_started=0
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_pid "${pids[i]}"; done
  if [ "$zk_started" = 1 ]; then bash "$src/scripts/zk.sh" stop "$work/zk" >/dev/null 2>&1; fi
  if known; then
    dpkg --purge agent >/dev/null 2>&1 || echo "cleanup: dpkg --purge agent failed" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 143" TERM INT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# check DESCRIPTION COMMAND...: a failing command is a failure of the test.
check() {
  local what=$1
  shift
  "$@" || fail "$what"
}

# The push example of the README, as an operator copies it.
readme_push=$(grep -o "curl -d '\[[^']*'" "$src/README.md" | head -n 1 | sed "s/^curl -d '//; s/'$//")
[ -n "$readme_push" ] || { echo "FAIL: no push example in README.md" >&2; exit 1; }
[ -x "$build/tools/sink/sink" ] || { echo "FAIL: build the receiver first: $build/tools/sink/sink" >&2; exit 1; }
version=$("$build/src/main/agent" -v)
cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; echo "FAIL: cpack" >&2; exit 1; }
deb=$work/agent_${version}_amd64.deb
[ -f "$deb" ] || { ls "$work" >&2; echo "FAIL: no $deb" >&2; exit 1; }

# Contents: exactly these files.
dpkg-deb -c "$deb" >"$work/listing"
awk '$1 !~ /^d/ {print $6}' "$work/listing" | sort >"$work/files"
sort >"$work/want" <<'LIST'
./lib/systemd/system/agent.service
./opt/agent/bin/agent
./opt/agent/etc/cfg.json
./usr/share/doc/agent/cfg.example.json
./usr/share/doc/agent/configuration.md
./usr/share/doc/agent/metrics.md
./usr/share/doc/agent/operations.md
./usr/share/man/man1/agent.1.gz
LIST
check "file list differs: $(diff "$work/want" "$work/files" | tr '\n' ' ')" \
  cmp -s "$work/want" "$work/files"
grep -q '^-rw------- root/root .* ./opt/agent/etc/cfg.json$' "$work/listing" ||
  fail "cfg.json is not root's alone (0600)"

# Control data: name, version, architecture, dependencies, conffile, maintainer scripts.
field() { dpkg-deb -f "$deb" "$1"; }
check "Package is $(field Package)" test "$(field Package)" = agent
check "Version $(field Version) is not the agent's $version" test "$(field Version)" = "$version"
check "Architecture is $(field Architecture)" test "$(field Architecture)" = amd64
depends=$(field Depends)
for dep in "procps" "libc6 (" "libgrpc++"; do
  case ", $depends" in *", $dep"*) ;; *) fail "Depends lacks '$dep': $depends" ;; esac
done
dpkg-deb -e "$deb" "$work/control"
check "conffiles: $(cat "$work/control/conffiles" 2>&1)" \
  test "$(cat "$work/control/conffiles")" = /opt/agent/etc/cfg.json
for script in postinst prerm postrm; do
  check "$script is not executable" test -x "$work/control/$script"
done

# Install and run the installed agent with its installed configuration (the default path).
export DEBIAN_FRONTEND=noninteractive
if ! dpkg -i "$deb" </dev/null >"$work/dpkg.log" 2>&1; then
  cat "$work/dpkg.log" >&2
  echo "FAIL: dpkg -i" >&2
  exit 1
fi
check "-v of the installed agent" test "$(/opt/agent/bin/agent -v)" = "$version"
for dir in /var/log/agent /var/lib/agent/spool /var/lib/agent/spool_gray; do
  check "postinst did not create $dir" test -d "$dir"
done
(cd / && timeout 120 /opt/agent/bin/agent -test >"$work/test.out" 2>"$work/test.err")
status=$?
check "-test exited $status: $(tail -3 "$work/test.err")" test "$status" -eq 0
check "-test printed no values" grep -q '^{"Metric":"sys\.host\.' "$work/test.out"
check "-test did not write its log in /var/log/agent" compgen -G '/var/log/agent/kelvane_*.log'
check "the first install did not print the steps left: $(cat "$work/dpkg.log")" \
  grep -q 'systemctl enable --now agent' "$work/dpkg.log"

# A port free on this machine for the local API, and an own address other than 127.0.0.1 (the
# agent would take the address it reaches the local ZooKeeper from, where the loopback listener
# is), as an operator would set them.
http_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed -i -e 's/"ip": ""/"ip": "127.0.0.2"/' \
  -e "s/\"listen_port\": 1988/\"listen_port\": $http_port/" /opt/agent/etc/cfg.json
check "the port edit did not take" grep -q "\"listen_port\": $http_port" /opt/agent/etc/cfg.json

# The push of the command line with no agent running names the settings it needs.
push=$(cd / && /opt/agent/bin/agent -u -d "$readme_push")
status=$?
check "-u without a running agent exited $status" test "$status" -eq 1
case "$push" in
  *http.enabled*http.listen_port*) ;;
  *) fail "-u without a running agent does not name http.enabled and http.listen_port: $push" ;;
esac

# The installed agent with its installed configuration, pointed at a local ZooKeeper where the
# local receiver stands for the transfer and heartbeat clusters, answers the README's push.
if ! zk_port=$(bash "$src/scripts/zk.sh" start "$work/zk"); then
  fail "the local ZooKeeper did not start"
else
  zk_started=1
  "$build/tools/sink/sink" --port 0 --zk "127.0.0.1:$zk_port" --register /orvex3/transfer \
    --register /orvex3/hbs --out "$work/sink.jsonl" >"$work/sink.log" 2>&1 &
  pids+=($!)
  wait_for() {  # wait_for SECONDS COMMAND...: true once COMMAND succeeds
    local tenths=$(($1 * 10))
    shift
    for _ in $(seq 1 "$tenths"); do
      "$@" && return 0
      sleep 0.1
    done
    return 1
  }
  wait_for 30 grep -q '"event":"listening"' "$work/sink.log" || fail "the receiver did not start"
  sed -i "s/\"zk\": \"127.0.0.1:2181\"/\"zk\": \"127.0.0.1:$zk_port\"/" /opt/agent/etc/cfg.json
  check "the zk edit did not take" grep -q "\"zk\": \"127.0.0.1:$zk_port\"" /opt/agent/etc/cfg.json
  (cd /var/lib/agent && exec /opt/agent/bin/agent >"$work/agent.out" 2>"$work/agent.err") &
  pids+=($!)
  if ! wait_for 60 grep -q 'start agent success' "$work/agent.out"; then
    fail "the installed agent did not start: $(tail -5 "$work/agent.err")"
  else
    push=$(cd / && /opt/agent/bin/agent -u -d "$readme_push")
    status=$?
    check "-u against the installed agent exited $status: $push" test "$status" -eq 0
    check "-u against the installed agent printed: $push" test "$push" = success
    wait_for 10 grep -q '"app.jobs"' "$work/sink.jsonl" ||
      fail "the pushed value did not reach the receiver"
  fi
  check "the configuration loaded with warnings: $(grep WARN "$work/agent.err")" \
    test -z "$(grep '\[WARN\]\[config\]' "$work/agent.err")"
  stop_pid "${pids[-1]}"
  unset 'pids[-1]'
fi

# An operator edits the configuration; removal keeps it; a new install keeps the edit.
sed -i 's/"loglevel": "INFO"/"loglevel": "WARN"/' /opt/agent/etc/cfg.json
check "the edit did not take" grep -q '"loglevel": "WARN"' /opt/agent/etc/cfg.json
dpkg -r agent </dev/null >>"$work/dpkg.log" 2>&1 || fail "dpkg -r"
check "the binary is still there after dpkg -r" test ! -e /opt/agent/bin/agent
check "dpkg -r removed the edited configuration" grep -q '"loglevel": "WARN"' /opt/agent/etc/cfg.json
check "status after dpkg -r: $(installed)" test "$(installed)" = "deinstall ok config-files"
dpkg -i "$deb" </dev/null >>"$work/dpkg.log" 2>&1 || fail "second dpkg -i"
check "the second install replaced the edited configuration" \
  grep -q '"loglevel": "WARN"' /opt/agent/etc/cfg.json
dpkg -i "$deb" </dev/null >>"$work/dpkg.log" 2>&1 || fail "install over the installed package"
check "an upgrade replaced the edited configuration" \
  grep -q '"loglevel": "WARN"' /opt/agent/etc/cfg.json
check "status after reinstall: $(installed)" test "$(installed)" = "install ok installed"

# Purge: the configuration and the default log and spool directories go.
dpkg --purge agent </dev/null >>"$work/dpkg.log" 2>&1 || fail "dpkg --purge"
for path in /opt/agent /var/lib/agent /var/log/agent; do
  check "$path is left after the purge" test ! -e "$path"
done

if [ "$failures" -gt 0 ]; then
  cat "$work/dpkg.log" >&2
  exit 1
fi
echo "package: contents, control data, install, run, remove, conffile and purge as expected"
