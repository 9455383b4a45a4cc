#!/usr/bin/env python3
"""receiver-probe text checked from outside.

  text_check.py RECEIVER_PROBE TSGEN

On a fresh default broadcast, every service name of every stream's actual SDT (as `tables`
prints its bytes) decodes through `text` to the name channels.json gives, and through
`text --sjis` to Python's cp932 encoding of that name (names with ASCII punctuation, which
the decoder writes full width, or with characters cp932 lacks are compared in UTF-16 only).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(probe, *args):
    return subprocess.run([probe, *args], check=True, capture_output=True, text=True).stdout.rstrip("\n")


def main():
    probe, tsgen = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="receiver-text-")
    try:
        out = os.path.join(work, "bc")
        subprocess.run([tsgen, "--preset", "default", "--out", out, "--seconds", "2", "--no-media"], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(out, "channels.json"), encoding="utf-8") as f:
            channels = json.load(f)
        names = checked = sjis = 0
        for stream in channels["transport_streams"]:
            want = {s["service_id"]: s["name"] for s in stream["services"]}
            lines = [json.loads(l) for l in run(probe, "tables", os.path.join(out, stream["file"])).splitlines()]
            seen = {}
            for line in lines:
                if line["table"] == "sdt" and line["table_id"] == 0x42:
                    for s in line["services"]:
                        seen[s["service_id"]] = s["name_hex"]
            if set(seen) != set(want):
                fail("%s: SDT services %s, channels.json %s" % (stream["file"], sorted(seen), sorted(want)))
            for sid, name_hex in seen.items():
                got = run(probe, "text", name_hex)
                if got != want[sid]:
                    fail("%s service %d: decoded %r, channels.json %r" % (stream["file"], sid, got, want[sid]))
                names += 1
                if any(c.isascii() and not c.isalnum() for c in want[sid]):
                    continue
                try:
                    expected = want[sid].encode("cp932").hex().upper()
                except UnicodeEncodeError:
                    continue
                got = run(probe, "text", name_hex, "--sjis")
                if got != expected:
                    fail("%s service %d: Shift_JIS %s, cp932 %s" % (stream["file"], sid, got, expected))
                sjis += 1
            checked += 1
        if names == 0 or sjis == 0:
            fail("no names compared")
        print("text: %d service names of %d streams agree, %d also in Shift_JIS" % (names, checked, sjis))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
