#!/usr/bin/env python3
"""From outside: `receiver-probe core --file` on the default broadcast's first BS file, for its
first service, runs the core factory on the real platform layer (the probe transport tuned to
the file's frequency through the platform tuner): the service reaches Playing with its PCR,
video, audio and caption PIDs of channels.json, every TOT lies within the stream's time and
the first present event has the id and start of tsgen's schedule.

Usage: core_check.py RECEIVER_PROBE TSGEN"""
import datetime
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tsgen_schedule import media_cache, present_event  # noqa: E402


def main():
    probe, tsgen = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([tsgen, "--preset", "default", "--out", out, "--seconds", "6", "--cache", media_cache(tsgen)], check=True,
                       stdout=subprocess.DEVNULL)
        channels = json.load(open(os.path.join(out, "channels.json")))
        jst_start = datetime.datetime.fromisoformat(channels["jst_start"]).replace(tzinfo=None)
        bs = next(t for t in channels["transport_streams"] if t["wave"] == "bs")
        service = bs["services"][0]
        run = subprocess.run([probe, "core", "--file", os.path.join(out, bs["file"]), "--service",
                              str(service["service_id"])], capture_output=True, text=True, timeout=90)
        lines = [json.loads(l) for l in run.stdout.splitlines() if l.startswith("{")]
        if run.returncode != 0:
            failures.append(f"status {run.returncode}: {run.stderr[-2000:]}")
        if not any(l.get("state") == "Playing" and l.get("error") == 0 for l in lines):
            failures.append("the service never played")
        found = [l for l in lines if "service_id" in l]
        if not found or found[0] != {"service_id": service["service_id"], "pcr_pid": service["pcr_pid"]}:
            failures.append(f"played {found}, wanted service {service['service_id']} PCR {service['pcr_pid']}")
        for handler, key in (("video", "video_pid"), ("audio", "audio_pid"), ("caption", "caption_pid")):
            pids = {l["component"]["pid"] for l in lines if "component" in l and l["component"]["handler"] == handler}
            if pids != {service[key]}:
                failures.append(f"{handler} components {pids}, channels.json {service[key]}")
        tots = [datetime.datetime.fromisoformat(l["tot"]) for l in lines if "tot" in l]
        end = jst_start + datetime.timedelta(seconds=channels["seconds"])
        if not tots or any(not (jst_start <= t <= end) for t in tots):
            failures.append(f"TOTs {tots} outside {jst_start} .. {end}")
        presents = [l["event"] for l in lines if "event" in l and l["event"]["which"] == "present"]
        event_id, start = present_event(service["service_id"], jst_start)
        if not presents or presents[0]["event_id"] != event_id or \
                datetime.datetime.fromisoformat(presents[0]["start"]) != start:
            failures.append(f"present events {presents}, wanted {event_id:#x} at {start}")
        if failures:
            print(run.stdout[-4000:])
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
