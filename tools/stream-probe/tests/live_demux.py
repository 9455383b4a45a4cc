#!/usr/bin/env python3
"""A GUPnP control point finds a BS live URL as quarn-dms publishes it (as live_fetch.py does);
ffprobe reads the same URL; `stream-probe demux` on the URL for 15 seconds must find the PMT's
PIDs that ffprobe reports for the service and deliver video, audio and PCR samples.

Usage: live_demux.py STREAM_PROBE OUT_DIR

Exit status 0 when every check holds; else 1 with the reason."""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from live_fetch import find_live_url  # noqa: E402


def packet_size(probe, url, out_dir):
    """188 or 192, from the first packets the URL delivers; None when it delivered too few to
    tell (a guess would make the demultiplexer find no table)."""
    out = os.path.join(out_dir, "head.ts")
    subprocess.run([probe, "fetch", url, "--seconds", "2", "--out", out], capture_output=True, timeout=60)
    data = b""
    if os.path.exists(out):
        with open(out, "rb") as f:
            data = f.read(2 * 192 + 5)
    if len(data) < 2 * 192 + 5:
        return None
    if data[0] != 0x47 and data[4] == 0x47 and data[196] == 0x47:
        return 192
    return 188


def ffprobe_programs(url):
    run = subprocess.run(["ffprobe", "-v", "error", "-show_programs", "-of", "json", url],
                         capture_output=True, text=True, timeout=90)
    return json.loads(run.stdout or "{}").get("programs", [])


def main():
    probe, out_dir = sys.argv[1], sys.argv[2]
    url, seen = find_live_url()
    if not url:
        print("FAIL: no BS channel listed and served: %r" % seen)
        return 1
    size = packet_size(probe, url, out_dir)
    if size is None:
        print("FAIL: stream-probe fetch got too few packets from %s to tell their size" % url)
        return 1
    programs = [p for p in ffprobe_programs(url)
                if any(s.get("codec_type") == "video" for s in p.get("streams", []))]
    if not programs:
        print("FAIL: ffprobe finds no programme with video in %s" % url)
        return 1
    program = programs[0]
    sid = program["program_id"]
    want = {"pmt_pid": program["pmt_pid"], "pcr_pid": program["pcr_pid"]}
    for s in program["streams"]:
        kind = {"video": "video_pid", "audio": "audio_pid"}.get(s.get("codec_type"))
        if kind and kind not in want:
            want[kind] = int(s["id"], 16)
    run = subprocess.run([probe, "demux", url, "--service", str(sid), "--packet-size", str(size), "--seconds", "15"],
                         capture_output=True, text=True, timeout=90)
    lines = [json.loads(line) for line in run.stdout.splitlines() if line.startswith("{")]
    found = [line for line in lines if "service" in line]
    if run.returncode != 0 or not found:
        print("FAIL: stream-probe demux status %d: %s" % (run.returncode, run.stderr[-2000:]))
        return 1
    got = {k: found[0][k] for k in want}
    print("url %s (%d-byte packets), service %d: ours %s, ffprobe %s" % (url, size, sid, got, want))
    if got != want:
        print("FAIL: the PIDs differ")
        return 1
    types = {}
    for line in lines:
        if "type" in line:
            types[line["type"]] = types.get(line["type"], 0) + 1
    print("samples by type: %s" % types)
    for t, name in ((0, "audio"), (1, "video"), (4, "PCR")):
        if types.get(t, 0) < 10:
            print("FAIL: too few %s samples" % name)
            return 1
    for line in lines:
        if line.get("type") in (0, 1) and line["has_pes_header"] and "time" not in line:
            print("FAIL: a PES start without time: %s" % line)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
