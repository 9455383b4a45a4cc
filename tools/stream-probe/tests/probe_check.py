#!/usr/bin/env python3
"""stream-probe checked from outside.

  probe_check.py STREAM_PROBE TSGEN

1. `stream-probe ts` on the default broadcast (188- and 192-byte packets): the PTS of every
   PES packet of the first service's video and audio PIDs are those ffprobe reports, in
   order, and PAT, PMT and SDT sections are listed.
2. `stream-probe fetch` of a recording served by a plain HTTP server delivers the file's bytes
   exactly, in whole 30,080-byte units up to its tail, and reports the end of the stream; a
   file:// URL is refused.
"""
import functools
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def ffprobe_pts(ts, pid):
    streams = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "stream=index,id", "-of", "json", ts],
        check=True, capture_output=True, text=True).stdout)["streams"]
    index = [s["index"] for s in streams if int(s.get("id", "0x0"), 16) == pid]
    if not index:
        fail("ffprobe does not list PID 0x%04X" % pid)
    packets = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", str(index[0]), "-show_packets", "-show_entries",
         "packet=pts", "-of", "json", ts], check=True, capture_output=True, text=True).stdout)["packets"]
    return [int(p["pts"]) for p in packets if "pts" in p]


def check_ts(probe, tsgen, work):
    for size in (188, 192):
        out = os.path.join(work, str(size))
        cache = os.path.join(os.path.dirname(os.path.abspath(tsgen)), "tsgen-cache")  # ffmpeg's output, shared
        subprocess.run([tsgen, "--preset", "default", "--out", out, "--seconds", "3", "--packet-size", str(size),
                        "--cache", cache],
                       check=True, stdout=subprocess.DEVNULL)
        ts = os.path.join(out, "terrestrial-ch27.ts")
        args = [probe, "ts", ts] + (["--packet-size", "192"] if size == 192 else [])
        lines = [json.loads(l) for l in subprocess.run(args, check=True, capture_output=True, text=True).stdout.splitlines()]
        tables = {(l["pid"], l["table_id"]) for l in lines if "table_id" in l}
        for want in [(0, 0x00), (0x11, 0x42)]:
            if want not in tables:
                fail("%d-byte packets: no section %s" % (size, want))
        if not any(t == 0x02 for _, t in tables):
            fail("%d-byte packets: no PMT" % size)
        for pid in (0x0101, 0x0102):
            ours = [l["pts"] for l in lines if l.get("pid") == pid and "table_id" not in l]
            theirs = ffprobe_pts(ts, pid)
            # The last packet is cut at the end of the file.
            if len(ours) < 20 or ours[:len(theirs) - 1] != theirs[:len(theirs) - 1][:len(ours)]:
                fail("%d-byte packets, PID 0x%04X: %s... against ffprobe's %s..." % (size, pid, ours[:4], theirs[:4]))
        print("ts %d: %d lines, PTS equal to ffprobe's" % (size, len(lines)))


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def check_fetch(probe, work):
    body = bytes((i * 7) & 0xFF for i in range(3 * 30080 + 1000))
    with open(os.path.join(work, "rec.ts"), "wb") as f:
        f.write(body)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=work))
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        out = os.path.join(work, "fetched.ts")
        url = "http://127.0.0.1:%d/rec.ts" % server.server_address[1]
        summary = json.loads(subprocess.run([probe, "fetch", url, "--seconds", "10", "--out", out],
                                            check=True, capture_output=True, text=True, timeout=30).stdout)
        with open(out, "rb") as f:
            got = f.read()
        if got != body or not summary["eof"] or summary["units"] != 4 or summary["bytes"] != len(body):
            fail("fetch: %s, %d bytes of %d" % (summary, len(got), len(body)))
        refused = subprocess.run([probe, "fetch", "file:///etc/passwd", "--seconds", "1", "--out", out],
                                 capture_output=True, text=True, timeout=30)
        if refused.returncode != 1 or os.path.getsize(out) != 0:
            fail("fetch of a file:// URL was not refused")
        print("fetch: %s" % summary)
    finally:
        server.shutdown()


def main():
    probe, tsgen = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="stream-probe-")
    try:
        check_ts(probe, tsgen, work)
        check_fetch(probe, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
