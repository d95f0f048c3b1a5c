# Sourced by the peer benchmarks.
#
# start_agent CFG PORT WORK BUILD ROOT starts scripts/run.sh (the
# agent built in BUILD, a local ZooKeeper and the counting sink) in a session of its own, with the
# JSON object CFG over the run's configuration and the API on PORT, its output in WORK/run.log;
# waits for the API and sets the globals run (run.sh's PID, which leads the session to stop),
# run_dir (the run's directory) and agent (the agent's PID). Exits the script when the agent does
# not come up.
start_agent() {
  local cfg=$1 port=$2 work=$3 build=$4 root=$5
  AGENT_RUN_CFG=$cfg AGENT_HTTP_PORT=$port AGENT_SINK_ARGS=--counts-only AGENT_RUN_WATCH=0 \
    AGENT_RUN_SKIP_BUILD=1 BUILD_DIR=$build setsid bash "$root/scripts/run.sh" >"$work/run.log" 2>&1 &
  run=$!
  for _ in $(seq 1 600); do
    curl -sf "http://127.0.0.1:$port/api/version" >/dev/null && break
    sleep 0.5
  done
  curl -sf "http://127.0.0.1:$port/api/version" >/dev/null || { cat "$work/run.log" >&2; exit 1; }
  run_dir=$(awk '/^run: directory/ {print $3}' "$work/run.log")
  # The agent is the child of run.sh running the built program.
  agent=""
  local child
  for child in $(cat /proc/"$run"/task/*/children); do
    if [ "$(readlink /proc/"$child"/exe)" = "$(readlink -f "$build/src/main/agent")" ]; then
      agent=$child
    fi
  done
  [ -n "$agent" ] || { echo "peer bench: no agent process under run.sh $run" >&2; exit 1; }
}

# start_collectd WORK: appends the CSV writer (values under WORK/collectd/csv) to the plugins in
# WORK/collectd.conf, starts collectd in the foreground on it, output in WORK/collectd.log, and
# sets the global collectd (its PID).
start_collectd() {
  local work=$1
  cat >>"$work/collectd.conf" <<EOF
<Plugin csv>
  DataDir "$work/collectd/csv"
  StoreRates true
</Plugin>
EOF
  /usr/sbin/collectd -f -C "$work/collectd.conf" >"$work/collectd.log" 2>&1 &
  collectd=$!
}
