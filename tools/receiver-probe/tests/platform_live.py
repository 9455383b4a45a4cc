#!/usr/bin/env python3
"""A GUPnP control point finds quarn-dms on the loopback interface, scans the BS channels and
takes the first live URL the content directory lists (as stream-probe's live check does).
Then `receiver-probe platform --url` on it, for each BS service of channels.json until one is
in the stream: the PAT and PMT are reported, the first-picture and first-audio notes come, and
the PES PIDs given to the platform decoders are that service's video and audio PIDs of
channels.json, which ffprobe finds in the service's file.

Usage: platform_live.py RECEIVER_PROBE CHANNELS_JSON

Exit status 0 when every check holds; else 1 with the reason."""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "stream-probe", "tests"))

from live_fetch import find_live_url  # noqa: E402


def ffprobe_pids(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=id,codec_type", "-of", "json", path],
                         check=True, capture_output=True, text=True, timeout=60).stdout
    return {int(s["id"], 16): s.get("codec_type") for s in json.loads(out)["streams"]}


def main():
    probe, channels = sys.argv[1], sys.argv[2]
    url, seen = find_live_url()
    if not url:
        print("FAIL: no BS channel listed and served: %r" % seen)
        return 1
    streams = json.load(open(channels))["transport_streams"]
    folder = os.path.dirname(channels)
    for ts in [t for t in streams if t["wave"] == "bs"]:
        for s in ts["services"]:
            if not s.get("video_pid") or not s.get("audio_pid"):
                continue
            run = subprocess.run([probe, "platform", "--url", url, "--type", "258", "--service", str(s["service_id"]),
                                  "--seconds", "12"], capture_output=True, text=True, timeout=90)
            lines = [json.loads(l) for l in run.stdout.splitlines() if l.strip()]
            pids = {l["pes_pid"]["kind"]: l["pes_pid"]["pid"] for l in lines if "pes_pid" in l}
            if not pids:
                continue  # not this stream's service
            print("url %s service %d: %s" % (url, s["service_id"], lines))
            counts = {l["section_type"]: l["received"] for l in lines if "section_type" in l}
            notes = [(l["note"], l["sub"], l["word1"]) for l in lines if "note" in l]
            bad = []
            if not counts.get(0) or not counts.get(2):
                bad.append("PAT/PMT not received: %s" % counts)
            for kind, what in ((0, "first picture"), (11, "first audio frame")):
                if (21, 100, kind) not in notes:
                    bad.append("no %s note" % what)
            if pids != {"video": s["video_pid"], "audio": s["audio_pid"]}:
                bad.append("decoder PIDs %s, channels.json %d/%d" % (pids, s["video_pid"], s["audio_pid"]))
            found = ffprobe_pids(os.path.join(folder, ts["file"]))
            if found.get(s["video_pid"]) != "video" or found.get(s["audio_pid"]) != "audio":
                bad.append("ffprobe does not find %s in %s: %s" % (pids, ts["file"], found))
            if bad:
                print("FAIL: %s" % bad)
                return 1
            return 0
    print("FAIL: no BS service of channels.json played from %s" % url)
    return 1


if __name__ == "__main__":
    sys.exit(main())
