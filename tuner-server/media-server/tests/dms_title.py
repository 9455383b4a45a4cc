#!/usr/bin/env python3
"""A GUPnP control point that finds the media server on the loopback interface, lists the
recorded-titles container ("20") of its content directory, then reads a recorded title from its
stream URL: from each TimeSeekRange.dlna.org start given, one request
right after the other (each answer's status and headers kept, its body written to a file), then
whole with ffprobe. Every request takes the URL exactly as the directory published it.

Usage: dms_title.py OUT_JSON URL SEEK_MS[,SEEK_MS...] BODY_FILE [DESTROY_ID]

Body N (from 0) goes to BODY_FILE.N. The JSON holds what was seen: the device, the items of
container "20" ("recorded": id, title and resource URL each), the seeked
answers' status, headers and size ("seeks"), and the stream types ffprobe found in the whole
title. With DESTROY_ID, the control point then subscribes to the content directory's events,
destroys that object and keeps its answer ("destroy"), the ContainerUpdateIDs values evented
within 40 s ("events"), the last update id evented for container "20" beside the UpdateID that
a Browse of "20" (children and metadata) answers once both agree or 10 s after the first
("update_ids") and the items of container "20" after it ("recorded_after"). Exit status
0 when the device was found, every seeked answer was 200 with a body, and ffprobe found a video
and an audio stream, else 1."""
import http.client
import json
import sys
import time
import urllib.parse
import xml.etree.ElementTree as ET

import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from upnp_action import call, loopback_context, probe  # noqa: E402
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"
NS = {"d": "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/",
      "dc": "http://purl.org/dc/elements/1.1/"}


KEEP = []  # proxies that are collected drop their subscription
DEVICE = []


def find_device(seconds):
    """The UDN of the first media server that shows up on lo within `seconds` and the items of
    its recorded-titles container, or None and []."""
    loop = GLib.MainLoop()
    found = {}
    keep = KEEP
    ctx = loopback_context()
    cp = GUPnP.ControlPoint.new(ctx, "urn:schemas-upnp-org:device:MediaServer:1")
    KEEP.extend([ctx, cp])

    def on_device(_cp, device):
        if "udn" not in found:
            DEVICE.append(device)
            found["udn"] = device.get_udn()
            keep.append(device)
            found["recorded"] = recorded(device.get_service(CDS))
            loop.quit()

    cp.connect("device-proxy-available", on_device)
    cp.set_active(True)
    GLib.timeout_add_seconds(seconds, loop.quit)
    loop.run()
    cp.set_active(False)
    return found.get("udn"), found.get("recorded", [])


def recorded(cds):
    """Id, title and resource URL of each item of container "20"."""
    if cds is None:
        return [{"error": "no content directory"}]
    got = call(cds, "Browse", {"ObjectID": "20", "BrowseFlag": "BrowseDirectChildren",
                               "Filter": "*", "StartingIndex": "0", "RequestedCount": "0",
                               "SortCriteria": ""}, ["Result", "NumberReturned"])
    if "error" in got:
        return [got]
    found = []
    for obj in list(ET.fromstring(got["Result"])) if got.get("Result") else []:
        found.append({"id": obj.get("id"), "title": obj.findtext("dc:title", "", NS),
                      "res": obj.findtext("d:res", "", NS)})
    return found


def browsed_update_id(cds, flag):
    got = call(cds, "Browse", {"ObjectID": "20", "BrowseFlag": flag, "Filter": "*",
                               "StartingIndex": "0", "RequestedCount": "0", "SortCriteria": ""},
               ["UpdateID"])
    return got.get("UpdateID", got)


