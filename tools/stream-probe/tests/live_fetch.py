#!/usr/bin/env python3
"""A GUPnP control point finds quarn-dms on the loopback interface, scans the BS channels
through the vendor control service, takes the first channel of the BS container with its
resource URL as published, and runs `stream-probe fetch` on it for 8 seconds. Then checks the
file: whole 3,008-byte units, no continuity break on any PID except where the simulated tuner
starts its file again (where the PCR goes back), and ffprobe finds MPEG-2 video and AAC.

Usage: live_fetch.py STREAM_PROBE OUT_DIR

Exit status 0 when every check holds; else 1 with the reason."""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# The media server's tests hold the GUPnP helpers (action calls, GValues).
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "tuner-server", "media-server", "tests"))

import gi  # noqa: E402

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from upnp_action import call, loopback_context  # noqa: E402
from dms_stream import browse, served, BZC, CDS  # noqa: E402
from gi.repository import GLib, GUPnP  # noqa: E402


def find_live_url():
    """The first BS channel's URL as published, once the media server serves it (None when it
    is not listed or not served), and what was seen."""
    loop = GLib.MainLoop()
    found = {}
    keep = []
    ctx = loopback_context()
    cp = GUPnP.ControlPoint.new(ctx, "urn:schemas-upnp-org:device:MediaServer:1")

    def on_device(_cp, device):
        if "udn" in found:
            return
        found["udn"] = device.get_udn()
        cds, bzc = device.get_service(CDS), device.get_service(BZC)
        keep.extend([device, cds, bzc])
        if bzc is None:
            loop.quit()
            return
        call(bzc, "X_StartChannelScan", {"BroadcastWave": "bs", "Range": "", "FrequencyList": "",
                                         "TransportStreamIDs": "", "ScanType": "initial", "AreaCode": "0"},
             ["ReportContainerID", "ScanID"])
        tries = [0]

        def poll():
            urls = browse(cds, "11")
            if urls:
                found["item"], found["url"] = urls[0]
                loop.quit()
                return False
            tries[0] += 1
            return tries[0] < 1200

        GLib.timeout_add(100, poll)

    cp.connect("device-proxy-available", on_device)
    cp.set_active(True)
    GLib.timeout_add_seconds(150, loop.quit)
    loop.run()
    url = found.get("url")
    if url:
        ok, found["answers"] = served(url)
        if not ok:
            return None, found
    if len(found.get("answers", [])) > 1:
        print("the URL was served after %r" % found["answers"])
    return url, found


def continuity_breaks(data):
    """Breaks of the continuity counter not explained by a restart of the file."""
    last = {}      # pid -> (packet index, counter)
    restarts = []  # packet indices where the PCR went back
    last_pcr = None
    bad = []
    # The media server streams 188-byte packets or 192-byte ones (a 4-byte time stamp before
    # each packet); the first packets say which.
    size, skip = 188, 0
    if len(data) >= 2 * 192 + 5 and data[0] != 0x47 and data[4] == 0x47 and data[196] == 0x47:
        size, skip = 192, 4
    for i in range(len(data) // size):
        p = data[i * size + skip:(i + 1) * size]
        if p[0] != 0x47:
            return ["no sync byte at packet %d" % i]
        pid = (p[1] & 0x1F) << 8 | p[2]
        afc = (p[3] >> 4) & 3
        if afc & 2 and p[4] >= 7 and p[5] & 0x10:
            pcr = p[6] << 25 | p[7] << 17 | p[8] << 9 | p[9] << 1 | p[10] >> 7
            if last_pcr is not None and pcr < last_pcr:
                restarts.append(i)
            last_pcr = pcr
        if pid == 0x1FFF or not afc & 1:
            continue
        cc = p[3] & 0x0F
        if pid in last:
            j, prev = last[pid]
            if cc != (prev + 1) & 0x0F and cc != prev and not any(j < r <= i for r in restarts):
                bad.append("PID 0x%04X: counter %d after %d at packet %d" % (pid, cc, prev, i))
        last[pid] = (i, cc)
    return bad


def main():
    probe, out_dir = sys.argv[1], sys.argv[2]
    url, seen = find_live_url()
    if not url:
        print("FAIL: no BS channel listed and served: %r" % seen)
        return 1
    out = os.path.join(out_dir, "live.ts")
    run = subprocess.run([probe, "fetch", url, "--seconds", "8", "--out", out], capture_output=True, text=True,
                         timeout=60)
    try:
        summary = json.loads(run.stdout)
    except ValueError:
        print("FAIL: stream-probe said %r %r" % (run.stdout, run.stderr))
        return 1
    size = os.path.getsize(out)
    print("url %s: %s, %d bytes" % (url, summary, size))
    if summary["units"] == 0 or size % 3008 or summary["statuses"]:
        print("FAIL: not whole 3,008-byte units, or a status report")
        return 1
    with open(out, "rb") as f:
        bad = continuity_breaks(f.read())
    if bad:
        print("FAIL: %s" % bad[:5])
        return 1
    streams = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", out],
                                        capture_output=True, text=True, timeout=60).stdout or "{}").get("streams", [])
    codecs = {s.get("codec_name") for s in streams}
    if "mpeg2video" not in codecs or "aac" not in codecs:
        print("FAIL: ffprobe found %s" % sorted(c for c in codecs if c))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
