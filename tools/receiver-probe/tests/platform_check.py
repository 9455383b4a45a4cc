#!/usr/bin/env python3
"""From outside: `receiver-probe platform --file` on the default broadcast's first BS stream,
for each of its television services: the PAT and PMT reach the section filters, the first
picture and the first audio frame come back as notes, and the PES PIDs given to the platform
decoders are the service's video and audio PIDs of channels.json, which ffprobe finds in that
file. A file the map has no entry for is refused."""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tsgen_schedule import media_cache  # noqa: E402


def run(probe, path, sid):
    out = subprocess.run([probe, "platform", "--file", path, "--type", "258", "--service", str(sid),
                          "--seconds", "30"], check=True, capture_output=True, text=True, timeout=90).stdout
    return [json.loads(line) for line in out.splitlines() if line.strip()]


def ffprobe_pids(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=id,codec_type", "-of", "json", path],
                         check=True, capture_output=True, text=True, timeout=60).stdout
    return {int(s["id"], 16): s.get("codec_type") for s in json.loads(out)["streams"]}


def main():
    probe, tsgen = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([tsgen, "--preset", "default", "--out", out, "--seconds", "6", "--cache", media_cache(tsgen)], check=True,
                       stdout=subprocess.DEVNULL)
        streams = json.load(open(os.path.join(out, "channels.json")))["transport_streams"]
        bs = next(t for t in streams if t["wave"] == "bs")
        path = os.path.join(out, bs["file"])
        found = ffprobe_pids(path)
        for s in [s for s in bs["services"] if s.get("video_pid") and s.get("audio_pid")][:2]:
            lines = run(probe, path, s["service_id"])
            name = f'{bs["file"]} service {s["service_id"]}'
            counts = {l["section_type"]: l["received"] for l in lines if "section_type" in l}
            if not counts.get(0) or not counts.get(2):
                failures.append(f"{name}: PAT/PMT not received: {counts}")
            notes = [(l["note"], l["sub"], l["word1"]) for l in lines if "note" in l]
            for kind, what in ((0, "first picture"), (11, "first audio frame"), (7, "end of stream")):
                if (21, 100, kind) not in notes:
                    failures.append(f"{name}: no {what} note: {notes}")
            pids = {l["pes_pid"]["kind"]: l["pes_pid"]["pid"] for l in lines if "pes_pid" in l}
            if pids != {"video": s["video_pid"], "audio": s["audio_pid"]}:
                failures.append(f"{name}: decoder PIDs {pids}, channels.json {s['video_pid']}/{s['audio_pid']}")
            if found.get(s["video_pid"]) != "video" or found.get(s["audio_pid"]) != "audio":
                failures.append(f"{name}: ffprobe does not find {pids} as video/audio: {found}")
        stray = os.path.join(out, "stray.ts")
        with open(path, "rb") as src, open(stray, "wb") as dst:
            dst.write(src.read(188 * 100))
        r = subprocess.run([probe, "platform", "--file", stray, "--type", "258", "--service", "1"],
                           capture_output=True, text=True, timeout=60)
        if r.returncode != 1:
            failures.append(f"a file channels.json does not list: exit {r.returncode}")
    for f in failures:
        print(f, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
