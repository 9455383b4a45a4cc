#!/usr/bin/env python3
"""A network tuner of the tests: a GUPnP root device (MediaServer:1) on the loopback interface
with the given model code, the lock actions of the X_BriscaControl service and a content
directory that knows one container, the tuner information "32".

  gupnp_tuner.py FOLDER MODEL

Each lock action reads FOLDER/mode at the call: "grant" answers result 1, "refuse" result 0,
a number answers that UPnP error. Every lock call is appended to FOLDER/calls.jsonl as one JSON
object (action and in-arguments). Browsing the children of "32" answers the DIDL-Lite text of
FOLDER/info.xml as it is at the call (701 while there is none, and for any other object);
FOLDER/ready is written once the device's first announcements are out. The storage account's
user id is kept in FOLDER/userid (X_GetBaiduStorageAccountUserID, X_SetBaiduStorageAccountUserID)."""
import json
import os
import sys
import warnings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tuner-server", "media-server", "tests"))
import gi  # noqa: E402
gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402
from upnp_action import loopback_context  # noqa: E402

SERVICE = "urn:schemas-tavrel-com:service:X_BriscaControl:1"
CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"
BROWSE = (["ObjectID", "BrowseFlag", "Filter", "StartingIndex", "RequestedCount", "SortCriteria"],
          ["Result", "NumberReturned", "TotalMatches", "UpdateID"])
ACTIONS = {
    "X_LockBrisca": (["uniqueID"], ["result"]),
    "X_UnlockBrisca": (["uniqueID"], []),
    "X_CheckLockBrisca": ([], ["result"]),
    "X_LockBriscaForContent": (["uniqueID", "contentRes"], ["result"]),
    "X_UnlockBriscaForContent": (["uniqueID", "contentRes"], []),
    "X_CheckLockBriscaForContent": (["contentRes"], ["result"]),
    "X_GetBaiduStorageAccountUserID": ([], ["UserID"]),
    "X_SetBaiduStorageAccountUserID": (["UserID"], []),
}


def description(model):
    return """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major><minor>0</minor></specVersion>
<device><deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>
<friendlyName>Test tuner</friendlyName><manufacturer>TAVREL</manufacturer>
<modelName>%s</modelName><modelNumber>T-1</modelNumber><serialNumber>SN-TEST-1</serialNumber>
<UDN>uuid:0f1e2d3c-aaaa-bbbb-cccc-000000000001</UDN>
<serviceList><service><serviceType>%s</serviceType>
<serviceId>urn:schemas-tavrel-com:serviceId:X_BriscaControl</serviceId>
<SCPDURL>/bz.xml</SCPDURL><controlURL>/bz/control</controlURL><eventSubURL>/bz/event</eventSubURL>
</service><service><serviceType>%s</serviceType>
<serviceId>urn:upnp-org:serviceId:ContentDirectory</serviceId>
<SCPDURL>/cds.xml</SCPDURL><controlURL>/cds/control</controlURL><eventSubURL>/cds/event</eventSubURL>
</service></serviceList></device></root>
""" % (model, SERVICE, CDS)


def scpd(actions_table):
    actions = ""
    names = set()
    for name, (ins, outs) in actions_table.items():
        names.update(ins + outs)
        args = "".join("<argument><name>%s</name><direction>in</direction>"
                       "<relatedStateVariable>A_ARG_TYPE_%s</relatedStateVariable></argument>" % (a, a)
                       for a in ins)
        args += "".join("<argument><name>%s</name><direction>out</direction>"
                        "<relatedStateVariable>A_ARG_TYPE_%s</relatedStateVariable></argument>" % (a, a)
                        for a in outs)
        actions += "<action><name>%s</name><argumentList>%s</argumentList></action>" % (name, args)
    variables = "".join("<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_%s</name>"
                        "<dataType>string</dataType></stateVariable>" % v
                        for v in sorted(names))
    return ('<?xml version="1.0"?><scpd xmlns="urn:schemas-upnp-org:service-1-0"><specVersion>'
            "<major>1</major><minor>0</minor></specVersion><actionList>%s</actionList>"
            "<serviceStateTable>%s</serviceStateTable></scpd>" % (actions, variables))


def main():
    folder, model = sys.argv[1], sys.argv[2]
    with open(os.path.join(folder, "description.xml"), "w") as f:
        f.write(description(model))
    with open(os.path.join(folder, "bz.xml"), "w") as f:
        f.write(scpd(ACTIONS))
    with open(os.path.join(folder, "cds.xml"), "w") as f:
        f.write(scpd({"Browse": BROWSE}))
    warnings.simplefilter("ignore", DeprecationWarning)
    context = loopback_context()
    device = GUPnP.RootDevice.new(context, "description.xml", folder)
    service = device.get_service(SERVICE)

    def invoked(_service, action):
        name = action.get_name()
        ins, outs = ACTIONS.get(name, ([], []))
        record = {"action": name}
        for a in ins:
            record[a] = action.get_value(a, GObject.TYPE_STRING)
        with open(os.path.join(folder, "calls.jsonl"), "a") as f:
            f.write(json.dumps(record) + "\n")
        try:
            with open(os.path.join(folder, "mode")) as f:
                mode = f.read().strip()
        except OSError:
            mode = "grant"
        if mode.isdigit():
            action.return_error(int(mode), "test error")
            return
        # The storage account's user id lives in FOLDER/userid.
        if name == "X_SetBaiduStorageAccountUserID":
            with open(os.path.join(folder, "userid"), "w") as f:
                f.write(record["UserID"] or "")
        if name == "X_GetBaiduStorageAccountUserID":
            try:
                with open(os.path.join(folder, "userid")) as f:
                    user = f.read()
            except OSError:
                user = ""
            v = GObject.Value(GObject.TYPE_STRING)
            v.set_string(user)
            action.set_value("UserID", v)
            action.return_success()
            return
        for a in outs:
            v = GObject.Value(GObject.TYPE_STRING)
            v.set_string("1" if mode == "grant" else "0")
            action.set_value(a, v)
        action.return_success()

    # GUPnP answers 401 for an action without a handler connected for its own detail.
    for name in ACTIONS:
        service.connect("action-invoked::" + name, invoked)

    def browse(_service, action):
        object_id = action.get_value("ObjectID", GObject.TYPE_STRING)
        flag = action.get_value("BrowseFlag", GObject.TYPE_STRING)
        try:
            with open(os.path.join(folder, "info.xml")) as f:
                info = f.read()
        except OSError:
            info = None
        if object_id != "32" or flag != "BrowseDirectChildren" or info is None:
            action.return_error(701, "No such object")
            return
        count = str(info.count("<item"))
        for name, text in (("Result", info), ("NumberReturned", count), ("TotalMatches", count),
                           ("UpdateID", "1")):
            v = GObject.Value(GObject.TYPE_STRING)
            v.set_string(text)
            action.set_value(name, v)
        action.return_success()

    # Kept referenced: the service answers (actions and subscriptions) only while it lives.
    directory = device.get_service(CDS)
    directory.connect("action-invoked::Browse", browse)
    device.set_available(True)

    # Ready once the first announcements (a byebye, then the alive notices, each sent a few
    # times) are out: a control point started earlier can see the device go and come back.
    def ready():
        with open(os.path.join(folder, "ready"), "w") as f:
            f.write("1")
        return False

    GLib.timeout_add(2000, ready)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
