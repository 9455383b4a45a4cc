#!/usr/bin/env python3
"""A GUPnP control point that subscribes to the media server's scheduled-recording service,
creates a record schedule, finds it in the browse of record schedules and deletes it, seeing a
StateChange event after the creation and after the deletion.

Usage: dms_schedule.py OUT_JSON WAVE NETWORK_ID TS_ID SERVICE_ID START

WAVE is tb, bs or cs; the ids are numbers; START is the local start time as
YYYY-MM-DDTHH:MM:SS. The JSON holds what was seen. Exit status 0 when every step held."""
import json
import sys
import time
import xml.etree.ElementTree as ET

import gi

gi.require_version("GUPnP", "1.6")
gi.require_version("GSSDP", "1.6")
from upnp_action import call, gvalue, loopback_context  # noqa: E402
from gi.repository import GLib, GObject, GUPnP  # noqa: E402

SRS = "urn:schemas-tavrel-com:service:X_ScheduledRecording:1"
NS = {"s": "urn:schemas-upnp-org:av:srs"}


def browse(srs):
    return call(srs, "X_BrowseRecordSchedules",
                {"Filter": "*", "StartingIndex": 0, "RequestedCount": 0, "SortCriteria": ""},
                ["Result", "NumberReturned", "TotalMatches", "UpdateID"])


def schedule_ids(result):
    try:
        root = ET.fromstring(result)
    except ET.ParseError:
        return None
    return [i.get("id") for i in root.findall("s:item", NS)]


def elements(wave, onid, tsid, sid, start):
    return ("<?xml version=\"1.0\" encoding=\"utf-8\"?>"
            "<srs xmlns=\"urn:schemas-upnp-org:av:srs\" "
            "xmlns:arib=\"urn:schemas-arib-or-jp:elements-1-0/\"><item>"
            "<title>Evening &amp; news</title><class>manual</class>"
            "<desiredRecordQuality>DR</desiredRecordQuality>"
            "<scheduledNetworkID>0x%04x</scheduledNetworkID>"
            "<scheduledTransportStreamID>0x%04x</scheduledTransportStreamID>"
            "<scheduledServiceID>0x%04x</scheduledServiceID>"
            "<arib:objectType>%s</arib:objectType>"
            "<scheduledStartDateTime>%s</scheduledStartDateTime>"
            "<scheduledDuration>1800</scheduledDuration>"
            "<totalDesiredRecordCount>1</totalDesiredRecordCount>"
            "</item></srs>" % (onid, tsid, sid, wave, start))


def main():
    out_path, wave, onid, tsid, sid, start = sys.argv[1:7]
    loop = GLib.MainLoop()
    report = {"events": [], "steps": []}
    keep = []
    ctx = loopback_context()
    cp = GUPnP.ControlPoint.new(ctx, "urn:schemas-upnp-org:device:MediaServer:1")

    def note(step):
        report["steps"].append(step)

    def on_state(_proxy, _var, value, _data):
        text = value.get_string() if hasattr(value, "get_string") else str(value)
        report["events"].append(text)

    def on_lost(_proxy, error):
        report.setdefault("lost", []).append(str(error))

    def run(srs):
        # Each step runs from the main loop so that events are taken between the calls.
        state = {"phase": "subscribed", "mark": 0, "tries": 0}

        def changed_since_mark():
            return len(report["events"]) > state["mark"]

        def tick():
            state["tries"] += 1
            if state["tries"] > 520:
                note("timed out in phase " + state["phase"])
                loop.quit()
                return False
            phase = state["phase"]
            if phase == "subscribed":
                # The initial event says the subscription stands. The control point drops it
                # now and then when it comes in before the subscription's answer is taken, and
                # that subscription may then hear nothing more (on a loaded host two tries in a
                # row have lost it): without it the subscription is made again every 5 s, nine
                # times at most, and after 50 s the steps go on without it.
                if not report["events"] and state["tries"] % 20 == 0 and state["tries"] < 200:
                    report["resubscribed"] = state["tries"] // 20
                    srs.set_subscribed(False)
                    srs.set_subscribed(True)
                if report["events"] or state["tries"] >= 200:
                    report["initial_event"] = bool(report["events"])
                    state["phase"] = "lists"
            elif phase == "lists":
                # The tuner server answers the browse once its reservation lists are loaded.
                b = browse(srs)
                if "error" not in b:
                    report["before"] = schedule_ids(b["Result"])
                    state["mark"] = len(report["events"])
                    created = call(srs, "X_CreateRecordSchedule",
                                   {"Elements": elements(wave, int(onid), int(tsid), int(sid), start)},
                                   ["RecordScheduleID", "Result", "UpdateID"])
                    report["created"] = created
                    if "error" in created:
                        note("create failed")
                        loop.quit()
                        return False
                    state["phase"] = "created"
            elif phase == "created":
                if changed_since_mark():
                    report["create_event"] = report["events"][state["mark"]:]
                    b = browse(srs)
                    report["after_create"] = schedule_ids(b.get("Result", ""))
                    report["after_create_result"] = b.get("Result", b)
                    state["mark"] = len(report["events"])
                    report["deleted"] = call(srs, "X_DeleteRecordSchedule",
                                             {"RecordScheduleID": report["created"]["RecordScheduleID"]}, [])
                    state["phase"] = "deleted"
            elif phase == "deleted":
                if changed_since_mark():
                    report["delete_event"] = report["events"][state["mark"]:]
                    b = browse(srs)
                    report["after_delete"] = schedule_ids(b.get("Result", ""))
                    note("done")
                    loop.quit()
                    return False
            return True

        GLib.timeout_add(250, tick)

    def on_device(_cp, device):
        if "udn" in report:
            return
        report["udn"] = device.get_udn()
        srs = device.get_service(SRS)
        keep.extend([device, srs])  # a proxy that is collected drops its subscription
        if srs is None:
            note("no scheduled-recording service")
            loop.quit()
            return
        srs.add_notify("StateChange", GObject.TYPE_STRING, on_state, None)
        srs.connect("subscription-lost", on_lost)
        srs.set_subscribed(True)
        run(srs)

    cp.connect("device-proxy-available", on_device)
    cp.set_active(True)
    GLib.timeout_add_seconds(140, loop.quit)
    loop.run()
    with open(out_path, "w") as f:
        json.dump(report, f, ensure_ascii=False, indent=1)
    return check(report)


def check(report):
    failures = []

    def expect(cond, what):
        if not cond:
            failures.append(what)

    expect("done" in report["steps"], "the steps did not finish: %r" % report["steps"])
    created = report.get("created", {})
    new_id = created.get("RecordScheduleID")
    expect(new_id is not None and "error" not in created, "create answered %r" % created)
    expect(report.get("create_event"), "no StateChange after the creation")
    expect(new_id in (report.get("after_create") or []),
           "the created schedule %r is not browsed: %r" % (new_id, report.get("after_create")))
    expect(new_id not in (report.get("before") or []), "the id was listed before the creation")
    expect("<title>Evening &amp; news</title>" in report.get("after_create_result", ""),
           "the title is not browsed as given: %r" % report.get("after_create_result"))
    expect(report.get("deleted") == {}, "delete answered %r" % report.get("deleted"))
    expect(report.get("delete_event"), "no StateChange after the deletion")
    expect(report.get("after_delete") is not None and new_id not in report["after_delete"],
           "the deleted schedule is still browsed: %r" % report.get("after_delete"))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
