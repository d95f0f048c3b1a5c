#!/usr/bin/env bash
# Requests and values per second of the push route "/api/upload" with wrk on 127.0.0.1 (64
# kept-alive connections), through the whole path: the agent checks every value and relays the
# request to the local receiver (tools/sink, counting only) found through a local ZooKeeper.
# Agent and receiver share this host's cores with wrk.
#
# Usage: bench/push_wrk.sh [SECONDS] (default 10 per body size). Needs wrk (scripts/setup.sh bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
port=${AGENT_HTTP_PORT:-19881}
bash "$root/scripts/setup.sh" bench
work=$(mktemp -d /tmp/agent-push-bench-XXXXXX)

# The local run (agent, ZooKeeper and receiver) in a session of its own, stopped by its PID.
AGENT_HTTP_PORT=$port AGENT_SINK_ARGS=--counts-only AGENT_RUN_WATCH=0 \
  setsid bash "$root/scripts/run.sh" >"$work/run.log" 2>&1 &
run=$!
trap 'kill -INT -- -"$run" 2>/dev/null || true; wait "$run" 2>/dev/null || true' EXIT
for _ in $(seq 1 600); do
  curl -sf "http://127.0.0.1:$port/api/version" >/dev/null && break
  sleep 0.5
done
curl -sf "http://127.0.0.1:$port/api/version" >/dev/null || { cat "$work/run.log" >&2; exit 1; }

for values in 10 1000; do
  python3 - "$values" "$work/body-$values.json" <<'PY'
import json, sys
n, out = int(sys.argv[1]), sys.argv[2]
values = [{"Metric": "app.req.count", "Endpoint": "web-1", "Tags": "code=200",
           "Value": i, "Timestamp": 1700000000 + i} for i in range(n)]
json.dump({"SessionId": "bench", "Token": "bench-token", "MetricValues": values}, open(out, "w"))
PY
  echo "== /api/upload, $values values a request ($(wc -c <"$work/body-$values.json") bytes);" \
       "first answer: $(curl -s -d @"$work/body-$values.json" "http://127.0.0.1:$port/api/upload")"
  out=$(PUSH_BODY="$work/body-$values.json" wrk -t2 -c64 -d"${seconds}s" --latency \
          -s "$root/bench/push_upload.lua" "http://127.0.0.1:$port/api/upload")
  echo "$out" | grep -E 'Requests/sec|Latency|50%|99%|Non-2xx|errors'
  rps=$(echo "$out" | awk '/Requests\/sec/ {print $2}')
  echo "values/sec: $(python3 -c "print(round($rps * $values))")"
done
