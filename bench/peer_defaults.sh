#!/usr/bin/env bash
# What the host pays for each peer out of the box, measured in one run on this host: each at the
# cadence it ships with.
#   agent          packaging/cfg.example.json as installed (60 s groups, heartbeat, version report),
#                  delivering through a local ZooKeeper to the local receiver (tools/sink, counting
#                  only); scripts/run.sh's short intervals are put back to the packaged ones;
#   collectd       the plugins Debian's collectd.conf loads, at its default Interval of 10 s, writing
#                  CSV files where Debian's writes RRD files (csv in place of rrdtool, so that its
#                  values can be counted);
#   node_exporter  its default collectors, scraped every 15 s (Prometheus's default scrape interval)
#                  from this script, as a Prometheus server would.
# For each: CPU per minute (its own threads, the children it started and reaped, and the total the
# host paid), the processes it started per minute, resident memory at the end, the values it
# delivered per minute, and the agent's ratios to each peer.
#
# Usage: bench/peer_defaults.sh MINUTES (the measured window; 2 minutes of warm-up come first, so
# that every peer has passed its first interval).
# Needs collectd-core and prometheus-node-exporter (scripts/setup.sh bench) and the agent and sink
# built in BUILD_DIR (build). Everything it starts is stopped by PID at exit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
# shellcheck source=start_peers.sh
source "$root/bench/start_peers.sh"
minutes=${1:?usage: $0 MINUTES}
warmup=${PEER_WARMUP_SECONDS:-120}
port=${AGENT_HTTP_PORT:-19886}
exporter_port=${EXPORTER_PORT:-19100}
bash "$root/scripts/setup.sh" bench
work=$(mktemp -d /tmp/agent-peer-defaults-XXXXXX)

run=""
collectd=""
exporter=""
cleanup() {
  for pid in $collectd $exporter; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  if [ -n "$run" ]; then kill -INT -- -"$run" 2>/dev/null || true; wait "$run" 2>/dev/null || true; fi
}
trap cleanup EXIT

# The agent with the packaged intervals (run.sh shortens them for a first look).
cfg=$(python3 - "$root/packaging/cfg.example.json" <<'PY'
import json, sys
packaged = json.load(open(sys.argv[1]))
print(json.dumps({
    "interval": packaged["interval"],
    "transfer": {"interval": packaged["transfer"]["interval"]},
    "heartbeat": {"alive_interval": packaged["heartbeat"]["alive_interval"]},
    "package": {"frequency": packaged["package"]["frequency"]},
}))
PY
)
start_agent "$cfg" "$port" "$work" "$build" "$root"

# collectd with Debian's default plugins and interval.
mkdir -p "$work/collectd/csv"
cat >"$work/collectd.conf" <<EOF
Hostname "bench"
FQDNLookup false
Interval 10
BaseDir "$work/collectd"
PIDFile "$work/collectd/collectd.pid"
PluginDir "/usr/lib/collectd"
TypesDB "/usr/share/collectd/types.db"
$(printf 'LoadPlugin %s\n' battery cpu df disk entropy interface irq load memory processes swap users csv)
EOF
start_collectd "$work"

# node_exporter with its default collectors, on loopback only.
/usr/bin/prometheus-node-exporter --web.listen-address="127.0.0.1:$exporter_port" \
  >"$work/node_exporter.log" 2>&1 &
exporter=$!

PYTHONPATH="$root/bench" python3 - "$agent" "$collectd" "$exporter" "$exporter_port" "$minutes" \
  "$warmup" "$run_dir/sink.jsonl" "$work/collectd/csv" <<'PY'
import sys, threading, time, urllib.request
from peers import Started, agent_values, collectd_values, cpu, memory

agent, collectd, exporter, exporter_port, minutes, warmup, sink, csv_dir = sys.argv[1:]
seconds = int(float(minutes) * 60)
peers = {"agent": agent, "collectd": collectd, "node_exporter": exporter}

class Scraper:
    """Scrapes node_exporter every 15 s, as a Prometheus server with the default interval would,
    and counts the samples of the scrapes made while `counting`."""

    def __init__(self):
        self.counting = False
        self.samples = 0
        self.scrapes = 0
        self.failed = 0
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        next_scrape = time.monotonic()
        while True:
            try:
                body = urllib.request.urlopen(
                    f"http://127.0.0.1:{exporter_port}/metrics", timeout=10).read().decode()
                count = sum(1 for line in body.splitlines() if line and not line.startswith("#"))
                if self.counting:
                    self.samples += count
                    self.scrapes += 1
            except OSError:
                self.failed += 1
            next_scrape += 15
            time.sleep(max(0.0, next_scrape - time.monotonic()))

scraper = Scraper()
time.sleep(int(warmup))
started = Started(peers)
begin = {name: cpu(pid) for name, pid in peers.items()}
start = int(time.time())
started.counting = scraper.counting = True
time.sleep(seconds)
started.counting = scraper.counting = False
end = int(time.time())

per_minute = 60 / seconds
rows = {}
for name, pid in peers.items():
    own, children = cpu(pid)
    rss, _ = memory(pid)
    rows[name] = {
        "own": (own - begin[name][0]) * 1000 * per_minute,
        "children": (children - begin[name][1]) * 1000 * per_minute,
        "total": (own - begin[name][0] + children - begin[name][1]) * 1000 * per_minute,
        "started": started.started[name] * per_minute,
        "rss": rss,
    }
rows["agent"]["values"] = agent_values(sink, start, end) * per_minute
rows["collectd"]["values"] = collectd_values(csv_dir, start, end) * per_minute
rows["node_exporter"]["values"] = scraper.samples * per_minute

print(f"{seconds / 60:g} min measured after {int(warmup)} s of warm-up, each peer at its shipped "
      f"cadence ({scraper.scrapes} node_exporter scrapes, {scraper.failed} failed)")
columns = [("own", "own CPU ms/min", 16, 1), ("children", "programs ms/min", 17, 1),
           ("total", "host CPU ms/min", 17, 1), ("started", "processes/min", 15, 1),
           ("rss", "RSS MB", 9, 1), ("values", "values/min", 12, 0)]
print(f"{'':15}" + "".join(f"{title:>{width}}" for _, title, width, _ in columns))
for name in peers:
    r = rows[name]
    print(f"{name:15}" + "".join(f"{r[key]:{width}.{digits}f}" for key, _, width, digits in columns))
for peer in ("collectd", "node_exporter"):
    ratio = lambda key: rows["agent"][key] / rows[peer][key] if rows[peer][key] else float("nan")
    print(f"{'agent/' + peer:15}" + "".join(f"{ratio(key):{width}.2f}" for key, _, width, _ in columns))
programs = sorted(((n, comm) for (peer, comm), n in started.programs.items() if peer == "agent"),
                  reverse=True)
print("agent's programs per minute: " +
      (", ".join(f"{comm} {n * per_minute:.1f}" for n, comm in programs) or "none"))
PY
