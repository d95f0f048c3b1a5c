#!/usr/bin/env bash
# docs/metrics.md keeps up with the code: it is what tools/metrics_doc writes now (the tool itself
# fails when a catalogue metric or a collector of the group table has no reference row), and
# every metric name written as a literal in src/ is listed in it.
#
# Usage: metrics_doc_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
fix="add the metric to tools/metrics_doc/reference.cpp and run: cmake --build build --target metrics_md"
work=$(mktemp -d /tmp/agent-metrics-doc-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0

if ! "$build/tools/metrics_doc/metrics_doc" "$work/metrics.md"; then
  echo "FAIL: metrics_doc refused to write the list; $fix" >&2
  exit 1
fi
if ! diff -u "$src/docs/metrics.md" "$work/metrics.md" >"$work/diff"; then
  echo "FAIL: docs/metrics.md differs from what the code gives; run: cmake --build build --target metrics_md" >&2
  head -40 "$work/diff" >&2
  failures=1
fi
grep -rhoE '"sys\.host\.[a-z0-9_.]*[a-z0-9_]"' "$src/src" | tr -d '"' | sort -u >"$work/names"
while read -r name; do
  grep -qF "| \`$name\` |" "$work/metrics.md" || { echo "FAIL: $name is not in docs/metrics.md; $fix" >&2; failures=1; }
done <"$work/names"
[ "$(wc -l <"$work/names")" -gt 50 ] || { echo "FAIL: only $(wc -l <"$work/names") metric names found in src/" >&2; failures=1; }
[ "$failures" -eq 0 ] && echo "metrics.md: $(wc -l <"$work/names") names in the code, all listed"
exit "$failures"
