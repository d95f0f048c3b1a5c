#!/usr/bin/env bash
# Builds the agent and runs it on this host with an example configuration in a temporary run
# directory (configuration, log and spool inside it), and shows in the terminal what the local
# receiver gets.
#
# When no ZooKeeper is named (AGENT_ZK unset), a local ZooKeeper server and the local receiver
# (tools/sink) are started on 127.0.0.1 first; the receiver registers itself as the transfer and
# heartbeat clusters before the agent starts, so the agent's first name-service load finds it. The
# run's configuration uses short intervals (a few seconds) so that the first values arrive within
# seconds; a line per request the receiver answers is printed (scripts/sink_watch.py).
#
# Ctrl-C (SIGINT) or SIGTERM stops everything this script started, by PID, and waits for it.
#
# Environment:
#   AGENT_ZK             an existing ZooKeeper (host:port,...): no local ZooKeeper or receiver
#   AGENT_HTTP_PORT      port of the local API (default 1988)
#   AGENT_SINK_ARGS      more options of the receiver, e.g. --counts-only for benchmarks
#   AGENT_RUN_SECONDS    stop after this many seconds (default: run until stopped)
#   AGENT_RUN_SKIP_BUILD set to 1 to use the programs already built in BUILD_DIR as they are
#   AGENT_RUN_WATCH      set to 0 to print no line per request (benchmarks send thousands a second)
#   AGENT_RUN_CFG        a JSON object merged into the run's configuration last (objects key by
#                        key, anything else replaced), e.g. '{"interval": {"cpu": 1}}'
#   BUILD_DIR            build directory (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
if [ "${AGENT_RUN_SKIP_BUILD:-}" != 1 ]; then
  bash "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
  ninja -C "$build" agent $( [ -f "$root/tools/sink/CMakeLists.txt" ] && echo sink )
fi

work=$(mktemp -d /tmp/agent-run-XXXXXX)
# Processes started by this script, in start order; the local ZooKeeper is stopped by zk.sh.
pids=()
zk_started=0

# Sends SIGTERM to one PID and waits up to 10 s for it to end, then sends SIGKILL.
stop_pid() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  local i
  # A second Ctrl-C must not cut the clean-up short: it is bounded (10 s a process at most).
  trap '' INT TERM
  trap - EXIT
  # Newest first: the agent stops (and spools what it still holds) before its receiver goes.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_pid "${pids[i]}"; done
  if [ "$zk_started" = 1 ]; then bash "$root/scripts/zk.sh" stop "$work/zk" || true; fi
  echo "run: stopped; run directory kept: $work" >&2
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

zk=${AGENT_ZK:-}
sink_out=""
if [ -z "$zk" ] && [ -x "$root/scripts/zk.sh" ]; then
  zk_started=1
  port=$(bash "$root/scripts/zk.sh" start "$work/zk")
  zk="127.0.0.1:$port"
  if [ -x "$build/tools/sink/sink" ]; then
    sink_out=$work/sink.jsonl
    # shellcheck disable=SC2086
    "$build/tools/sink/sink" --port 0 --zk "$zk" --register /orvex3/transfer \
      --register /orvex3/hbs --out "$sink_out" ${AGENT_SINK_ARGS:-} >"$work/sink.log" 2>&1 &
    pids+=($!)
    # The receiver prints its "listening" line once its instance nodes exist in ZooKeeper.
    for _ in $(seq 1 300); do
      grep -q '"event":"listening"' "$work/sink.log" 2>/dev/null && break
      kill -0 "${pids[-1]}" 2>/dev/null || break
      sleep 0.1
    done
    if ! grep -q '"event":"listening"' "$work/sink.log" 2>/dev/null; then
      echo "run: the local receiver did not start; see $work/sink.log" >&2
      exit 1
    fi
  fi
fi

# The local API listens on the host's own address and on 127.0.0.1 at one port, so the own
# address must be another one: the host's first address (read locally, nothing is dialled), or
# 127.0.0.2 on a host without one. Without it the agent would take the address it reaches
# the local ZooKeeper from, 127.0.0.1, and the two listeners would collide.
own_ip=$(hostname -I 2>/dev/null | awk '{print $1}')
case "$own_ip" in *.*.*.*) ;; *) own_ip=127.0.0.2 ;; esac
http_port=${AGENT_HTTP_PORT:-1988}
# The run's own configuration: the example with short intervals, so that values arrive within
# seconds of the start (the example itself keeps the production intervals), and absolute log and
# spool directories inside the run directory.
python3 - "$root/packaging/cfg.example.json" "$work" "$zk" "$own_ip" "$http_port" \
  "${AGENT_RUN_CFG:-{\}}" <<'PY'
import json, sys
src, work, zk, ip, port, extra = sys.argv[1:]
cfg = json.load(open(src))
cfg["zk"] = zk
cfg["ip"] = ip
cfg["http"] = {"enabled": True, "listen_port": int(port)}
cfg["interval"] = {"cpu": 2, "net": 2, "mem": 2, "load": 2, "diskio": 5, "agent": 10}
cfg["transfer"]["interval"] = 10
cfg["heartbeat"]["alive_interval"] = 10
cfg["package"]["frequency"] = 1
cfg["log"]["logdir"] = work + "/log"
cfg["resend"]["datadir"] = work + "/data/spool"
cfg["resend"]["datadirgray"] = work + "/data/spool_gray"
def merge(into, over):
    for key, value in over.items():
        if isinstance(value, dict) and isinstance(into.get(key), dict):
            merge(into[key], value)
        else:
            into[key] = value
merge(cfg, json.loads(extra))
json.dump(cfg, open(work + "/cfg.json", "w"), indent=2, ensure_ascii=False)
PY

cat >&2 <<EOF
run: directory     $work
run: configuration $work/cfg.json
run: log           $work/log/ (the rotating log and fatal.log)
run: spool         $work/data/spool/ (batches the receiver did not take)
run: ZooKeeper     ${zk:-none}
run: local API     curl http://127.0.0.1:$http_port/api
EOF
if [ -n "$sink_out" ]; then
  echo "run: receiver    $sink_out (one JSON line per request; a line each below)" >&2
fi
echo "run: Ctrl-C stops everything this script started" >&2

cd "$work"
if [ -n "$sink_out" ] && [ "${AGENT_RUN_WATCH:-1}" != 0 ]; then
  python3 "$root/scripts/sink_watch.py" "$sink_out" &
  pids+=($!)
fi
"$build/src/main/agent" -c "$work/cfg.json" &
agent=$!
pids+=("$agent")
status=0
if [ -n "${AGENT_RUN_SECONDS:-}" ]; then
  sleep "$AGENT_RUN_SECONDS" &
  pids+=($!)
  finished=""
  wait -n -p finished "$agent" "${pids[-1]}" || status=$?
  if [ "$finished" != "$agent" ]; then status=0; fi
  exit "$status"
fi
wait "$agent" || status=$?
exit "$status"
