#!/usr/bin/env python3
"""A GUPnP control point's reading of one container of the media server on the loopback
interface: the items of a BrowseDirectChildren, as GUPnP's DIDL-Lite parser gives them.

Usage: gupnp_browse.py OUT_JSON OBJECT_ID

OUT_JSON gets a list of {"id", "title", "channelName", "res", "duration", "size", "serviceType"}
in document order, where res is the URI of the item's video/X-bzd1 resource, duration and size
that resource's (seconds and bytes, -1 when it gives none) and serviceType the text of its
serviceType element (or null). Exit status 0 when the device answered."""
import json
import os
import re
import sys
from xml.sax.saxutils import unescape

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tuner-server", "media-server", "tests"))
import gi  # noqa: E402

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
gi.require_version("GUPnPAV", "1.0")
from gi.repository import GLib, GObject, GUPnP, GUPnPAV  # noqa: E402
from upnp_action import loopback_context  # noqa: E402

CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"
# The item's own XML as GUPnP gives it uses the document's prefixes without declaring them.
CHANNEL_NAME = re.compile(r"<(\w+:)?channelName(?:\s[^>]*)?>([^<]*)</(\w+:)?channelName>")
SERVICE_TYPE = re.compile(r"<(\w+:)?serviceType(?:\s[^>]*)?>([^<]*)</(\w+:)?serviceType>")


def gvalue(text):
    v = GObject.Value()
    v.init(GObject.TYPE_STRING)
    v.set_string(text)
    return v


def main():
    out_path, oid = sys.argv[1], sys.argv[2]
    loop = GLib.MainLoop()
    state = {"items": None, "error": None}
    keep = []
    ctx = loopback_context()
    cp = GUPnP.ControlPoint.new(ctx, "urn:schemas-upnp-org:device:MediaServer:1")

    def on_device(_cp, device):
        if state["items"] is not None:
            return
        cds = device.get_service(CDS)
        keep.extend([device, cds])
        names = ["ObjectID", "BrowseFlag", "Filter", "StartingIndex", "RequestedCount", "SortCriteria"]
        values = [oid, "BrowseDirectChildren", "*", "0", "0", ""]
        action = GUPnP.ServiceProxyAction.new_from_list("Browse", names, [gvalue(v) for v in values])
        try:
            cds.call_action(action, None)
            _ok, got = action.get_result_list(["Result"], [GObject.TYPE_STRING])
        except GLib.Error as e:
            state["error"] = e.message
            loop.quit()
            return
        items = []

        def on_item(_p, item):
            try:
                take(item)
            except Exception as e:  # a signal handler's exception would be lost
                state["error"] = repr(e)

        def take(item):
            entry = {"id": item.get_id(), "title": item.get_title(), "channelName": None, "res": None,
                     "duration": -1, "size": -1, "serviceType": None}
            m = CHANNEL_NAME.search(item.get_xml_string())
            if m:
                entry["channelName"] = unescape(m.group(2))
            m = SERVICE_TYPE.search(item.get_xml_string())
            if m:
                entry["serviceType"] = m.group(2).strip()
            for res in item.get_resources():
                info = res.get_protocol_info()
                if info is not None and info.get_mime_type() == "video/X-bzd1":
                    entry["res"] = res.get_uri()
                    entry["duration"] = res.get_duration()
                    entry["size"] = res.get_size64()
                    break
            items.append(entry)

        parser = GUPnPAV.DIDLLiteParser.new()
        parser.connect("item-available", on_item)
        try:
            parser.parse_didl(got[0] or "")
        except GLib.Error as e:
            state["error"] = e.message
        state["items"] = items
        loop.quit()

    cp.connect("device-proxy-available", on_device)
    cp.set_active(True)
    GLib.timeout_add_seconds(30, loop.quit)
    loop.run()
    with open(out_path, "w") as f:
        json.dump(state["items"] if state["error"] is None else {"error": state["error"]}, f,
                  ensure_ascii=False)
    return 0 if state["items"] is not None and state["error"] is None else 1


if __name__ == "__main__":
    sys.exit(main())
