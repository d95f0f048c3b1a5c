#!/usr/bin/env bash
# The man page agent(1), as the package installs it (gzipped, from the build), renders with
# `man -l` without a groff warning and has the sections an operator looks for. Skips (77) without
# man.
#
# Usage: man_page_test.sh BUILD_DIR
set -uo pipefail
page=$1/packaging/agent.1.gz
command -v man >/dev/null || { echo "SKIP: man is missing"; exit 77; }
[ -f "$page" ] || { echo "FAIL: $page was not built" >&2; exit 1; }
text=$(MANWIDTH=80 man --warnings=all -l "$page" 2>"$page.err")
status=$?
if [ "$status" -ne 0 ] || [ -s "$page.err" ]; then
  echo "FAIL: man -l (status $status):" >&2
  cat "$page.err" >&2
  exit 1
fi
rm -f "$page.err"
failures=0
for want in "NAME" "SYNOPSIS" "OPTIONS" "CONFIGURATION" "SIGNALS" "EXIT STATUS" "FILES" \
            "ENVIRONMENT" "SIGTERM" "/opt/agent/etc/cfg.json" "-test" "255" \
            "/opt/agent/bin/agent -u -d"; do
  grep -qF -- "$want" <<<"$text" || { echo "FAIL: the page does not show '$want'" >&2; failures=1; }
done
[ "$failures" -eq 0 ] && echo "man page: renders"
exit "$failures"
