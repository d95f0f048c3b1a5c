#!/usr/bin/env python3
"""Follows the request log of the local receiver (tools/sink --out FILE) and prints one readable
line per answered request, for the local run (scripts/run.sh):

    receiver 12:00:03 Update          14 values: sys.host.cpu.usage, sys.host.cpu.idle, ... (+9)
    receiver 12:00:04 ReportVersion   2.4.0

Reads the file from its start, waits for it to appear, and runs until it is terminated.
Usage: sink_watch.py FILE
"""
import json
import os
import sys
import time

NAMES_SHOWN = 4


def summary(request):
    method = request.get("method", "?")
    when = time.strftime("%H:%M:%S", time.localtime(request.get("time", time.time())))
    if request.get("result") != "ok":
        detail = "failed, code %s" % request.get("code", "?")
    elif "count" in request and method in ("Update", "StringUpdate"):
        names = []
        for value in request.get("values", []):
            if value.get("metric") not in names:
                names.append(value.get("metric"))
        detail = "%d values" % request["count"]
        if names:
            shown = ", ".join(names[:NAMES_SHOWN])
            more = len(names) - NAMES_SHOWN
            detail += ": " + shown + (", ... (+%d)" % more if more > 0 else "")
    elif method == "ReportVersion":
        detail = "version %s" % request.get("version", "?")
    elif method == "HeartbeatAlive":
        detail = "alive"
    else:
        detail = ""
    return "receiver %s %-15s %s" % (when, method, detail)


def follow(path):
    while not os.path.exists(path):
        time.sleep(0.2)
    with open(path, encoding="utf-8", errors="replace") as f:
        pending = ""
        while True:
            chunk = f.readline()
            if not chunk:
                time.sleep(0.2)
                continue
            pending += chunk
            if not pending.endswith("\n"):
                continue  # a line still being written
            line, pending = pending, ""
            try:
                request = json.loads(line)
            except ValueError:
                continue
            print(summary(request), flush=True)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: sink_watch.py FILE")
    follow(sys.argv[1])
