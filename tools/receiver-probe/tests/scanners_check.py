#!/usr/bin/env python3
"""From outside: `receiver-probe scan` over a fresh tsgen broadcast reports every terrestrial
service of channels.json on its frequency with the names tsgen was told (decoded by the
library, compared in UTF-8), with progress 1..107 of 107; a search stops at the first channel
carrying a full-segment service; `receiver-probe programs` lists, under TZ=UTC and
TZ=America/New_York alike, the schedule events of the next 24 hours that `tables` reads from
the same file, with titles, and posts the EPG note for the service's stream."""
import datetime
import json
import os
import subprocess
import sys
import tempfile


def run(cmd, env=None):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, timeout=120, env=env).stdout


def lines(text):
    return [json.loads(line) for line in text.splitlines() if line.strip()]


def main():
    probe, tsgen = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([tsgen, "--preset", "default", "--out", out, "--seconds", "3", "--no-media"], check=True,
                       stdout=subprocess.DEVNULL)
        cmap = os.path.join(out, "channels.json")
        info = json.load(open(cmap))
        ground = [t for t in info["transport_streams"] if t["wave"] == "terrestrial"]

        notes = lines(run([probe, "scan", "--map", cmap, "--waves", "1"]))
        progress = [n for n in notes if n["note"] == 2 and n["sub"] == 2]
        if [n["word1"] for n in progress] != list(range(1, 108)) or any(n["word2"] != 107 for n in progress):
            failures.append(f"scan progress is not 1..107 of 107: {[(n['word1'], n['word2']) for n in progress]}")
        if notes[0]["sub"] != 1 or notes[-1]["sub"] != 3:
            failures.append(f"scan does not open with sub 1 and close with sub 3: {notes[0]} {notes[-1]}")
        found = {}
        for n in progress:
            for c in n["channels"]:
                found[c["service_id"]] = c
            if n["word3"] != len(n["channels"]):
                failures.append(f"note count {n['word3']} for {len(n['channels'])} channels")
        for t in ground:
            for s in t["services"]:
                c = found.pop(s["service_id"], None)
                if c is None:
                    failures.append(f"service {s['service_id']} of channel {t['channel']} not reported")
                    continue
                if round(c["frequency"] / 1000) != t["frequency_khz"]:
                    failures.append(f"service {s['service_id']} on {c['frequency']} Hz, not {t['frequency_khz']} kHz")
                if c["name"] != s["name"] or c["ts_name"] != t["ts_name"]:
                    failures.append(f"service {s['service_id']}: {c['name']!r}/{c['ts_name']!r}, "
                                    f"expected {s['name']!r}/{t['ts_name']!r}")
        if found:
            failures.append(f"services not in channels.json: {sorted(found)}")

        first = min(t["channel"] for t in ground if any(not s["one_segment"] for s in t["services"]))
        search = lines(run([probe, "scan", "--map", cmap, "--waves", "1", "--search"]))
        last = search[-1]
        if (last["note"], last["sub"], last["word1"], last["count"]) != (42, 3, first, 1):
            failures.append(f"search ended with {last}, expected channel {first} with a match")
        if len(search) != first + 1:
            failures.append(f"search posted {len(search)} notes for {first} channels")

        # The expected list: the schedule events of the service from the current three-hour
        # segment of today up to the end of the same segment tomorrow.
        stream = ground[0]
        sid = stream["services"][0]["service_id"]
        jst = datetime.datetime.fromisoformat(info["jst_start"])
        day0 = jst.replace(hour=0, minute=0, second=0, microsecond=0)
        lo = day0 + datetime.timedelta(hours=3 * (jst.hour // 3))
        hi = lo + datetime.timedelta(days=1, hours=3)
        expected = {}
        for sec in lines(run([probe, "tables", os.path.join(out, stream["file"])])):
            if sec.get("table") == "eit" and 0x50 <= sec["table_id"] <= 0x57 and sec["service_id"] == sid:
                for e in sec["events"]:
                    start = datetime.datetime.fromisoformat(e["start"])
                    if lo <= start < hi:
                        expected[e["event_id"]] = (e["start"], e["duration"])
        outputs = []
        for zone in ("UTC", "America/New_York"):
            env = dict(os.environ, TZ=zone)
            got = lines(run([probe, "programs", "--map", cmap, "--service", str(sid)], env))
            outputs.append(got)
            epg = [g["epg_note"] for g in got if "epg_note" in g]
            if epg != [{"wave": 1, "tsid": stream["transport_stream_id"]}]:
                failures.append(f"TZ={zone}: EPG notes {epg}")
            programs = [g["program"] for g in got if "program" in g]
            listed = {p["event_id"]: (p["start"], p["duration"]) for p in programs}
            if listed != expected or not expected:
                failures.append(f"TZ={zone}: programmes {sorted(listed.items())}, expected {sorted(expected.items())}")
            if [p["start"] for p in programs] != sorted(p["start"] for p in programs):
                failures.append(f"TZ={zone}: programmes out of order")
            if any(not p["title"] or "\ufffd" in p["title"] for p in programs):
                failures.append(f"TZ={zone}: a title is empty or undecoded: {programs}")
        if outputs[0] != outputs[1]:
            failures.append("programs differs between TZ=UTC and TZ=America/New_York")
    for f in failures:
        print(f)
    print("scanners check:", "FAILED" if failures else "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
