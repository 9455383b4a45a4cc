"""A GUPnP control point that finds the media server on the loopback interface and writes the
BS channel container "11" as JSON lines: object id, service id, name, resource URL and the
frequency text of each item."""
import json
import os
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tuner-server", "media-server", "tests"))
import gi  # noqa: E402

gi.require_version("GUPnP", "1.6")
from upnp_action import call, loopback_context  # noqa: E402
from gi.repository import GLib, GUPnP  # noqa: E402

CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"
NS = {"d": "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/",
      "upnp": "urn:schemas-upnp-org:metadata-1-0/upnp/"}


def text_of(obj, local):
    for child in obj:
        if child.tag.split("}")[-1] == local:
            return child.text or ""
    return ""


def main():
    out_path = sys.argv[1]
    loop = GLib.MainLoop()
    keep = []
    lines = []
    ctx = loopback_context()
    cp = GUPnP.ControlPoint.new(ctx, "urn:schemas-upnp-org:device:MediaServer:1")

    def on_device(_cp, device):
        if keep:
            return
        cds = device.get_service(CDS)
        keep.extend([device, cds])
        r = call(cds, "Browse", {"ObjectID": "11", "BrowseFlag": "BrowseDirectChildren",
                                 "Filter": "*", "StartingIndex": 0, "RequestedCount": 0,
                                 "SortCriteria": ""}, ["Result"])
        root = ET.fromstring(r.get("Result") or "<DIDL-Lite/>")
        for obj in list(root):
            res = obj.find("d:res", NS)
            lines.append({"id": obj.get("id"), "serviceID": text_of(obj, "serviceID"),
                          "name": obj.findtext("upnp:channelName", "", NS),
                          "res": res.text if res is not None else "",
                          "frequency": text_of(obj, "frequency")})
        loop.quit()

    cp.connect("device-proxy-available", on_device)
    cp.set_active(True)
    GLib.timeout_add_seconds(60, loop.quit)
    loop.run()
    with open(out_path, "w") as f:
        for line in lines:
            f.write(json.dumps(line, ensure_ascii=False) + "\n")
    return 0 if keep else 1


if __name__ == "__main__":
    sys.exit(main())
