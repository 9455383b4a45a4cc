#!/usr/bin/env python3
"""receiver-probe engine against the real programs. A GUPnP control point finds quarn-dms and
takes the first live URL its content directory lists (as the platform check does); then
`receiver-probe engine --url` on it, for each BS service of channels.json until one is in the
stream: a channel note names a BS service of channels.json (with its name), the present
programme has a title and a time span holding the stream's clock (the TOT note), and the first
picture (a note) and the first audio (a stream message, which makes no note) come within 20 s.
Beside it, `engine --type 259 --map` on the terrestrial file with --swap: set 232 moves the pair
from state 13 to 10 and both receivers report a picture.

Usage: engine_live.py RECEIVER_PROBE CHANNELS_JSON

Exit status 0 when every check holds; else 1 with the reason."""
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "stream-probe", "tests"))

from live_fetch import find_live_url  # noqa: E402


def run_probe(args):
    run = subprocess.run(args, capture_output=True, timeout=120)
    lines = []
    for raw in run.stdout.decode("utf-8", "replace").splitlines():
        try:
            lines.append(json.loads(raw))
        except ValueError:
            pass
    return run.returncode, lines, run.stderr.decode("utf-8", "replace")


def item_service(item):
    """The service id a channel item's object id ends with ("11_0065"), or None."""
    match = re.search(r"_([0-9a-f]{4})$", item or "")
    return int(match.group(1), 16) if match else None


def check_live(probe, url, streams, item):
    names = {s["service_id"]: s["name"] for t in streams if t["wave"] == "bs" for s in t["services"]}
    # The item's own service first: each other service costs a run that waits out its picture
    # limit before it is known not to be in the stream.
    hint = item_service(item)
    for sid in sorted(names, key=lambda sid: sid != hint):
        status, lines, err = run_probe([probe, "engine", "--url", url, "--type", "258", "--service", str(sid),
                                        "--seconds", "20"])
        pictures = [l for l in lines if l.get("note") == 17 and l.get("event") == 0]
        if not pictures:
            continue  # not this stream's service
        print("url %s (item %s) service %d: %d lines" % (url, item, sid, len(lines)))
        bad = []
        channels = [c for l in lines if l.get("note") == 13 for c in l["channels"]]
        known = [c for c in channels if c["serviceId"] in names and c["serviceName"] == names[c["serviceId"]]]
        if not known:
            bad.append("no channel note names a BS service of channels.json: %s" % channels[:4])
        audio = [l for l in lines if l.get("message") == 21 and l.get("event") == 11 and l.get("isFullseg") == 1]
        if not audio:
            bad.append("no first-audio message")
        tots = [l["time"] for l in lines if l.get("note") == 32]
        programs = [l for l in lines if l.get("get") == 107]
        if not programs or programs[0]["result"] != 0 or not programs[0]["programs"]:
            bad.append("no present programme: %s" % programs)
        else:
            present = programs[0]["programs"][0]
            if not present["title"]:
                bad.append("the present programme has no title: %s" % present)
            if not tots:
                bad.append("no TOT note")
            elif not present["startTime"] <= tots[-1] < present["startTime"] + present["duration"]:
                bad.append("the present programme %s does not span the stream's time %d" % (present, tots[-1]))
        if status != 0:
            bad.append("exit status %d: %s" % (status, err[-2000:]))
        if bad:
            print("FAIL: %s" % bad)
            return False
        return True
    print("FAIL: no BS service of channels.json showed a picture from %s" % url)
    return False


def check_pair(probe, channels, streams):
    ts = next(t for t in streams if t["wave"] == "terrestrial")
    sid = next(s["service_id"] for s in ts["services"] if not s["one_segment"])
    status, lines, err = run_probe([probe, "engine", "--map", channels, "--type", "259", "--service", str(sid),
                                    "--swap", "--seconds", "20"])
    swap = [i for i, l in enumerate(lines) if l.get("set") == 232]
    bad = []
    if not swap or lines[swap[0]]["result"] != 0:
        bad.append("set 232 did not answer 0")
    else:
        before = [l for l in lines[:swap[0]] if l.get("note") == 17 and l.get("event") == 0 and l["isFullseg"] == 1]
        after = [l for l in lines[swap[0]:] if l.get("note") == 17 and l.get("event") == 0 and l["isFullseg"] == 0]
        if not before:
            bad.append("no full-segment picture before the swap")
        if not after:
            bad.append("no one-segment picture after the swap")
    if status != 0:
        bad.append("exit status %d: %s" % (status, err[-2000:]))
    if bad:
        print("FAIL (pair): %s" % bad)
        return False
    print("pair: both receivers showed a picture")
    return True


def main():
    probe, channels = sys.argv[1], sys.argv[2]
    streams = json.load(open(channels))["transport_streams"]
    # The pair plays the terrestrial file, not the media server's stream: it runs (mostly waiting
    # for the pictures of the paced file) while the live URL is looked up and played.
    start = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        pair = pool.submit(check_pair, probe, channels, streams)
        url, seen = find_live_url()
        print("%.1f s: the live URL looked up" % (time.monotonic() - start))
        if not url:
            print("FAIL: no BS channel listed and served: %r" % seen)
            ok = False
        else:
            ok = check_live(probe, url, streams, seen.get("item"))
        print("%.1f s: the live URL played" % (time.monotonic() - start))
        ok = pair.result() and ok
    print("%.1f s: the pair swapped" % (time.monotonic() - start))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
