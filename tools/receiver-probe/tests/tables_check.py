#!/usr/bin/env python3
"""receiver-probe tables checked from outside.

  tables_check.py RECEIVER_PROBE TSGEN

1. On the default broadcast's terrestrial file, the PAT programmes and the PMT PIDs (PMT, PCR
   and elementary streams) that `receiver-probe tables` prints are those that ffprobe's
   -show_programs reports (ffprobe may leave out a stream it cannot identify, so its streams of
   a programme must be among ours), and the SDT's service ids are those of channels.json.
2. With tsgen's --bad-crc sdt the SDT sections come out as {"table":"invalid","reason":"crc"}.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tsgen_schedule import media_cache  # noqa: E402


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def tables(probe, path):
    out = subprocess.run([probe, "tables", path], check=True, capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines()]


def last(lines, kind, key=None):
    found = {}
    for line in lines:
        if line["table"] == kind:
            found[key(line) if key else None] = line
    return found


def main():
    probe, tsgen = sys.argv[1], sys.argv[2]
    if shutil.which("ffprobe") is None:
        fail("ffprobe is not installed")
    work = tempfile.mkdtemp(prefix="tables-check-")
    try:
        out = os.path.join(work, "broadcast")
        subprocess.run([tsgen, "--preset", "default", "--out", out, "--seconds", "3", "--cache", media_cache(tsgen)], check=True,
                       stdout=subprocess.DEVNULL)
        ts = os.path.join(out, "terrestrial-ch27.ts")
        lines = tables(probe, ts)
        pat = last(lines, "pat")[None]
        pmts = last(lines, "pmt", lambda p: p["program_number"])
        ours = {p["program_number"]: p["pid"] for p in pat["programs"] if p["program_number"] != 0}

        ff = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_programs", "-of", "json", ts],
                                       check=True, capture_output=True, text=True).stdout)
        theirs = {p["program_num"]: p for p in ff["programs"]}
        if set(theirs) != set(ours):
            fail("programmes %s, ffprobe %s" % (sorted(ours), sorted(theirs)))
        for number, program in theirs.items():
            if program["pmt_pid"] != ours[number]:
                fail("programme %d: PMT PID %d, ffprobe %d" % (number, ours[number], program["pmt_pid"]))
            pmt = pmts.get(number)
            if pmt is None:
                fail("no PMT of programme %d" % number)
            if program["pcr_pid"] != pmt["pcr_pid"]:
                fail("programme %d: PCR PID %d, ffprobe %d" % (number, pmt["pcr_pid"], program["pcr_pid"]))
            mine = {s["pid"] for s in pmt["streams"]}
            their_pids = {int(s["id"], 16) for s in program.get("streams", [])}
            if not their_pids or not their_pids <= mine:
                fail("programme %d: streams %s, ffprobe %s" % (number, sorted(mine), sorted(their_pids)))

        with open(os.path.join(out, "channels.json"), encoding="utf-8") as f:
            channels = json.load(f)
        stream = next(t for t in channels["transport_streams"] if t["file"] == "terrestrial-ch27.ts")
        sdt = last(lines, "sdt", lambda s: (s["table_id"], s["section_number"]))
        services = [s["service_id"] for key, table in sorted(sdt.items()) if key[0] == 0x42 for s in table["services"]]
        if services != [s["service_id"] for s in stream["services"]]:
            fail("SDT services %s, channels.json %s" % (services, [s["service_id"] for s in stream["services"]]))

        bad = os.path.join(work, "bad")
        subprocess.run([tsgen, "--preset", "default", "--out", bad, "--seconds", "2", "--no-media",
                        "--bad-crc", "sdt"], check=True, stdout=subprocess.DEVNULL)
        lines = tables(probe, os.path.join(bad, "terrestrial-ch27.ts"))
        refused = [l for l in lines if l["table"] == "invalid" and l["pid"] == 0x11]
        if not refused or any(l["reason"] != "crc" for l in refused):
            fail("the spoilt SDT was not refused for its CRC: %s" % refused)
        if any(l["table"] == "sdt" for l in lines):
            fail("a spoilt SDT was shown as valid")
        print("tables: %d programmes agree with ffprobe, %d services with channels.json" % (len(ours), len(services)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
