#!/usr/bin/env bash
# Builds the agent and runs it in the foreground on this host with an example configuration in a
# temporary directory (log and spool directories inside it). When the configuration names no
# ZooKeeper (AGENT_ZK unset), a local ZooKeeper server and the local receiver (tools/sink) are
# started on 127.0.0.1 and registered as the transfer and heartbeat clusters; they are stopped,
# by their PIDs, when the agent ends (Ctrl-C).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja >/dev/null
ninja -C "$build" agent $( [ -f "$root/tools/sink/CMakeLists.txt" ] && echo sink )

work=$(mktemp -d /tmp/agent-run-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -f "$work/zk/zk.pid" ]; then bash "$root/scripts/zk.sh" stop "$work/zk" || true; fi
  echo "run directory kept: $work" >&2
}
trap cleanup EXIT

zk=${AGENT_ZK:-}
if [ -z "$zk" ] && [ -x "$root/scripts/zk.sh" ]; then
  port=$(bash "$root/scripts/zk.sh" start "$work/zk")
  zk="127.0.0.1:$port"
  if [ -x "$build/tools/sink/sink" ]; then
    "$build/tools/sink/sink" --port 0 --zk "$zk" --register /orvex3/transfer \
      --register /orvex3/hbs --out "$work/sink.jsonl" >"$work/sink.log" 2>&1 &
    pids+=($!)
    echo "local receiver writes what it receives to $work/sink.jsonl" >&2
  fi
fi

sed -e "s|\"zk\": *\"[^\"]*\"|\"zk\": \"$zk\"|" "$root/packaging/cfg.example.json" >"$work/cfg.json"
cd "$work"
echo "agent configuration: $work/cfg.json (ZooKeeper: ${zk:-none})" >&2
"$build/src/main/agent" -c "$work/cfg.json"
