#!/usr/bin/env python3
"""A GUPnP control point that finds the media server on the loopback interface, browses its
content directory and watches its container updates.

Usage: dms_browse.py OUT_JSON READY_FILE [CHANNELS_JSON]

Writes READY_FILE once subscribed to the content directory's events (its initial event has
come; 120 s for finding and browsing the server), then waits 60 s more for a ContainerUpdateIDs
event that names a container. The JSON holds what was seen; the
checks that fail are printed and make the exit status 1. With CHANNELS_JSON (the simulated
tuner's map) the BS container must hold one item per BS service of the map."""
import json
import sys
import xml.etree.ElementTree as ET

import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from upnp_action import call, gvalue, loopback_context  # noqa: E402
from gi.repository import GLib, GObject, GSSDP, GUPnP  # noqa: E402

CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"
CM = "urn:schemas-upnp-org:service:ConnectionManager:1"


NS = {"d": "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/",
      "dc": "http://purl.org/dc/elements/1.1/",
      "upnp": "urn:schemas-upnp-org:metadata-1-0/upnp/"}


def items(didl):
    found = []
    if not didl:
        return found
    root = ET.fromstring(didl)
    for obj in list(root):
        entry = {"id": obj.get("id"), "parent": obj.get("parentID"),
                 "title": obj.findtext("dc:title", "", NS),
                 "class": obj.findtext("upnp:class", "", NS),
                 "channelName": obj.findtext("upnp:channelName", "", NS)}
        res = obj.find("d:res", NS)
        if res is not None:
            entry["res"] = res.text
            entry["protocol"] = res.get("protocolInfo")
        found.append(entry)
    return found


def main():
    out_path, ready_path = sys.argv[1], sys.argv[2]
    channels = sys.argv[3] if len(sys.argv) > 3 else None
    loop = GLib.MainLoop()
    report = {"events": []}
    keep = []
    ctx = loopback_context()
    cp = GUPnP.ControlPoint.new(ctx, "urn:schemas-upnp-org:device:MediaServer:1")

    # The wait for an update starts once subscribed: on a loaded machine finding and browsing
    # the server can take most of a minute before it.
    def now_ready():
        report["subscribed"] = True
        with open(ready_path, "w") as f:
            f.write("subscribed\n")
        GLib.timeout_add_seconds(60, loop.quit)

    def give_up_unless_ready():
        if not report.get("subscribed"):
            loop.quit()
        return False

    def on_update(_proxy, _var, value, _data):
        text = value.get_string() if hasattr(value, "get_string") else str(value)
        report["events"].append(text)
        # The first event is the subscription's initial one: from then on updates reach us.
        if not report.get("subscribed"):
            now_ready()
        if text:
            GLib.timeout_add(300, loop.quit)

    def on_lost(_proxy, error):
        report.setdefault("lost", []).append(str(error))

    def on_device(_cp, device):
        if "model" in report:
            return
        report["model"] = device.get_model_name()
        report["udn"] = device.get_udn()
        cds = device.get_service(CDS)
        cm = device.get_service(CM)
        keep.extend([device, cds, cm])  # a proxy that is collected drops its subscription
        report["protocols"] = call(cm, "GetProtocolInfo", {}, ["Source", "Sink"])
        browse = lambda oid: call(cds, "Browse", {
            "ObjectID": oid, "BrowseFlag": "BrowseDirectChildren", "Filter": "*",
            "StartingIndex": 0, "RequestedCount": 0, "SortCriteria": ""},
            ["Result", "NumberReturned", "TotalMatches", "UpdateID"])
        root = browse("0")
        report["root"] = items(root.get("Result", ""))
        report["containers"] = {}
        for oid in ("10", "11", "12", "20", "30", "32", "33"):
            r = browse(oid)
            report["containers"][oid] = items(r["Result"]) if "Result" in r else r
        paged = call(cds, "Browse", {
            "ObjectID": "0", "BrowseFlag": "BrowseDirectChildren", "Filter": "*",
            "StartingIndex": 2, "RequestedCount": 3, "SortCriteria": ""},
            ["Result", "NumberReturned", "TotalMatches", "UpdateID"])
        report["paged"] = [paged.get("NumberReturned"), paged.get("TotalMatches"),
                           [i["id"] for i in items(paged.get("Result", ""))]]
        report["missing"] = call(cds, "Browse", {
            "ObjectID": "99", "BrowseFlag": "BrowseMetadata", "Filter": "*",
            "StartingIndex": 0, "RequestedCount": 0, "SortCriteria": ""}, ["Result"])
        # The recorder of this host refuses deletions (501); an id that is no title is 701.
        report["destroy_title"] = call(cds, "DestroyObject", {"ObjectID": "20_5"}, [])
        report["destroy_other"] = call(cds, "DestroyObject", {"ObjectID": "11_0101"}, [])
        cds.add_notify("ContainerUpdateIDs", GObject.TYPE_STRING, on_update, None)
        cds.connect("subscription-lost", on_lost)
        cds.set_subscribed(True)

        # The control point drops the initial event now and then when it comes in before the
        # subscription's answer is taken; after a while go on without it, since the later
        # events come all the same.
        def subscribed_anyway():
            if not report.get("subscribed"):
                report["initial_event_missed"] = True
                now_ready()
            return False

        GLib.timeout_add_seconds(5, subscribed_anyway)

    cp.connect("device-proxy-available", on_device)
    cp.set_active(True)
    GLib.timeout_add_seconds(120, give_up_unless_ready)
    loop.run()
    with open(out_path, "w") as f:
        json.dump(report, f, ensure_ascii=False, indent=1)
    return check(report, channels)


def check(report, channels):
    failures = []

    def expect(cond, what):
        if not cond:
            failures.append(what)

    # The product information of the tuner server's initial settings.
    expect(report.get("model") == "NTX-M100", "model name %r" % report.get("model"))
    if "root" not in report:
        print("the media server was not found")
        return 1
    expect([i["id"] for i in report["root"]] ==
           ["10", "11", "12", "20", "30", "31", "32", "33", "34"], "root %r" % report["root"])
    expect(report["paged"] == ["3", "9", ["12", "20", "30"]], "paging %r" % report["paged"])
    expect(report["missing"].get("error") == 701, "unknown object %r" % report["missing"])
    expect(report["destroy_title"].get("error") == 501, "destroy %r" % report["destroy_title"])
    expect(report["destroy_other"].get("error") == 701, "destroy %r" % report["destroy_other"])
    classes = lambda oid: [i["class"] for i in report["containers"][oid]]
    expect(classes("32") == ["object.item.textItem.tunerInfo", "object.item.textItem.networkInfo"],
           "tuner info %r" % classes("32"))
    expect(classes("33") == ["object.item.textItem.progressInfo"] * 3 +
           ["object.item.textItem.tunerState"], "state objects %r" % classes("33"))
    source = report["protocols"].get("Source", "")
    expect("DLNA.ORG_OP=00" in source and "DLNA.ORG_OP=10" in source, "protocols %r" % source)
    expect(any(e.startswith("33,") for e in report["events"] if e),
           "container updates %r" % report["events"])
    if channels:
        with open(channels) as f:
            cmap = json.load(f)
        bs = sorted("11_%04x" % s["service_id"] for ts in cmap["transport_streams"]
                    if ts["wave"] == "bs" for s in ts["services"])
        got = report["containers"]["11"]
        expect(sorted(i["id"] for i in got) == bs, "BS items %r, want %r" % (got, bs))
        for i in got:
            expect(i.get("res", "").startswith("http://127.0.0.1:50125/live.BS."),
                   "live URL %r" % i.get("res"))
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
