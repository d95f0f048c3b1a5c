#!/usr/bin/env bash
# A soak run of the agent on this host, against a local ZooKeeper and the local receiver
# (tools/sink):
#  - every collection group at 1 or 2 s, the packaged delivery settings (spill, spool bounds) with
#    package.size 10 and one-second flushes, log level DEBUG (the collection passes' lines count
#    what the agent produced; the log takes about 250 MB an hour);
#  - the push API under a steady load of about SOAK_RPS requests a second (bench/soak_push.py);
#  - the receiver up for 2 minutes, down for 2 minutes, and so on;
#  - ZooKeeper stopped and started again every 10 minutes;
#  - the agent killed with SIGKILL and started again every 15 minutes.
# Every 10 s the agent's RSS, private memory, open descriptors and threads go into samples.csv;
# at the end they are drawn into samples.png (gnuplot), the agent is stopped (SIGTERM) and the
# values it produced are counted against those the receiver got plus those left in the spool
# (bench/soak_report.py): lost, duplicated, lost per SIGKILL.
#
# Usage: bench/soak.sh MINUTES
# Environment: BUILD_DIR (default build), SOAK_DIR (work directory, default a new one in /tmp),
#   SOAK_RPS (default 200), AGENT_RUN_SKIP_BUILD=1 to use the programs already built;
#   SOAK_SINK_SECONDS, SOAK_ZK_SECONDS, SOAK_KILL_SECONDS (defaults 120, 600, 900) change the
#   periods, for a short trial of the script itself.
# Needs gnuplot (scripts/setup.sh bench). Everything it starts is stopped by PID at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:?usage: bench/soak.sh MINUTES}
build=${BUILD_DIR:-$root/build}
rps=${SOAK_RPS:-200}
sink_period=${SOAK_SINK_SECONDS:-120}
zk_period=${SOAK_ZK_SECONDS:-600}
kill_period=${SOAK_KILL_SECONDS:-900}
spill=5
package=10
http_port=${AGENT_HTTP_PORT:-19882}
if [ "${AGENT_RUN_SKIP_BUILD:-}" != 1 ]; then
  bash "$root/scripts/setup.sh" bench
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
  ninja -C "$build" agent sink
fi
work=${SOAK_DIR:-$(mktemp -d /tmp/agent-soak-XXXXXX)}
mkdir -p "$work"
echo "soak: $minutes minutes in $work" >&2

