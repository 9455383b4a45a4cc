#!/usr/bin/env python3
"""From outside: `receiver-probe guide` on the default broadcast's first terrestrial service gives,
day by day, the same basic event ids and start times as a small EIT schedule reader of its own
over the transport stream (section reassembly on PID 0x0012, table ids 0x50-0x57, CRC-checked),
every extended event belongs to a basic one, and the table is judged complete."""
import collections
import datetime
import json
import os
import subprocess
import sys
import tempfile


def sections(path, pid):
    """Complete sections of a PID, reassembled across packets."""
    data = open(path, "rb").read()
    step = 192 if len(data) % 188 else 188
    off = step - 188
    buf = None
    for i in range(off, len(data) - 187, step):
        p = data[i:i + 188]
        if p[0] != 0x47 or ((p[1] & 0x1F) << 8 | p[2]) != pid or not (p[3] & 0x10):
            continue
        body = p[4:]
        if p[3] & 0x20:
            body = body[1 + body[0]:]
        if p[1] & 0x40:
            pointer = body[0]
            if buf is not None:
                buf += body[1:1 + pointer]
                yield from split(buf)
            buf = bytearray(body[1 + pointer:])
        elif buf is not None:
            buf += body
    if buf is not None:
        yield from split(buf)


def split(buf):
    while len(buf) >= 3 and buf[0] != 0xFF:
        n = 3 + ((buf[1] & 0x0F) << 8 | buf[2])
        if len(buf) < n:
            return
        yield bytes(buf[:n])
        buf = buf[n:]


def bcd(b):
    return (b >> 4) * 10 + (b & 0x0F)


def start_of(b):
    mjd = b[0] << 8 | b[1]
    day = datetime.date(1858, 11, 17) + datetime.timedelta(days=mjd)
    return datetime.datetime(day.year, day.month, day.day, bcd(b[2]), bcd(b[3]), bcd(b[4]))


def schedule(path, sid):
    events = {}
    for s in sections(path, 0x0012):
        if not 0x50 <= s[0] <= 0x57 or (s[3] << 8 | s[4]) != sid:
            continue
        if crc32_mpeg(s) != 0:
            continue
        i, end = 14, len(s) - 4
        while i + 12 <= end:
            event_id = s[i] << 8 | s[i + 1]
            start = start_of(s[i + 2:i + 7])
            events[event_id] = start
            i += 12 + ((s[i + 10] & 0x0F) << 8 | s[i + 11])
    return events


def crc32_mpeg(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = (crc << 1) ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def main():
    probe, tsgen = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([tsgen, "--preset", "default", "--out", out, "--seconds", "3", "--no-media"], check=True,
                       stdout=subprocess.DEVNULL)
        streams = json.load(open(os.path.join(out, "channels.json")))["transport_streams"]
        ts = next(t for t in streams if t["wave"] == "terrestrial")
        sid = ts["services"][0]["service_id"]
        path = os.path.join(out, ts["file"])
        got = subprocess.run([probe, "guide", "--file", path, "--service", str(sid)], check=True,
                             capture_output=True, text=True, timeout=60).stdout
        lines = [json.loads(l) for l in got.splitlines() if l.strip()]
        events = [l["event"] for l in lines if "event" in l]
        complete = [l["complete"] for l in lines if "complete" in l]
        basic = [e for e in events if not e["extended"]]
        by_day = collections.defaultdict(set)
        for e in basic:
            by_day[e["start"][:10]].add((e["event_id"], e["start"]))
        want = collections.defaultdict(set)
        for event_id, start in schedule(path, sid).items():
            want[start.date().isoformat()].add((event_id, start.isoformat()))
        if not want:
            failures.append("the reader found no schedule")
        if dict(by_day) != dict(want):
            failures.append(f"per day: probe {dict(by_day)} reader {dict(want)}")
        if len(want) < 8:
            failures.append(f"{len(want)} days in the schedule, 8 expected")
        ids = {e["event_id"] for e in basic}
        stray = [e for e in events if e["extended"] and e["event_id"] not in ids]
        if stray:
            failures.append(f"extended events without a basic one: {stray[:3]}")
        if not any(e["extended"] for e in events):
            failures.append("no extended event")
        if complete != [True]:
            failures.append(f"complete: {complete}")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
