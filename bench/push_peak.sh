#!/usr/bin/env bash
# The memory one large push costs the agent. Starts a local ZooKeeper, the local receiver
# (tools/sink) and the agent with its own address on 127.0.0.2, then sends one body of about
# PUSH_MB MiB (default 62, under the own-address bound of 64 MiB) to "/api/update" and one to
# "/api/upload" on the own address, and one to "/heartbeat" on the bare-metal listener (127.0.0.4). Before each request the kernel's high-water mark of the
# agent's resident memory is reset (clear_refs 5), so the table shows, per route: the body size,
# resident memory at rest, the highest resident memory while the request was served, the peak's
# growth over the body size, and resident memory once the answer is in.
#
# Usage: bench/push_peak.sh
# Environment: BUILD_DIR (default build), PUSH_MB, PUSH_LOGLEVEL (default INFO, the packaged level,
#   at which "/api/upload" logs each request whole), AGENT_RUN_SKIP_BUILD=1 to use the programs
#   already built. Everything it starts is stopped by PID at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
mb=${PUSH_MB:-62}
port=${AGENT_HTTP_PORT:-19883}
if [ "${AGENT_RUN_SKIP_BUILD:-}" != 1 ]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
  ninja -C "$build" agent sink >/dev/null
fi
work=$(mktemp -d /tmp/agent-push-peak-XXXXXX)
agent_pid="" sink_pid=""
cleanup() {
  for pid in $agent_pid $sink_pid; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  bash "$root/scripts/zk.sh" stop "$work/zk" >/dev/null 2>&1 || true
}
trap cleanup EXIT

zk_port=$(bash "$root/scripts/zk.sh" start "$work/zk")
"$build/tools/sink/sink" --port 0 --zk "127.0.0.1:$zk_port" --register /orvex3/transfer \
  --register /orvex3/hbs --out /dev/null >"$work/sink.log" 2>&1 &
sink_pid=$!
python3 - "$root/packaging/cfg.example.json" "$work" "127.0.0.1:$zk_port" "$port" \
  "${PUSH_LOGLEVEL:-INFO}" <<'PY'
import json, sys
src, work, zk, port, level = sys.argv[1:]
cfg = json.load(open(src))
cfg.update(zk=zk, ip="127.0.0.2")
cfg["http"] = {"enabled": True, "listen_port": int(port),
               "baremetal_listen": "127.0.0.4:%d" % (int(port) + 1)}
cfg["log"].update(logdir=work + "/log", loglevel=level)
cfg["resend"].update(datadir=work + "/spool", datadirgray=work + "/spool_gray")
json.dump(cfg, open(work + "/cfg.json", "w"), indent=2)
PY
(cd "$work" && exec "$build/src/main/agent" -c "$work/cfg.json" >"$work/agent.out" 2>&1) &
agent_pid=$!

python3 - "$agent_pid" "$port" "$mb" <<'PY'
import http.client, json, sys, time
pid, port, mb = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])

def status(field):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1]) * 1024
    raise SystemExit(f"no {field} for pid {pid}")

def post(path, body, timeout=300):
    host, at = ("127.0.0.4", port + 1) if path == "/heartbeat" else ("127.0.0.2", port)
    conn = http.client.HTTPConnection(host, at, timeout=timeout)
    conn.request("POST", path, body, {"Content-Type": "application/json"})
    answer = conn.getresponse()
    text = answer.read()
    conn.close()
    return answer.status, text[:120]

deadline = time.time() + 120
while True:
    try:
        http.client.HTTPConnection("127.0.0.2", port, timeout=2).request("GET", "/api/version")
        break
    except OSError:
        if time.time() > deadline: raise SystemExit("the agent's listener never came up")
        time.sleep(0.5)

def records(n):
    return [{"Metric": "app.load.value", "Endpoint": f"host-{i % 1000:06}", "Tags": "k=v",
             "Value": i, "Timestamp": 1700000000, "MetricType": "GAUGE", "Frequency": 60}
            for i in range(n)]

def sized(make):
    n = 1000
    per = len(make(n)) / n
    n = int(mb * 1024 * 1024 / per)
    return make(n)

bodies = {
    "/api/update": sized(lambda n: json.dumps(records(n), separators=(",", ":")).encode()),
    "/api/upload": sized(lambda n: json.dumps({"SessionId": "s", "Ip": "127.0.0.2", "Token": "t",
                                               "MetricValues": records(n)},
                                              separators=(",", ":")).encode()),
    # A heartbeat record padded with a long list: the route reads four members.
    "/heartbeat": sized(lambda n: json.dumps({"Ip": "127.0.0.9", "Count": 1,
                                              "Pad": [0] * (n * 70)},
                                             separators=(",", ":")).encode()),
}
print("| route | body MiB | RSS at rest MiB | peak RSS MiB | peak growth / body | RSS after MiB | answer |")
print("|---|---|---|---|---|---|---|")
for path, body in bodies.items():
    time.sleep(2)
    rest = status("VmRSS")
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")
    code, text = post(path, body)
    peak = status("VmHWM")
    time.sleep(2)
    after = status("VmRSS")
    mib = lambda b: f"{b / 1048576:.1f}"
    print(f"| {path} | {mib(len(body))} | {mib(rest)} | {mib(peak)} | "
          f"{(peak - rest) / len(body):.2f} | {mib(after)} | {code} {text.decode(errors='replace')[:40]} |")
PY
