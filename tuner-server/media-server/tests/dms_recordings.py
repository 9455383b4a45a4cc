#!/usr/bin/env python3
"""A GUPnP control point that finds the media server on the loopback interface and browses its
recorded-titles container ("20").

Usage: dms_recordings.py OUT_JSON

Writes {"items": [{"id", "title", "res": [{"url", "attributes": {name: value}}]}]} (every
attribute of each res element), or {"error"} when no media server showed up within 60 s or the
Browse failed. Exit status 0 when the container was read."""
import json
import sys
import xml.etree.ElementTree as ET

import gi

gi.require_version("GUPnP", "1.6")
from upnp_action import call, loopback_context  # noqa: E402
from gi.repository import GLib, GUPnP  # noqa: E402

CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"
DIDL = "{urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/}"
DC = "{http://purl.org/dc/elements/1.1/}"


def main():
    out_path = sys.argv[1]
    report = {}
    keep = []
    loop = GLib.MainLoop()
    ctx = loopback_context()
    cp = GUPnP.ControlPoint.new(ctx, "urn:schemas-upnp-org:device:MediaServer:1")
    keep.extend([ctx, cp])

    def on_device(_cp, device):
        if "items" in report or "error" in report:
            return
        keep.append(device)
        got = call(device.get_service(CDS), "Browse",
                   {"ObjectID": "20", "BrowseFlag": "BrowseDirectChildren", "Filter": "*",
                    "StartingIndex": "0", "RequestedCount": "0", "SortCriteria": ""}, ["Result"])
        if "error" in got:
            report["error"] = got
        else:
            items = []
            for obj in list(ET.fromstring(got["Result"])) if got.get("Result") else []:
                items.append({"id": obj.get("id"), "title": obj.findtext(DC + "title", ""),
                              "res": [{"url": (r.text or "").strip(), "attributes": dict(r.attrib)}
                                      for r in obj.findall(DIDL + "res")]})
            report["items"] = items
        loop.quit()

    cp.connect("device-proxy-available", on_device)
    cp.set_active(True)
    GLib.timeout_add_seconds(60, loop.quit)
    loop.run()
    cp.set_active(False)
    if "items" not in report and "error" not in report:
        report["error"] = "no media server within 60 s"
    with open(out_path, "w") as f:
        json.dump(report, f)
    return 0 if "items" in report else 1


if __name__ == "__main__":
    sys.exit(main())
