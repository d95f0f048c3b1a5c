#!/usr/bin/env python3
"""A steady load on the agent's push route for bench/soak.sh.

Posts one value per request to http://127.0.0.1:PORT/api/upload at RATE requests a second over one
kept-alive connection (a new one after any failure), until SIGTERM. Each value is the metric
"soak.push.count" with the request number as its value, so the soak report can leave these values
out of its count (they are not the agent's own). Writes one line of totals every minute.

Usage: soak_push.py PORT RATE
"""
import http.client
import json
import signal
import sys
import time

port, rate = int(sys.argv[1]), float(sys.argv[2])
running = True


def stop(*_):
    global running
    running = False


signal.signal(signal.SIGTERM, stop)
signal.signal(signal.SIGINT, stop)

conn = None
sent = ok = failed = 0
start = time.monotonic()
next_report = start + 60
while running:
    due = start + sent / rate
    pause = due - time.monotonic()
    if pause > 0:
        time.sleep(pause)
    elif pause < -1:  # more than a second behind (slow answers): no burst to catch up
        start -= pause
    body = json.dumps({"SessionId": "soak", "Token": "soak-token", "MetricValues": [
        {"Metric": "soak.push.count", "Endpoint": "soak", "Tags": "client=soak",
         "Value": sent, "Timestamp": int(time.time())}]})
    sent += 1
    try:
        if conn is None:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        conn.request("POST", "/api/upload", body, {"Content-Type": "application/json"})
        answer = conn.getresponse()
        answer.read()
        if answer.status == 200:
            ok += 1
        else:
            failed += 1
    except (OSError, http.client.HTTPException):
        failed += 1
        if conn is not None:
            conn.close()
        conn = None
        time.sleep(0.05)  # the agent is restarting: do not spin
    if time.monotonic() >= next_report:
        print(f"push: {sent} sent, {ok} answered 200, {failed} failed", flush=True)
        next_report += 60
print(f"push: {sent} sent, {ok} answered 200, {failed} failed", flush=True)
