#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the local run need.
# Idempotent and non-interactive: packages already present are left alone.
#
# Usage: setup.sh [fuzz|bench]
#   fuzz   also installs clang-16 and its runtime libraries (libFuzzer, ASan, UBSan), which only
#          scripts/fuzz.sh needs;
#   bench  also installs the load generator wrk, collectd (collectd-core) and node_exporter
#          (prometheus-node-exporter) for the side-by-side comparisons, and gnuplot (gnuplot-nox,
#          the soak's picture), which only the scripts in bench/ need.
# The default set-up installs nothing beyond the list below.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache lld
  protobuf-compiler libprotobuf-dev protobuf-compiler-grpc libgrpc++-dev
  libzookeeper-mt-dev zookeeper
  libboost-dev nlohmann-json3-dev libfmt-dev
  libre2-dev libpcre2-dev zlib1g-dev libgoogle-perftools-dev libsystemd-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  prometheus sysstat iproute2 procps gawk python3
  dpkg-dev systemd man-db
)

case "${1:-}" in
  "") ;;
  fuzz) PACKAGES+=(clang-16 libclang-rt-16-dev) ;;
  bench) PACKAGES+=(wrk collectd-core prometheus-node-exporter gnuplot-nox) ;;
  *) echo "usage: $0 [fuzz|bench]" >&2; exit 2 ;;
esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# An earlier install stopped half way (power cut, killed job) leaves packages unpacked but not
# configured, and apt refuses every install until dpkg finishes them: finish them first.
if [ -n "$(dpkg --audit 2>/dev/null)" ]; then
  echo "setup: finishing an interrupted package install (dpkg --configure -a)" >&2
  $SUDO dpkg --configure -a
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}" >&2
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
