#!/usr/bin/env python3
"""A GUPnP control point finds a BS live URL as quarn-dms publishes it after its BS scan (as the
stream probe's live checks do); `receiver-probe live --url URL --wave bs --service 0` on it
selects the PAT's first programme through the Vantor layer and must print notification 4 with
the PCR PID channels.json gives that service (the first service of a BS stream).

Usage: vantor_live.py RECEIVER_PROBE CHANNELS_JSON

Exit status 0 when every check holds; else 1 with the reason."""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "stream-probe", "tests"))

from live_fetch import find_live_url  # noqa: E402


def main():
    probe, channels_path = sys.argv[1], sys.argv[2]
    with open(channels_path) as f:
        channels = json.load(f)
    firsts = {ts["services"][0]["pcr_pid"] for ts in channels["transport_streams"]
              if ts["wave"] == "bs" and ts["services"]}
    url, seen = find_live_url()
    if not url:
        print("FAIL: no BS channel listed and served: %r" % seen)
        return 1
    run = subprocess.run([probe, "live", "--url", url, "--wave", "bs", "--service", "0", "--seconds", "6"],
                         capture_output=True, text=True, timeout=120)
    print("url %s, status %d" % (url, run.returncode))
    print(run.stdout[-4000:])
    if run.returncode != 0:
        print("FAIL: receiver-probe live: %s" % run.stderr[-2000:])
        return 1
    notes = [json.loads(line) for line in run.stdout.splitlines() if line.startswith("{")]
    selected = [n["value"] for n in notes if n.get("notification") == 4]
    if not selected:
        print("FAIL: no notification 4: %s; %s" % (notes, run.stderr[-2000:]))
        return 1
    if selected[0] not in firsts:
        print("FAIL: notification 4 with PCR PID %d, channels.json's first BS services have %s"
              % (selected[0], sorted(firsts)))
        return 1
    if any(n.get("notification") == 10 for n in notes):
        print("FAIL: a selection failure was reported: %s" % notes)
        return 1
    print("notification 4 with PCR PID %d" % selected[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
