#!/usr/bin/env bash
# A standalone ZooKeeper server (Debian's zookeeper package) on 127.0.0.1 for a local run.
#
#   scripts/zk.sh start DIR [PORT]   start a server with its data in DIR; prints the port
#   scripts/zk.sh stop DIR           stop the server started in DIR (by the PID in DIR/zk.pid)
#
# DIR holds zoo.cfg, data/, zookeeper.log, server.out and zk.pid. Without PORT a free port is
# chosen. The script waits until the server answers "ruok" with "imok" (60 s at most).
set -euo pipefail

CLASSPATH_ZK="/etc/zookeeper/conf:/usr/share/java/zookeeper.jar:/usr/share/java/slf4j-log4j12.jar:/usr/share/java/log4j-1.2.jar"

usage() {
  echo "usage: $0 start DIR [PORT] | stop DIR" >&2
  exit 2
}

# Succeeds when something accepts connections on 127.0.0.1:$1.
listening() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

ruok() {
  local reply
  reply=$( (exec 3<>"/dev/tcp/127.0.0.1/$1" && printf ruok >&3 && timeout 1 cat <&3) 2>/dev/null || true)
  [ "$reply" = imok ]
}

free_port() {
  local port
  for _ in $(seq 1 100); do
    port=$((20000 + RANDOM % 40000))
    if ! listening "$port"; then
      echo "$port"
      return 0
    fi
  done
  echo "no free port found" >&2
  return 1
}

# The PID in DIR/zk.pid when that process is still the server started for DIR.
server_pid() {
  local dir=$1 pid
  [ -f "$dir/zk.pid" ] || return 1
  pid=$(cat "$dir/zk.pid")
  [ -r "/proc/$pid/cmdline" ] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF "$dir/zoo.cfg" || return 1
  echo "$pid"
}

start() {
  local dir port pid
  mkdir -p "$1/data"
  dir=$(cd "$1" && pwd)
  if pid=$(server_pid "$dir"); then
    echo "a server started in $dir is already running (pid $pid)" >&2
    exit 1
  fi
  port=${2:-$(free_port)}
  cat >"$dir/zoo.cfg" <<CFG
tickTime=2000
dataDir=$dir/data
clientPort=$port
clientPortAddress=127.0.0.1
admin.enableServer=false
4lw.commands.whitelist=ruok
CFG
  nohup java -Xmx256m -XX:+UseSerialGC -Dzookeeper.log.dir="$dir" \
    -Dzookeeper.root.logger=INFO,ROLLINGFILE -cp "$CLASSPATH_ZK" \
    org.apache.zookeeper.server.quorum.QuorumPeerMain "$dir/zoo.cfg" \
    >"$dir/server.out" 2>&1 </dev/null &
  pid=$!
  echo "$pid" >"$dir/zk.pid"
  for _ in $(seq 1 600); do
    if ruok "$port"; then
      echo "$port"
      return 0
    fi
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "zookeeper exited; see $dir/server.out and $dir/zookeeper.log" >&2
      rm -f "$dir/zk.pid"
      exit 1
    fi
    sleep 0.1
  done
  echo "zookeeper did not answer on 127.0.0.1:$port within 60 s" >&2
  stop "$dir"
  exit 1
}

stop() {
  local dir pid
  dir=$(cd "$1" && pwd)
  if ! pid=$(server_pid "$dir"); then
    rm -f "$dir/zk.pid"
    return 0
  fi
  kill -TERM "$pid"
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid"; fi
  rm -f "$dir/zk.pid"
}

[ $# -ge 2 ] || usage
case "$1" in
  start) start "$2" "${3:-}" ;;
  stop) stop "$2" ;;
  *) usage ;;
esac