agent_pid="" sink_pid="" push_pid="" sink_port=0 zk_port=""
stop_pid() {  # SIGTERM, up to 10 s, then SIGKILL
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  trap '' INT TERM
  stop_pid "$push_pid"
  stop_pid "$agent_pid"
  stop_pid "$sink_pid"
  bash "$root/scripts/zk.sh" stop "$work/zk" >/dev/null 2>&1 || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The first start picks a free port; later ones take it again.
zk_start() { zk_port=$(bash "$root/scripts/zk.sh" start "$work/zk" ${zk_port:+"$zk_port"}); }
sink_start() {
  "$build/tools/sink/sink" --port "$sink_port" --zk "127.0.0.1:$zk_port" \
    --register /orvex3/transfer --register /orvex3/hbs --out "$work/sink.jsonl" \
    >>"$work/sink.log" 2>&1 &
  sink_pid=$!
  for _ in $(seq 1 200); do
    grep -q '"event":"listening"' "$work/sink.log" 2>/dev/null && break
    sleep 0.1
  done
  if [ "$sink_port" = 0 ]; then
    sink_port=$(grep -o '"port":[0-9]*' "$work/sink.log" | head -1 | cut -d: -f2)
  fi
}
sink_stop() { stop_pid "$sink_pid"; sink_pid=""; }
agent_start() {
  (cd "$work" && exec "$build/src/main/agent" -c "$work/cfg.json" >>"$work/agent.out" 2>&1) &
  agent_pid=$!
}

zk_start
sink_start
# A second loopback address stands for the host's own: nothing here goes off the host.
own_ip=127.0.0.2
python3 - "$root/packaging/cfg.example.json" "$work" "127.0.0.1:$zk_port" "$own_ip" \
  "$http_port" "$spill" "$package" <<'PY'
import json, sys
src, work, zk, ip, port, spill, package = sys.argv[1:]
cfg = json.load(open(src))
cfg.update(zk=zk, ip=ip)
cfg["http"] = {"enabled": True, "listen_port": int(port)}
cfg["interval"] = {"cpu": 1, "net": 1, "mem": 1, "load": 2, "diskio": 2, "agent": 2}
cfg["transfer"]["interval"] = 10
cfg["heartbeat"]["alive_interval"] = 10
cfg["package"].update(size=int(package), frequency=1, queuelen=10000)
# The push route logs every request: about 4 MB a minute, all kept for the count.
cfg["log"].update(logdir=work + "/log", loglevel="DEBUG", logsize=100, logtotalsize=4096)
cfg["resend"].update(datadir=work + "/data/spool", datadirgray=work + "/data/spool_gray",
                     spill_seconds=int(spill))
json.dump(cfg, open(work + "/cfg.json", "w"), indent=2)
PY
agent_start
python3 "$root/bench/soak_push.py" "$http_port" "$rps" >"$work/push.log" 2>&1 &
push_pid=$!

echo "time,elapsed_s,pid,rss_kb,private_kb,fds,threads" >"$work/samples.csv"
: >"$work/kills.txt"
sample() {
  local pid=$agent_pid rss private fds threads
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
  threads=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
  private=$(awk '/^Private_(Clean|Dirty):/ {s += $2} END {print s}' \
    "/proc/$pid/smaps_rollup" 2>/dev/null || true)
  fds=$(find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
  echo "$(date +%s),$1,$pid,$rss,$private,$fds,$threads" >>"$work/samples.csv"
}

start=$(date +%s)
end=$((start + minutes * 60))
last=-1
while [ "$(date +%s)" -lt "$end" ]; do
  t=$(( $(date +%s) - start ))
  if [ "$t" = "$last" ]; then sleep 0.2; continue; fi
  last=$t
  if [ $((t % 10)) = 0 ]; then sample "$t"; fi
  if [ "$t" -gt 0 ] && [ $((t % kill_period)) = 0 ]; then
    kill -KILL "$agent_pid" 2>/dev/null || true
    wait "$agent_pid" 2>/dev/null || true
    date +%s >>"$work/kills.txt"
    echo "soak: $t s: agent killed and started again" >&2
    agent_start
  fi
  if [ "$t" -gt 0 ] && [ $((t % zk_period)) = 0 ]; then
    bash "$root/scripts/zk.sh" stop "$work/zk" >/dev/null
    zk_start
    echo "soak: $t s: ZooKeeper restarted" >&2
  fi
  if [ "$t" -gt 0 ] && [ $((t % sink_period)) = 0 ]; then
    if [ -n "$sink_pid" ]; then sink_stop; echo "soak: $t s: receiver down" >&2
    else sink_start; echo "soak: $t s: receiver up" >&2; fi
  fi
done

# The end: no more load, the agent spools what it holds, then the count.
stop_pid "$push_pid"; push_pid=""
stop_pid "$agent_pid"; agent_pid=""
sink_stop
gnuplot <<EOF || echo "soak: gnuplot failed, no picture" >&2
set terminal png size 1200,900
set output "$work/samples.png"
set datafile separator ","
set key autotitle columnhead
set multiplot layout 3,1 title "agent soak, $minutes minutes"
set xlabel "minutes"
set ylabel "MiB"
plot "$work/samples.csv" using (\$2/60):(\$4/1024) with lines title "RSS", \
     "" using (\$2/60):(\$5/1024) with lines title "private"
set ylabel "descriptors"
plot "$work/samples.csv" using (\$2/60):6 with lines title "open descriptors"
set ylabel "threads"
plot "$work/samples.csv" using (\$2/60):7 with lines title "threads"
unset multiplot
EOF
python3 "$root/bench/soak_report.py" "$work" "$spill" "$package" | tee "$work/report.md"
echo "soak: results in $work (samples.csv, samples.png, report.md)" >&2
