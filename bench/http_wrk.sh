#!/usr/bin/env bash
# Requests per second of the local API's "/api/version" and "/api/metrics" (2,000 series), measured
# with wrk on 127.0.0.1 over 64 kept-alive connections.
#
# Usage: bench/http_wrk.sh [SECONDS] (default 10 per route). Needs the build (build/ or BUILD_DIR)
# and wrk (scripts/setup.sh bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-10}
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh" bench
ninja -C "$build" http_server >/dev/null
coproc SERVER { "$build/bench/http_server"; }
read -r port <&"${SERVER[0]}"
trap 'exec {SERVER[1]}>&-; wait "$SERVER_PID" 2>/dev/null || true' EXIT
for route in /api/version /api/metrics; do
  echo "== $route ($(curl -s "http://127.0.0.1:$port$route" | wc -c) bytes per answer)"
  wrk -t2 -c64 -d"${seconds}s" --latency "http://127.0.0.1:$port$route" | \
    grep -E 'Requests/sec|Transfer/sec|Latency|50%|99%'
done
