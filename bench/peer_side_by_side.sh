#!/usr/bin/env bash
# The agent's own cost beside collectd's, measured in one run on this host: both collect the same
# families every second (CPU, memory, load, disk capacity, disk I/O, interfaces, processes, swap,
# TCP connections, open files), the agent delivering through a local ZooKeeper to the local
# receiver (tools/sink, counting only, package.size 500), collectd writing CSV files. For each:
# CPU per one-second cycle (its own threads, the children it started and reaped, and the total
# the host paid), the processes it started per minute (every new process of its tree, seen
# through the kernel's process events; the agent's by program name below the table), resident
# and private memory at the end, values per cycle, and the agent/collectd ratios.
#
# FAMILIES=core: only the families both peers collect in the same way (CPU, memory, load, disk
# I/O, interfaces). The agent's other groups are put at a one-day interval (their random first
# run then falls outside the window) and collectd loads only those five plugins.
#
# Fair settings: collectd looks up no host name, and its df and disk plugins select what the
# agent's example configuration selects (the same file system types and device patterns).
#
# Usage: [FAMILIES=all|core] bench/peer_side_by_side.sh SECONDS (the measured window; 10 s of
# warm-up come first).
# Needs collectd-core (scripts/setup.sh bench) and the agent and sink built in BUILD_DIR (build).
# Everything it starts is stopped by PID at exit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
# shellcheck source=start_peers.sh
source "$root/bench/start_peers.sh"
seconds=${1:?usage: [FAMILIES=all|core] $0 SECONDS}
families=${FAMILIES:-all}
case "$families" in all|core) ;; *) echo "FAMILIES is all or core, not $families" >&2; exit 2 ;; esac
warmup=10
port=${AGENT_HTTP_PORT:-19882}
bash "$root/scripts/setup.sh" bench
work=$(mktemp -d /tmp/agent-peer-bench-XXXXXX)

run=""
collectd=""
cleanup() {
  if [ -n "$collectd" ]; then kill -TERM "$collectd" 2>/dev/null || true; wait "$collectd" 2>/dev/null || true; fi
  if [ -n "$run" ]; then kill -INT -- -"$run" 2>/dev/null || true; wait "$run" 2>/dev/null || true; fi
}
trap cleanup EXIT

# The agent: every group once a second, 500 values a package.
others=1
[ "$families" = core ] && others=86400
cfg='{"interval": {"cpu": 1, "net": 1, "mem": 1, "load": 1, "diskio": 1, "agent": '$others'},
      "transfer": {"interval": '$others'}, "package": {"size": 500, "frequency": 1}}'
start_agent "$cfg" "$port" "$work" "$build" "$root"

# collectd with the same families at Interval 1.
mkdir -p "$work/collectd/csv"
cat >"$work/collectd.conf" <<EOF
Hostname "bench"
FQDNLookup false
Interval 1
BaseDir "$work/collectd"
PIDFile "$work/collectd/collectd.pid"
PluginDir "/usr/lib/collectd"
TypesDB "/usr/share/collectd/types.db"
LoadPlugin cpu
LoadPlugin memory
LoadPlugin load
LoadPlugin disk
LoadPlugin interface
LoadPlugin csv
$( [ "$families" = all ] && printf 'LoadPlugin %s\n' df processes swap tcpconns fhcount )
<Plugin df>
  FSType "/^(ext[234]|xfs|btrfs)$/"
  Device "/^\\/dev\\//"
  IgnoreSelected false
  ReportInodes true
  ValuesAbsolute true
  ValuesPercentage true
</Plugin>
<Plugin disk>
  Disk "/^(sd[a-z]+|vd[a-z]+|xvd[a-z]+|nvme[0-9]+n[0-9]+)$/"
  IgnoreSelected false
</Plugin>
<Plugin interface>
  Interface "/^(eth|en|bond)/"
  IgnoreSelected false
</Plugin>
<Plugin tcpconns>
  ListeningPorts true
</Plugin>
EOF
start_collectd "$work"

sleep "$warmup"
PYTHONPATH="$root/bench" python3 - "$agent" "$collectd" "$seconds" "$run_dir/sink.jsonl" "$work/collectd/csv" "$families" <<'PY'
import sys, time
from peers import Started, agent_values, collectd_values, cpu, memory

agent, collectd, seconds, sink, csv_dir, families = (
    sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6])

started = Started({"agent": agent, "collectd": collectd})

begin = {name: cpu(pid) for name, pid in (("agent", agent), ("collectd", collectd))}
start = int(time.time())
started.counting = True
time.sleep(seconds)
started.counting = False
end = int(time.time())
rows = {}
for name, pid in (("agent", agent), ("collectd", collectd)):
    own, children = cpu(pid)
    rss, private = memory(pid)
    rows[name] = {
        "own": (own - begin[name][0]) * 1000 / seconds,
        "children": (children - begin[name][1]) * 1000 / seconds,
        "total": (own - begin[name][0] + children - begin[name][1]) * 1000 / seconds,
        "started": started.started[name] * 60 / seconds,
        "rss": rss,
        "private": private,
    }
rows["agent"]["values"] = agent_values(sink, start, end) / seconds
rows["collectd"]["values"] = collectd_values(csv_dir, start, end) / seconds

print(f"{seconds} s measured, one cycle a second, families: {families}")
columns = [("own", "own CPU ms/cycle", 18, 2), ("children", "children ms/cycle", 19, 2),
           ("total", "host CPU ms/cycle", 19, 2), ("started", "processes/min", 15, 0),
           ("rss", "RSS MB", 9, 1), ("private", "private MB", 12, 1), ("values", "values/cycle", 14, 0)]
print(f"{'':10}" + "".join(f"{title:>{width}}" for _, title, width, _ in columns))
for name in ("agent", "collectd"):
    r = rows[name]
    print(f"{name:10}" + "".join(f"{r[key]:{width}.{digits}f}" for key, _, width, digits in columns))
ratio = lambda key: rows["agent"][key] / rows["collectd"][key] if rows["collectd"][key] else float("nan")
print(f"{'ratio':10}" + "".join(f"{ratio(key):{width}.2f}" for key, _, width, _ in columns))
programs = sorted(((n, comm) for (peer, comm), n in started.programs.items() if peer == "agent"),
                  reverse=True)
print("agent's programs per minute: " +
      (", ".join(f"{comm} {n * 60 / seconds:.0f}" for n, comm in programs) or "none"))
PY
