#!/usr/bin/env python3
"""A GUPnP control point finds a BS live URL as quarn-dms publishes it (as the stream probe's
live checks do); `receiver-probe core --url URL --service 0` on it must reach Playing on a
service of channels.json with that service's PCR, video and audio PIDs, report a TOT within
the stream's time and a present event whose id and start are those of tsgen's schedule.

Usage: core_live.py RECEIVER_PROBE CHANNELS_JSON

Exit status 0 when every check holds; else 1 with the reason."""
import datetime
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "stream-probe", "tests"))

from live_fetch import find_live_url  # noqa: E402
sys.path.insert(0, HERE)
from tsgen_schedule import present_event  # noqa: E402

def main():
    probe, channels_path = sys.argv[1], sys.argv[2]
    with open(channels_path) as f:
        channels = json.load(f)
    jst_start = datetime.datetime.fromisoformat(channels["jst_start"]).replace(tzinfo=None)
    seconds = channels["seconds"]
    services = {s["service_id"]: s for ts in channels["transport_streams"] for s in ts["services"]}
    url, seen = find_live_url()
    if not url:
        print("FAIL: no BS channel listed and served: %r" % seen)
        return 1
    run = subprocess.run([probe, "core", "--url", url, "--service", "0", "--seconds", "8"],
                         capture_output=True, text=True, timeout=120)
    print("url %s, status %d" % (url, run.returncode))
    print(run.stdout[-4000:])
    lines = [json.loads(line) for line in run.stdout.splitlines() if line.startswith("{")]
    if run.returncode != 0:
        print("FAIL: receiver-probe core: %s" % run.stderr[-2000:])
        return 1
    if not any(line.get("state") == "Playing" and line.get("error") == 0 for line in lines):
        print("FAIL: the service never played")
        return 1
    found = [line for line in lines if "service_id" in line]
    if not found or found[0]["service_id"] not in services:
        print("FAIL: the played service is not one of channels.json: %s" % found)
        return 1
    service = services[found[0]["service_id"]]
    if found[0]["pcr_pid"] != service["pcr_pid"]:
        print("FAIL: PCR PID %d, channels.json %d" % (found[0]["pcr_pid"], service["pcr_pid"]))
        return 1
    for handler, key in (("video", "video_pid"), ("audio", "audio_pid"), ("caption", "caption_pid")):
        pids = {line["component"]["pid"] for line in lines
                if "component" in line and line["component"]["handler"] == handler}
        if pids != {service[key]}:
            print("FAIL: %s components %s, channels.json %d" % (handler, pids, service[key]))
            return 1
    tots = [datetime.datetime.fromisoformat(line["tot"]) for line in lines if "tot" in line]
    if not tots or any(not (jst_start <= t <= jst_start + datetime.timedelta(seconds=seconds)) for t in tots):
        print("FAIL: TOTs %s outside %s + %d s" % (tots, jst_start, seconds))
        return 1
    presents = [line["event"] for line in lines if "event" in line and line["event"]["which"] == "present"]
    event_id, start = present_event(service["service_id"], jst_start)
    if not presents or presents[0]["event_id"] != event_id or \
            datetime.datetime.fromisoformat(presents[0]["start"]) != start:
        print("FAIL: present events %s, tsgen's schedule %d at %s" % (presents, event_id, start))
        return 1
    print("service %d played; TOT %s; present event %d at %s" % (service["service_id"], tots[0], event_id, start))
    return 0


if __name__ == "__main__":
    sys.exit(main())
