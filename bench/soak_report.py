#!/usr/bin/env python3
"""The closing count of bench/soak.sh.

Reads the soak's work directory:
  log/             the agent's log (DEBUG: one "[cron][collect] interval: I, timestamp: T,
                   values: N" line per collection pass, across every run of the agent)
  sink.jsonl       what the receiver answered (Update lines with their values)
  data/spool/      the spool files left at the end
  kills.txt        the Unix times of the SIGKILLs, one a line
  samples.csv      the 10-second samples of the agent process
and prints the values produced against those received plus those left in the spool (lost,
duplicated, lost per SIGKILL) and the memory, descriptor and thread figures of the first and the
last half of the run.

Usage: soak_report.py WORKDIR SPILL_SECONDS PACKAGE_SIZE
"""
import collections
import csv
import glob
import json
import os
import re
import sys

work, spill, package = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
PUSHED = "soak.push."  # the load client's values, not the agent's own

collected = collections.Counter()  # (interval, tick) -> values handed to the send queue
line = re.compile(r"\[cron\]\[collect\] interval: (\d+), timestamp: (\d+), values: (\d+)")
for path in glob.glob(os.path.join(work, "log", "*")):
    if os.path.basename(path) == "fatal.log":
        continue
    with open(path, errors="replace") as f:
        for text in f:
            m = line.search(text)
            if m:
                collected[(int(m[1]), int(m[2]))] += int(m[3])

seen = collections.defaultdict(set)  # (frequency, timestamp) -> {metric|tags}
copies = collections.Counter()       # (frequency, timestamp, metric|tags) -> times received
with open(os.path.join(work, "sink.jsonl"), errors="replace") as f:
    for text in f:
        try:
            request = json.loads(text)
        except ValueError:
            continue
        if request.get("method") != "Update" or request.get("result") != "ok":
            continue
        for v in request.get("values", []):
            metric = v.get("metric", "")
            if metric.startswith(PUSHED):
                continue
            key = (v.get("frequency", 0), v.get("timestamp", 0))
            name = metric + "|" + v.get("tags", "")
            seen[key].add(name)
            copies[key + (name,)] += 1

spooled = 0
for path in glob.glob(os.path.join(work, "data", "spool", "*")):
    with open(path, errors="replace") as f:
        for text in f:
            try:
                r = {k.lower(): v for k, v in json.loads(text).items()}
            except ValueError:
                continue
            if r.get("metric", "").startswith(PUSHED):
                continue
            seen[(r.get("frequency", 0), r.get("timestamp", 0))].add(
                r.get("metric", "") + "|" + r.get("tags", ""))
            spooled += 1

kills = []
if os.path.exists(os.path.join(work, "kills.txt")):
    kills = sorted(int(t) for t in open(os.path.join(work, "kills.txt")).read().split())

produced = sum(collected.values())
lost_by_key = {k: max(0, n - len(seen.get(k, ()))) for k, n in collected.items()}
lost = sum(lost_by_key.values())
duplicated = sum(n - 1 for n in copies.values() if n > 1)
ticks = [k[1] for k in collected]
span = (max(ticks) - min(ticks)) if ticks else 0
per_second = produced / span if span else 0.0
bound = spill * per_second + package

per_kill = collections.Counter()
outside = 0
for (interval, tick), n in lost_by_key.items():
    if n == 0:
        continue
    owner = next((k for k in kills if 0 <= k - tick <= 60), None)
    if owner is None:
        outside += n
    else:
        per_kill[owner] += n

print("## Values")
print()
print("| produced | received (distinct) | left in the spool | lost | duplicated | values/s |")
print("|---|---|---|---|---|---|")
received = len(copies)
print(f"| {produced} | {received} | {spooled} | {lost} | {duplicated} | {per_second:.1f} |")
print()
print(f"Bound per SIGKILL: spill_seconds x values/s + package.size = {spill} x {per_second:.1f}"
      f" + {package} = {bound:.0f}")
print()
print("| SIGKILL at | values lost in the minute before |")
print("|---|---|")
for k in kills:
    print(f"| {k} | {per_kill[k]} |")
print(f"| outside the kills (receiver outages, ZooKeeper restarts) | {outside} |")

rows = list(csv.DictReader(open(os.path.join(work, "samples.csv"))))
if rows:
    half = len(rows) // 2
    print()
    print("## Process (means of the first and the last half of the samples)")
    print()
    print("| figure | first half | last half | change |")
    print("|---|---|---|---|")
    for col in ("rss_kb", "private_kb", "fds", "threads"):
        def mean(part):
            values = [float(r[col]) for r in part if r[col]]
            return sum(values) / len(values) if values else 0.0
        a, b = mean(rows[:half] or rows), mean(rows[half:])
        change = (b - a) / a * 100 if a else 0.0
        print(f"| {col} | {a:.0f} | {b:.0f} | {change:+.1f} % |")
