#!/usr/bin/env python3
"""A GUPnP control point finds BS 101's live URL as quarn-dms publishes it (as live_fetch.py
does); `stream-probe play` plays it for 10 seconds with the wav sink and full-HD rendering
(DISPLAY set by the caller), and play_check.py's checks hold against FFmpeg's decode of the
broadcast file the simulated tuner plays (a play that misses only the real-time bounds is played
once more).

Usage: live_play.py STREAM_PROBE BS_FILE OUT_DIR

Exit status 0 when every check holds; else 1 with the reason."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from live_fetch import find_live_url  # noqa: E402
from live_demux import packet_size  # noqa: E402
from contention import run_watched  # noqa: E402
from play_check import check, summary_of, timing_only  # noqa: E402


def main():
    probe, ts, out_dir = sys.argv[1], sys.argv[2], sys.argv[3]
    url, seen = find_live_url()
    if not url:
        print("FAIL: no BS channel listed: %r" % seen)
        return 1
    size = packet_size(probe, url, out_dir)
    for attempt in (1, 2):
        out = os.path.join(out_dir, "play%d" % attempt)
        os.makedirs(out, exist_ok=True)
        wav = os.path.join(out_dir, "play%d.wav" % attempt)
        run, contention = run_watched([probe, "play", url, "--seconds", "10", "--full-hd", "--service", "101",
                                       "--packet-size", str(size), "--out", out, "--wav", wav], 120)
        print("url %s (%d-byte packets): %s" % (url, size, run.stdout.strip()))
        if run.returncode != 0:
            print("FAIL: stream-probe play answered %d: %s" % (run.returncode, run.stderr[-2000:]))
            return 1
        failures = check(summary_of(run.stdout), out, wav, ts, 101, contention)
        if attempt == 1 and timing_only(failures):
            print("note: the first play missed its real-time bounds (%s); playing again" % "; ".join(failures))
            continue
        break
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