def destroy(object_id, report):
    """Subscribes to the content directory's events, destroys the object and waits up to 40 s
    in all for an evented ContainerUpdateIDs naming container 20; then compares the update id
    evented for "20" with the UpdateID its Browse answers, which a control point matches."""
    cds = DEVICE[0].get_service(CDS)
    KEEP.append(cds)
    loop = GLib.MainLoop()
    report["events"] = []
    evented = {}
    compare = {"started": None, "destroyed_at": 0}

    def send_destroy():
        compare["destroyed_at"] = len(report["events"])
        report["destroy"] = call(cds, "DestroyObject", {"ObjectID": object_id}, [])

    def compare_ids():
        ids = {"evented": evented.get("20"),
               "children": browsed_update_id(cds, "BrowseDirectChildren"),
               "metadata": browsed_update_id(cds, "BrowseMetadata")}
        report["update_ids"] = ids
        agree = ids["evented"] == ids["children"] == ids["metadata"]
        if agree or time.monotonic() - compare["started"] > 10:
            GLib.timeout_add(300, loop.quit)
            return False
        return True  # a later change of "20" may still be on its way: compare again

    def on_update(_proxy, _var, value, _data):
        text = value.get_string() if hasattr(value, "get_string") else str(value)
        report["events"].append(text)
        pairs = (text or "").split(",")
        for n in range(0, len(pairs) - 1, 2):
            evented[pairs[n]] = pairs[n + 1]
        if "destroy" not in report:
            send_destroy()
        # The events since the destroy: the initial one may name "20" too, with its id before.
        since = report["events"][compare["destroyed_at"]:]
        if compare["started"] is None and any(
                e.startswith("20,") or ",20," in "," + e for e in since if e):
            compare["started"] = time.monotonic()
            GLib.timeout_add(300, compare_ids)

    cds.add_notify("ContainerUpdateIDs", GObject.TYPE_STRING, on_update, None)
    cds.connect("subscription-lost", lambda _proxy, error: report.setdefault("lost", []).append(str(error)))
    cds.set_subscribed(True)
    tries = [0]

    def without_initial_event():
        # A subscription that brought no initial event within 5 s is made again, six times at
        # most: the server's initial event can reach the control point before the control point
        # has the answer to its SUBSCRIBE, and then that subscription hears nothing (on a
        # loaded host two tries in a row have lost it). The destroy waits for a subscription
        # that works, or goes ahead after the last try.
        if "destroy" in report or report["events"]:
            return False
        tries[0] += 1
        if tries[0] <= 6:
            report["resubscribed"] = tries[0]
            cds.set_subscribed(False)
            cds.set_subscribed(True)
            return True
        send_destroy()
        return False

    GLib.timeout_add_seconds(5, without_initial_event)
    GLib.timeout_add_seconds(70, loop.quit)
    loop.run()
    report["recorded_after"] = recorded(cds)


def seeked_read(url, seek_ms, body_path):
    """GET with a TimeSeekRange of seek_ms: the status, the headers (lower-case names) and the
    body's size; the body goes to body_path."""
    u = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(u.hostname, u.port, timeout=60)
    npt = "npt=%d.%03d-" % (seek_ms // 1000, seek_ms % 1000)
    conn.request("GET", u.path, headers={"TimeSeekRange.dlna.org": npt, "Connection": "close"})
    resp = conn.getresponse()
    headers = {k.lower(): v for k, v in resp.getheaders()}
    size = 0
    with open(body_path, "wb") as f:
        while True:
            block = resp.read(65536)
            if not block:
                break
            f.write(block)
            size += len(block)
    conn.close()
    return {"status": resp.status, "headers": headers, "bytes": size, "asked": npt}


def main():
    out_path, url, body_path = sys.argv[1], sys.argv[2], sys.argv[4]
    seeks = [int(ms) for ms in sys.argv[3].split(",")]
    report = {"url": url, "seeks": []}
    report["udn"], report["recorded"] = find_device(60)
    if report["udn"]:
        for n, ms in enumerate(seeks):
            start = time.monotonic()
            got = seeked_read(url, ms, "%s.%d" % (body_path, n))
            got["seconds"] = round(time.monotonic() - start, 1)
            report["seeks"].append(got)
        # The title's stream slot is free again once a seeked answer ended.
        start = time.monotonic()
        report["probe"] = probe(url, "-analyzeduration", "2000000", "-probesize", "200000")
        report["probe"]["seconds"] = round(time.monotonic() - start, 1)
        if len(sys.argv) > 5:
            destroy(sys.argv[5], report)
    with open(out_path, "w") as f:
        json.dump(report, f, ensure_ascii=False, indent=1)
    answered = len(report["seeks"]) == len(seeks) and all(
        s.get("status") == 200 and s.get("bytes", 0) > 0 for s in report["seeks"])
    types = report.get("probe", {}).get("types", [])
    if answered and "video" in types and "audio" in types:
        return 0
    print("the title did not stream: %r" % report)
    return 1


if __name__ == "__main__":
    sys.exit(main())
