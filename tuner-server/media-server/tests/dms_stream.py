#!/usr/bin/env python3
"""A GUPnP control point that finds the media server on the loopback interface, scans the BS
channels through the vendor control service, takes the first channel of the BS container and
reads its live stream with ffprobe.

Usage: dms_stream.py OUT_JSON

The JSON holds what was seen: the item, its resource URL and the stream types ffprobe found.
Exit status 0 when ffprobe found a video and an audio stream, else 1."""
import http.client
import json
import sys
import time
import urllib.error
import urllib.request
import xml.etree.ElementTree as ET

import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from upnp_action import call, gvalue, loopback_context, probe  # noqa: E402
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"
BZC = "urn:schemas-tavrel-com:service:X_BriscaControl:1"
NS = {"d": "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/"}


def browse(cds, oid):
    names = ["ObjectID", "BrowseFlag", "Filter", "StartingIndex", "RequestedCount", "SortCriteria"]
    values = [oid, "BrowseDirectChildren", "*", "0", "0", ""]
    action = GUPnP.ServiceProxyAction.new_from_list("Browse", names, [gvalue(v) for v in values])
    try:
        cds.call_action(action, None)
        _ok, got = action.get_result_list(["Result"], [GObject.TYPE_STRING])
    except GLib.Error:
        return []
    urls = []
    for obj in list(ET.fromstring(got[0])) if got and got[0] else []:
        res = obj.find("d:res", NS)
        if res is not None and res.text:
            urls.append((obj.get("id"), res.text))
    return urls


def served(url, seconds=60):
    """Whether the URL answers 200 with a first packet within the seconds. The channel scan
    that listed the URL may still hold the tuner for a moment after the listing shows, and the
    media server answers 503 until it lets go, or ends a stream it began before the first
    packet; a player asks again, and so does this."""
    until = time.monotonic() + seconds
    answers = []
    while True:
        try:
            with urllib.request.urlopen(url, timeout=20) as r:
                if len(r.read(188)) == 188:
                    answers.append(r.status)
                    return True, answers
                answers.append("%d, ended before a packet" % r.status)
        except urllib.error.HTTPError as e:
            answers.append(e.code)
        except http.client.HTTPException as e:
            answers.append("ended before a packet: %r" % e)
        except OSError as e:
            answers.append(str(e))
        if time.monotonic() >= until:
            return False, answers
        time.sleep(0.5)


def main():
    out_path = sys.argv[1]
    loop = GLib.MainLoop()
    report = {"started": time.monotonic()}
    keep = []
    ctx = loopback_context()
    cp = GUPnP.ControlPoint.new(ctx, "urn:schemas-upnp-org:device:MediaServer:1")

    def on_device(_cp, device):
        if "udn" in report:
            return
        report["udn"] = device.get_udn()
        cds = device.get_service(CDS)
        bzc = device.get_service(BZC)
        keep.extend([device, cds, bzc])
        if bzc is None:
            report["error"] = "no vendor control service"
            loop.quit()
            return
        report["scan"] = call(bzc, "X_StartChannelScan", {
            "BroadcastWave": "bs", "Range": "", "FrequencyList": "", "TransportStreamIDs": "",
            "ScanType": "initial", "AreaCode": "0"}, ["ReportContainerID", "ScanID"])
        tries = [0]

        def poll():
            urls = browse(cds, "11")
            if urls:
                report["listed_after"] = round(time.monotonic() - report["started"], 1)
                report["item"], report["url"] = urls[0]
                _ok, report["answers"] = served(report["url"])
                report["probe"] = probe(report["url"])  # exactly as published
                loop.quit()
                return False
            tries[0] += 1
            return tries[0] < 480

        # Every quarter second for two minutes: the listing shows as soon as the scan stored it.
        GLib.timeout_add(250, poll)

    cp.connect("device-proxy-available", on_device)
    cp.set_active(True)
    GLib.timeout_add_seconds(150, loop.quit)
    loop.run()
    with open(out_path, "w") as f:
        json.dump(report, f, ensure_ascii=False, indent=1)
    types = report.get("probe", {}).get("types", [])
    if "video" in types and "audio" in types:
        return 0
    print("no video and audio in the live stream: %r" % report)
    return 1


if __name__ == "__main__":
    sys.exit(main())
