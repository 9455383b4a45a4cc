#!/usr/bin/env python3
"""A GUPnP control point's reading of the media server's recordings on the loopback interface.

Usage: gupnp_recordings.py   prints one JSON array: the items of the recorded-titles container
("20") of the first MediaServer:1 found, each with "id", "title", "url" and "duration" (the
first resource's duration in seconds, null without one); exit 1 when no server is found
within 30 s or the browse fails."""
import json
import sys
import xml.etree.ElementTree as ET

import gi

gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GUPnP  # noqa: E402

sys.path.insert(0, sys.argv[1] if len(sys.argv) > 1 else ".")
from upnp_action import call, loopback_context  # noqa: E402

CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"
NS = {"d": "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/", "dc": "http://purl.org/dc/elements/1.1/"}


def seconds(text):
    if not text:
        return None
    h, m, s = text.split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)


def main():
    loop = GLib.MainLoop()
    found = []
    ctx = loopback_context()
    cp = GUPnP.ControlPoint.new(ctx, "urn:schemas-upnp-org:device:MediaServer:1")

    def on_device(_cp, device):
        if not found:
            found.append(device)
            loop.quit()

    cp.connect("device-proxy-available", on_device)
    cp.set_active(True)
    GLib.timeout_add_seconds(30, loop.quit)
    loop.run()
    if not found:
        return 1
    cds = found[0].get_service(CDS)
    answer = call(cds, "Browse", {"ObjectID": "20", "BrowseFlag": "BrowseDirectChildren", "Filter": "*",
                                  "StartingIndex": 0, "RequestedCount": 0, "SortCriteria": ""},
                  ["Result", "NumberReturned"])
    if "error" in answer:
        print(json.dumps(answer))
        return 1
    items = []
    for obj in ET.fromstring(answer["Result"]) if answer["Result"] else []:
        res = obj.find("d:res", NS)
        items.append({"id": obj.get("id"), "title": obj.findtext("dc:title", "", NS),
                      "url": res.text if res is not None else None,
                      "duration": seconds(res.get("duration")) if res is not None else None})
    print(json.dumps(items))
    return 0


if __name__ == "__main__":
    sys.exit(main())
