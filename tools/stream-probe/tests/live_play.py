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
from play_check import play_and_check  # noqa: E402


def main():
    probe, ts, out_dir = sys.argv[1], sys.argv[2], sys.argv[3]
    url, seen = find_live_url()
    if not url:
        print("FAIL: no BS channel listed and served: %r" % seen)
        return 1
    size = packet_size(probe, url, out_dir)
    return play_and_check([probe, "play", url, "--seconds", "10", "--full-hd", "--service", "101", "--packet-size",
                           str(size)], os.path.join(out_dir, "play"), ts, 101,
                          "url %s (%d-byte packets)" % (url, size))

if __name__ == "__main__":
    sys.exit(main())
