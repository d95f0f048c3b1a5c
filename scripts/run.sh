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
    # AGENT_SINK_ARGS: more options of the receiver, e.g. --counts-only for benchmarks.
    # shellcheck disable=SC2086
    "$build/tools/sink/sink" --port 0 --zk "$zk" --register /orvex3/transfer \
      --register /orvex3/hbs --out "$work/sink.jsonl" ${AGENT_SINK_ARGS:-} >"$work/sink.log" 2>&1 &
    pids+=($!)
    echo "local receiver writes what it receives to $work/sink.jsonl" >&2
  fi
fi

# The local API listens on the host's own address and on 127.0.0.1 at one port, so the own
# address must be another one: the host's first address (read locally, nothing is dialled), or
# 127.0.0.2 on a host without one. Without it the agent would take the address it reaches
# the local ZooKeeper from, 127.0.0.1, and the two listeners would collide.
own_ip=$(hostname -I 2>/dev/null | awk '{print $1}')
case "$own_ip" in *.*.*.*) ;; *) own_ip=127.0.0.2 ;; esac
http_port=${AGENT_HTTP_PORT:-1988}
python3 - "$root/packaging/cfg.example.json" "$work/cfg.json" "$zk" "$own_ip" "$http_port" <<'PY'
import json, sys
src, dst, zk, ip, port = sys.argv[1:]
cfg = json.load(open(src))
cfg["zk"] = zk
cfg["ip"] = ip
cfg["http"] = {"enabled": True, "listen_port": int(port)}
json.dump(cfg, open(dst, "w"), indent=2, ensure_ascii=False)
PY
cd "$work"
echo "agent configuration: $work/cfg.json (ZooKeeper: ${zk:-none})" >&2
echo "local API: curl http://127.0.0.1:$http_port/api" >&2
"$build/src/main/agent" -c "$work/cfg.json"
