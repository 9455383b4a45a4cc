#!/usr/bin/env python3
"""receiver-probe checked from outside.

  probe_check.py RECEIVER_PROBE TSGEN

1. Every PTS that `receiver-probe pes` reads on the default broadcast's audio PID (0x0102 of
   terrestrial-ch27.ts) is one that ffprobe reports for that stream (-show_packets; ffprobe's
   parser may split a PES packet into frames, so its list may be longer), and every packet is
   valid.
2. `receiver-probe date` agrees with Python's date arithmetic on 200 random MJD/BCD values.
"""
import datetime
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tsgen_schedule import media_cache  # noqa: E402

AUDIO_PID = 0x0102
MJD_EPOCH = datetime.date(1858, 11, 17)


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def check_pts(probe, tsgen, work):
    out = os.path.join(work, "broadcast")
    subprocess.run([tsgen, "--preset", "default", "--out", out, "--seconds", "3", "--cache", media_cache(tsgen)], check=True,
                   stdout=subprocess.DEVNULL)
    ts = os.path.join(out, "terrestrial-ch27.ts")
    lines = subprocess.run([probe, "pes", ts, "--pid", hex(AUDIO_PID)], check=True, capture_output=True,
                           text=True).stdout.splitlines()
    packets = [json.loads(line) for line in lines]
    if len(packets) < 20:
        fail("receiver-probe read only %d PES packets on PID 0x%04X" % (len(packets), AUDIO_PID))
    bad = [p for p in packets if not p["valid"] or p["pts"] is None]
    if bad:
        fail("invalid or PTS-less packets: %s" % bad[:3])

    streams = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "stream=index,id", "-of", "json", ts],
        check=True, capture_output=True, text=True).stdout)["streams"]
    index = [s["index"] for s in streams if int(s.get("id", "0x0"), 16) == AUDIO_PID]
    if not index:
        fail("ffprobe does not list PID 0x%04X" % AUDIO_PID)
    frames = json.loads(subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", str(index[0]), "-show_packets", "-show_entries",
         "packet=pts", "-of", "json", ts], check=True, capture_output=True, text=True).stdout)["packets"]
    theirs = {int(f["pts"]) % (1 << 33) for f in frames if "pts" in f}
    missing = [p["pts"] for p in packets if p["pts"] not in theirs]
    # The last PES packet may be cut at the end of the file, where ffprobe drops it.
    if missing and missing != [packets[-1]["pts"]]:
        fail("PTS not reported by ffprobe: %s (of %d)" % (missing[:5], len(packets)))
    print("pes: %d packets, every PTS among ffprobe's %d" % (len(packets), len(theirs)))


def bcd(v):
    return (v // 10) << 4 | (v % 10)


def check_dates(probe):
    rng = random.Random(66)
    texts, wants = [], []
    for _ in range(200):
        mjd = rng.randrange(0, 0xFFFF)  # 0xFFFF is the undefined date
        h, m, s = rng.randrange(24), rng.randrange(60), rng.randrange(60)
        texts.append("%04X%02X%02X%02X" % (mjd, bcd(h), bcd(m), bcd(s)))
        day = MJD_EPOCH + datetime.timedelta(days=mjd if mjd >= 47892 else mjd + 65536)
        wants.append("%04d-%02d-%02d %02d:%02d:%02d %d" % (day.year, day.month, day.day, h, m, s, day.isoweekday()))
    # One start for every value: a start loads each of the program's libraries.
    got = subprocess.run([probe, "date"] + texts, capture_output=True, text=True)
    lines = got.stdout.splitlines()
    if got.returncode != 0 or len(lines) != len(texts):
        fail("date: status %d, %d lines for %d values" % (got.returncode, len(lines), len(texts)))
    for text, line, want in zip(texts, lines, wants):
        if line.strip() != want:
            fail("date %s: got %r, Python says %r" % (text, line.strip(), want))
    for undefined in ("FFFF123456", "C079FFFFFF"):
        got = subprocess.run([probe, "date", undefined], capture_output=True, text=True)
        if got.returncode != 1 or got.stdout.strip() != "undefined":
            fail("date %s should be undefined, got %r" % (undefined, got.stdout))
    got = subprocess.run([probe, "date", texts[0], "FFFF123456"], capture_output=True, text=True)
    if got.returncode != 1 or got.stdout.splitlines() != [wants[0], "undefined"]:
        fail("date with a defined and an undefined value: got %r (status %d)" % (got.stdout, got.returncode))
    print("date: 200 values agree with Python")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    probe, tsgen = sys.argv[1], sys.argv[2]
    if not shutil.which("ffprobe"):
        fail("ffprobe is not installed (scripts/deps installs ffmpeg)")
    work = tempfile.mkdtemp(prefix="receiver-probe-")
    try:
        check_dates(probe)
        check_pts(probe, tsgen, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
