#!/usr/bin/env python3
"""receiver-probe watch checked from outside.

  watch_check.py RECEIVER_PROBE TSGEN

On every file of the default broadcast, `receiver-probe watch` (section server over the file
demuxer) reports updates of the PAT with the transport_stream_id of channels.json, the NIT with
its network_id, the SDT with the transport_stream_id, the TOT and the BIT with the
original_network_id, complete EIT schedule segments (all 32 of the basic table's four days) of
the first service, on CS both NBITs, and no time-out. One file is also watched paced by its PCR.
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


def watch(probe, path, key, extra=()):
    types = "pat,nit,sdt,tot,bit,eit-schedule,nbit-reference,nbit-message"
    out = subprocess.run([probe, "watch", path, "--type", types, "--key", str(key), *extra], check=True,
                         capture_output=True, text=True, timeout=120).stdout
    return [json.loads(line) for line in out.splitlines()]


def check(name, lines, ts, paced):
    def of(kind, event):
        return [l for l in lines if l["type"] == kind and l["event"] == event]

    timeouts = [l for l in lines if l["event"] == "timeout"]
    if timeouts:
        fail("%s: time-outs %s" % (name, timeouts[:3]))
    expected = {"pat": ts["transport_stream_id"], "nit": ts["network_id"], "sdt": ts["transport_stream_id"],
                "bit": ts["original_network_id"], "tot": 0}
    for kind, key in expected.items():
        updates = of(kind, "update")
        if not updates:
            fail("%s: no %s update" % (name, kind))
        if any(u["key"] != key for u in updates):
            fail("%s: %s keys %s, expected %d" % (name, kind, sorted({u["key"] for u in updates}), key))
        if kind != "tot" and any(u["count"] < 1 or u["version"] is None for u in updates):
            fail("%s: %s served nothing: %s" % (name, kind, updates[0]))
    first = ts["services"][0]["service_id"]
    segments = {l["section"] // 8 for l in of("eit-schedule", "partial") if l["key"] == first}
    if not paced and segments != set(range(32)):
        fail("%s: complete schedule segments of service %d: %s" % (name, first, sorted(segments)))
    if paced and not segments:
        fail("%s: no complete schedule segment while paced" % name)
    nbits = {l["type"] for l in lines if l["type"].startswith("nbit") and l["event"] == "update"}
    if ts["wave"] == "cs" and nbits != {"nbit-reference", "nbit-message"}:
        fail("%s: NBIT updates %s" % (name, sorted(nbits)))


def main():
    probe, tsgen = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="watch-check-")
    try:
        out = os.path.join(work, "broadcast")
        subprocess.run([tsgen, "--preset", "default", "--out", out, "--seconds", "3", "--no-media"], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(out, "channels.json"), encoding="utf-8") as f:
            streams = json.load(f)["transport_streams"]
        if not any(ts["wave"] == "cs" for ts in streams):
            fail("the default broadcast has no CS stream")
        for ts in streams:
            path = os.path.join(out, ts["file"])
            check(ts["file"], watch(probe, path, ts["services"][0]["service_id"]), ts, False)
        ts = streams[0]
        lines = watch(probe, os.path.join(out, ts["file"]), ts["services"][0]["service_id"], ("--seconds", "2"))
        check(ts["file"] + " paced", lines, ts, True)
        print("OK: %d files" % len(streams))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
