#!/usr/bin/env python3
"""Clients of the media server as the set's users and its hostile local peers meet it.

Usage:
  dms_clients.py browse OUT_JSON CHANNELS_JSON [--no-play]
                                                 a GUPnP control point: the device, the TB, BS
                                                 and CS items against channels.json, the
                                                 control point's fields, GUPnP's resource
                                                 choice and ffprobe of every live URL, then
                                                 the present programme each played item
                                                 carries (--no-play: the items alone, for a
                                                 caller that checks the listing, not playing)
  dms_clients.py slow OUT_JSON DESCRIPTION_URL LIVE_URL [N]
                                                 a Browse and a stream start, alone and with N
                                                 (default 20) slow clients on each port
  dms_clients.py other OUT_JSON DESCRIPTION_URL LIVE_URL
                                                 the changing actions and the open ones, as
                                                 whoever runs it (another user)
  dms_clients.py hostile OUT_JSON DESCRIPTION_URL LIVE_URL
                                                 figures of a hostile run

Each writes what it saw to OUT_JSON; exit status 0 when everything was as expected."""
import json
import os
import re
import socket
import sys
import threading
import time
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

CDS = "urn:schemas-upnp-org:service:ContentDirectory:1"
BZC = "urn:schemas-tavrel-com:service:X_BriscaControl:1"
SRS = "urn:schemas-tavrel-com:service:X_ScheduledRecording:1"
DIDL = "{urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/}"
WAVES = {"terrestrial": ("10", "ARIB_TB"), "bs": ("11", "ARIB_BS"), "cs": ("12", "ARIB_CS")}
CONTROL_POINT_PROTOCOL = "http-get:*:video/X-bzd1:*"
TV_TYPES = {0x01, 0xA1, 0xA5}


# ---- Plain HTTP and SOAP, as any client speaks them ----

def soap(description, service, action, args, timeout=10):
    """{"error": code} or the action's out-arguments."""
    base = description.split("/dms/")[0]
    lower = {CDS: "cds", BZC: "X_BriscaControl", SRS: "X_ScheduledRecording"}[service]
    body = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:%s xmlns:u="%s">%s'
            '</u:%s></s:Body></s:Envelope>') % (
        action, service, "".join("<%s>%s</%s>" % (k, escape(v), k) for k, v in args), action)
    req = urllib.request.Request("%s/dms/%s/control" % (base, lower), body.encode(), {
        "Content-Type": 'text/xml; charset="utf-8"', "SOAPACTION": '"%s#%s"' % (service, action)})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            text = r.read()
    except urllib.error.HTTPError as e:
        text = e.read()
    except OSError as e:
        return {"error": "no answer: %s" % e}
    values = {}
    for el in ET.fromstring(text).iter():
        if el.text is not None and not list(el):
            values[el.tag.split("}")[-1]] = el.text
    if "errorCode" in values:
        return {"error": int(values["errorCode"])}
    return values


def browse(description, oid, timeout=10):
    return soap(description, CDS, "Browse", [
        ("ObjectID", oid), ("BrowseFlag", "BrowseDirectChildren"), ("Filter", "*"),
        ("StartingIndex", "0"), ("RequestedCount", "0"), ("SortCriteria", "")], timeout)


def stream_start(url, timeout=20):
    """Seconds until the first bytes of the stream's body, or None."""
    start = time.monotonic()
    try:
        with urllib.request.urlopen(url, timeout=timeout) as r:
            if r.status != 200 or not r.read(1):
                return None
    except OSError:
        return None
    return time.monotonic() - start


def timed(f, *args):
    start = time.monotonic()
    got = f(*args)
    return got, time.monotonic() - start


class SlowClients:
    """n connections to host:port that each send one byte of a request every `every` seconds
    for as long as the server keeps them."""

    def __init__(self, host, port, n, every=3.0, first=b"G"):
        self.socks, self.stop, self.closed = [], threading.Event(), 0
        for _ in range(n):
            s = socket.create_connection((host, port), timeout=5)
            s.sendall(first)
            self.socks.append(s)
        self.thread = threading.Thread(target=self._run, args=(every,), daemon=True)
        self.thread.start()

    def _run(self, every):
        while not self.stop.wait(every):
            for s in list(self.socks):
                try:
                    s.sendall(b"E")
                except OSError:
                    self.socks.remove(s)
                    self.closed += 1

    def end(self):
        self.stop.set()
        self.thread.join()
        for s in self.socks:
            s.close()


def host_port(url):
    p = urllib.parse.urlsplit(url)
    return p.hostname, p.port


# ---- What the TV application's control point reads from a broadcast item, as a table ----

HEX = re.compile(r"^(0x)?[0-9a-fA-F]+$")
DEC = re.compile(r"^[0-9]+$")
BROADCAST_FIELDS = [  # element, required, value syntax
    ("dc:title", True, None), ("upnp:class", True, "object.item.videoItem.videoBroadcast"),
    ("arib:objectType", True, {"ARIB_TB", "ARIB_BS", "ARIB_CS"}), ("upnp:channelName", True, None),
    ("upnp:channelNr", True, DEC), ("upnp:icon", True, None), ("bz:epg", True, None),
    ("bz:networkID", True, HEX), ("bz:transportStreamID", True, HEX), ("bz:serviceID", True, HEX),
    ("bz:onesegServiceID", False, re.compile(r"^0x[0-9a-f]{4}$")), ("bz:frequency", False, DEC),
    ("upnp:tuned", True, {"0", "1"}), ("upnp:signalStrength", False, DEC),
    ("upnp:signalLocked", False, {"0", "1"}),
    ("bz:serviceType", True, HEX), ("bz:originalMpeg2", True, {"0", "1"}), ("bz:presentEventID", False, HEX),
    ("bz:followingEventID", False, HEX), ("bz:genreCode", False, HEX),
    ("upnp:scheduledStartTime", False, re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")),
    ("upnp:scheduledEndTime", False, re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$")),
]


def control_point_fields(item_xml):
    """The fields as the control point's parser reads them (literal prefixes), and the
    problems found."""
    fields, problems = {}, []
    for name, required, syntax in BROADCAST_FIELDS:
        m = re.search(r"<%s(?:\s[^>]*)?>([^<]*)</%s>" % (re.escape(name), re.escape(name)), item_xml)
        value = m.group(1) if m else None
        fields[name] = value
        if value is None or value == "":
            if required:
                problems.append("%s missing" % name)
            continue
        if isinstance(syntax, str) and value != syntax:
            problems.append("%s is %r" % (name, value))
        elif isinstance(syntax, set) and value not in syntax:
            problems.append("%s is %r" % (name, value))
        elif hasattr(syntax, "match") and not syntax.match(value):
            problems.append("%s %r is not in its syntax" % (name, value))
    res = re.findall(r"<res\b([^>]*)>([^<]*)</res>", item_xml)
    if len(res) != 1:
        problems.append("%d res elements (the channel record takes its URL from exactly one)" % len(res))
    chosen = [u for attrs, u in res if 'protocolInfo="%s"' % CONTROL_POINT_PROTOCOL in attrs]
    fields["res"] = chosen[0].replace("&amp;", "&") if chosen else None
    if not chosen:
        problems.append("no res with protocolInfo %s" % CONTROL_POINT_PROTOCOL)
    # An untranscoded live stream is the broadcast's own (MPEG-2): the control point picks its
    # decoder by this flag.
    elif fields["bz:originalMpeg2"] != ("1" if "transcode=no" in fields["res"] else "0"):
        problems.append("bz:originalMpeg2 %r does not match %s" % (fields["bz:originalMpeg2"], fields["res"]))
    return fields, problems


# ---- The modes ----

def probe(url, tries=3):
    """The stream types ffprobe finds at url. The one tuner may still be handing over from the
    channel played before (a loaded machine makes that slow): a failed probe is tried again,
    as a player would."""
    import subprocess
    types = []
    for attempt in range(tries):
        try:
            out = subprocess.run(["ffprobe", "-v", "error", "-analyzeduration", "1500000",
                                  "-probesize", "300000", "-show_streams", "-of", "json", url],
                                 capture_output=True, text=True, timeout=30)
            streams = json.loads(out.stdout or "{}").get("streams", [])
            types = sorted({s.get("codec_type") or "" for s in streams})
        except (subprocess.TimeoutExpired, ValueError):
            types = []
        if "video" in types and "audio" in types:
            break
        time.sleep(2)
    return types


# The default broadcast's programme guide as tsgen writes it (tools/tsgen/broadcast.cpp):
# from the day's midnight (JST) the titles run in turn from the service id's place, each for
# its minutes.
TSGEN_TITLES = ["朝のニュース", "天気予報", "連続ドラマ「宮﨑の街」\U0001F211",
                "アニメ　ロボット探検隊\U0001F213", "プロ野球中継　東京×大阪",
                "音楽の時間　クラシック名曲選", "ドキュメンタリー「深海の生きもの」",
                "映画「ＡＢＣ殺人事件」\U0001F211\U0001F216", "NEWS 24 ワールド"]
TSGEN_MINUTES = [60, 30, 60, 30, 120, 60, 90, 120, 30]


def broadcast_time():
    """The UTC time the test broadcast was made at (its looping guide stays there)."""
    at = os.environ.get("QUARN_DMS_CLIENTS_BROADCAST_TIME")
    return int(at) if at else time.time()


def tsgen_present_until(service, now_utc):
    """The present programme's name at now_utc and the UTC time it ends."""
    now_jst = int(now_utc) + 9 * 3600
    t = now_jst - now_jst % 86400
    k = service["service_id"] % len(TSGEN_TITLES)
    while True:
        minutes = TSGEN_MINUTES[k % len(TSGEN_MINUTES)]
        if t + minutes * 60 > now_jst:
            name = TSGEN_TITLES[k % len(TSGEN_TITLES)]
            return name + ("（ワンセグ）" if service.get("one_segment") else ""), t + minutes * 60 - 9 * 3600
        t += minutes * 60
        k += 1


def mode_browse(out, channels_path, play=True):
    import gi
    gi.require_version("GUPnP", "1.6")
    gi.require_version("GSSDP", "1.6")
    gi.require_version("GUPnPAV", "1.0")
    from gi.repository import GLib, GObject, GUPnP, GUPnPAV
    from upnp_action import loopback_context
    with open(channels_path) as f:
        cmap = json.load(f)
    services = {(ts["wave"], s["service_id"]): s for ts in cmap["transport_streams"] for s in ts["services"]}
    streams = {(ts["wave"], s["service_id"]): ts for ts in cmap["transport_streams"] for s in ts["services"]}
    report, failures = {"waves": {}}, []
    loop = GLib.MainLoop()
    keep = []
    ctx = loopback_context()
    cp = GUPnP.ControlPoint.new(ctx, "urn:schemas-upnp-org:device:MediaServer:1")

    def gvalue(text):
        v = GObject.Value()
        v.init(GObject.TYPE_STRING)
        v.set_string(text)
        return v

    def on_device(_cp, device):
        if "udn" in report:
            return
        report["udn"] = device.get_udn()
        report["model"] = device.get_model_name()
        report["location"] = device.get_location()
        cds = device.get_service(CDS)
        keep.extend([device, cds])
        for wave, (oid, object_type) in WAVES.items():
            names = ["ObjectID", "BrowseFlag", "Filter", "StartingIndex", "RequestedCount", "SortCriteria"]
            values = [oid, "BrowseDirectChildren", "*", "0", "0", ""]
            action = GUPnP.ServiceProxyAction.new_from_list("Browse", names, [gvalue(v) for v in values])
            try:
                cds.call_action(action, None)
                _ok, got = action.get_result_list(["Result"], [GObject.TYPE_STRING])
                didl = got[0] or ""
            except GLib.Error as e:
                failures.append("%s: Browse failed: %s" % (wave, e.message))
                continue
            # GUPnP's own reading of the items and the resource it picks for a player.
            parser = GUPnPAV.DIDLLiteParser.new()
            picked = {}

            def on_item(_p, item, picked=picked):
                res = item.get_compat_resource("http-get:*:*:*", True)
                picked[item.get_id()] = res.get_uri() if res else None

            parser.connect("item-available", on_item)
            try:
                parser.parse_didl(didl)
            except GLib.Error as e:
                failures.append("%s: GUPnP cannot parse the items: %s" % (wave, e.message))
            items = re.findall(r"<item\b.*?</item>", didl, re.S)
            # The directory lists the television services (its default "TV only" setting).
            want = {"%s_%04x" % (oid, s["service_id"]): s for ts in cmap["transport_streams"]
                    if ts["wave"] == wave for s in ts["services"] if s["service_type"] in TV_TYPES}
            seen = {}
            for x in items:
                iid = re.search(r'\bid="([^"]*)"', x).group(1)
                fields, problems = control_point_fields(x)
                seen[iid] = fields
                s = want.get(iid)
                if not s:
                    failures.append("%s: item %s is no service of channels.json" % (wave, iid))
                    continue
                for p in problems:
                    failures.append("%s %s: %s" % (wave, iid, p))
                if fields["upnp:channelName"] != s["name"]:
                    failures.append("%s %s: channel name %r, want %r" % (wave, iid, fields["upnp:channelName"], s["name"]))
                if not fields["dc:title"]:
                    failures.append("%s %s: no title" % (wave, iid))
                if fields["arib:objectType"] != object_type:
                    failures.append("%s %s: object type %r" % (wave, iid, fields["arib:objectType"]))
                if fields["bz:serviceID"] and int(fields["bz:serviceID"], 16) != s["service_id"]:
                    failures.append("%s %s: service id %r" % (wave, iid, fields["bz:serviceID"]))
                ts = streams[(wave, s["service_id"])]
                if fields["bz:networkID"] and int(fields["bz:networkID"], 16) != ts["original_network_id"]:
                    failures.append("%s %s: network id %r" % (wave, iid, fields["bz:networkID"]))
                # The channel's frequency value, which the TV application tunes by: a terrestrial
                # channel's MHz, in the item and in its live URL's frequency field alike.
                url_freq = re.search(r"/live\.\w+\.(\d+)\.", fields["res"] or "")
                if not fields["bz:frequency"] or not url_freq or url_freq.group(1) != fields["bz:frequency"]:
                    failures.append("%s %s: frequency %r, live URL %r" % (wave, iid, fields["bz:frequency"], fields["res"]))
                elif wave == "terrestrial" and int(fields["bz:frequency"]) != ts["frequency_khz"] // 1000:
                    failures.append("%s %s: frequency %s MHz, the broadcast's %d kHz" % (wave, iid, fields["bz:frequency"], ts["frequency_khz"]))
                if picked.get(iid) != fields["res"]:
                    failures.append("%s %s: GUPnP picks %r, the control point %r" % (wave, iid, picked.get(iid), fields["res"]))
            missing = sorted(set(want) - set(seen))
            if missing:
                failures.append("%s: no items for %s" % (wave, missing))
            report["waves"][wave] = seen
        loop.quit()

    cp.connect("device-proxy-available", on_device)
    cp.set_active(True)
    GLib.timeout_add_seconds(30, loop.quit)
    loop.run()
    if "udn" not in report:
        failures.append("no media server found")
    else:
        # The description as the control point reads it: the URL base, the model name of the
        # initial settings' product information and the project's version.
        with urllib.request.urlopen(report["location"], timeout=10) as r:
            text = r.read().decode()
        base = re.search(r"<URLBase>([^<]*)</URLBase>", text)
        report["url_base"] = base.group(1) if base else None
        if report["url_base"] != report["location"].split("/dms/")[0] + "/":
            failures.append("URLBase %r for %s" % (report["url_base"], report["location"]))
        if report.get("model") != "NTX-M100":
            failures.append("model name %r" % report.get("model"))
        firmware = re.search(r"<firmwareVersion>([^<]*)</firmwareVersion>", text)
        info = browse(report["location"], "32").get("Result", "")
        fw = re.search(r"<bz:fwVersion>([^<]*)</bz:fwVersion>", info)
        report["firmware"] = [firmware.group(1) if firmware else None, fw.group(1) if fw else None]
        if not firmware or not fw or firmware.group(1) != fw.group(1) or fw.group(1) in ("", "0.0.0"):
            failures.append("firmware versions %r" % report["firmware"])
    if not play:
        return report, failures
    # Every published live URL as it stands.
    for wave, items in report["waves"].items():
        for iid, fields in items.items():
            if fields.get("res"):
                types = probe(fields["res"])
                fields["probe"] = types
                if "video" not in types or "audio" not in types:
                    failures.append("%s %s: ffprobe finds %r at %s" % (wave, iid, types, fields["res"]))
    # Once a channel has played, the guide holds its present programme, which its item carries:
    # the title is the programme's name (not the service's) and the times are given.
    # The guide takes in what a stream carried over a few seconds: asked again for a while,
    # and a channel whose programme is not there yet is played once more (on a loaded machine
    # a short probe may end before the guide has read its events).
    pending = {}
    until = time.monotonic() + 45
    replayed = set()
    while True:
        for iid in list(pending):
            for wave, items in report["waves"].items():
                res = items.get(iid, {}).get("res")
                if res and iid not in replayed:
                    replayed.add(iid)
                    probe(res, tries=1)
        pending = {}
        for wave, (oid, _t) in WAVES.items():
            got = browse(description_of(report), oid) if report.get("location") else {}
            for x in re.findall(r"<item\b.*?</item>", got.get("Result", ""), re.S):
                iid = re.search(r'\bid="([^"]*)"', x).group(1)
                fields, _p = control_point_fields(x)
                if iid not in report["waves"].get(wave, {}):
                    continue
                report["waves"][wave][iid]["after_play"] = fields
                service = services.get((wave, int(fields["bz:serviceID"] or "0", 16)))
                want, ends = tsgen_present_until(service, broadcast_time()) if service else (None, None)
                if ends is not None and time.time() > ends - 5:
                    # The broadcast's looping guide names a programme that has ended on the
                    # host's clock meanwhile: the guide rightly drops it; nothing to compare.
                    print("%s %s: its present programme ended during the run" % (wave, iid))
                    continue
                if not fields["bz:presentEventID"] or not fields["upnp:scheduledStartTime"]:
                    pending[iid] = "%s %s: no present programme after playing: %r" % (wave, iid, fields)
                elif fields["dc:title"] != want:
                    pending[iid] = "%s %s: title %r, tsgen's present programme %r" % (wave, iid, fields["dc:title"], want)
        if not pending or time.monotonic() > until:
            break
        time.sleep(1)
    failures.extend(pending.values())
    return report, failures


def description_of(report):
    return report["location"]


def mode_slow(out, description, live, n=20):
    report, failures = {}, []
    report["alone"] = {"browse": timed(browse, description, "10")[1], "stream": stream_start(live)}
    clients = [SlowClients(*host_port(description), n), SlowClients(*host_port(live), n)]
    time.sleep(1)
    got, browse_s = timed(browse, description, "10")
    report["with_slow"] = {"browse": browse_s, "browse_ok": "Result" in got, "stream": stream_start(live)}
    for c in clients:
        c.end()
    alone, slow = report["alone"], report["with_slow"]
    if not slow["browse_ok"]:
        failures.append("Browse failed beside slow clients: %r" % got)
    if slow["browse"] - alone["browse"] > 1.0:
        failures.append("Browse took %.2f s beside slow clients, %.2f s alone" % (slow["browse"], alone["browse"]))
    if slow["stream"] is None or alone["stream"] is None or slow["stream"] - alone["stream"] > 1.0:
        failures.append("stream start %r s beside slow clients, %r s alone" % (slow["stream"], alone["stream"]))
    return report, failures


def mode_other(out, description, live):
    report, failures = {}, []
    refused = {
        "X_ResetAll": soap(description, BZC, "X_ResetAll", [("ResetMode", "all")]),
        "DestroyObject": soap(description, CDS, "DestroyObject", [("ObjectID", "20_1")]),
        "X_CreateRecordSchedule": soap(description, SRS, "X_CreateRecordSchedule", [("Elements", "")]),
        "X_DeleteRecordSchedule": soap(description, SRS, "X_DeleteRecordSchedule", [("RecordScheduleID", "1")]),
    }
    report["refused"] = refused
    for action, got in refused.items():
        if got.get("error") != 606:
            failures.append("%s answered %r, want 606" % (action, got))
    got = browse(description, "10")
    report["browse"] = "Result" in got
    if "Result" not in got:
        failures.append("Browse answered %r" % got)
    report["stream"] = stream_start(live)
    if report["stream"] is None:
        failures.append("the live stream gave nothing")
    return report, failures


def mode_hostile(out, description, live):
    """Figures: after each attack, how long a normal Browse and a stream start take."""
    report = {}
    dh, dp = host_port(description)
    lh, lp = host_port(live)

    def after(what):
        got, b = timed(browse, description, "10", 5)
        s = stream_start(live, 10)
        report[what] = {"browse_s": round(b, 3), "browse_ok": "Result" in got,
                        "stream_s": None if s is None else round(s, 3)}

    after("baseline")
    for n in (2, 10, 50):
        for name, (h, p) in (("upnp", (dh, dp)), ("http", (lh, lp))):
            c = SlowClients(h, p, n)
            time.sleep(1)
            after("slow %d on %s port" % (n, name))
            c.end()
    # 100,000 header lines.
    s = socket.create_connection((dh, dp), timeout=5)
    start = time.monotonic()
    answer = b""
    try:
        s.sendall(b"GET /dms/description.xml HTTP/1.1\r\nHost: x\r\n")
        for _ in range(1000):
            s.sendall(b"X-A: b\r\n" * 100)
    except OSError:
        pass
    try:
        answer = s.recv(200)
    except OSError:
        pass
    s.close()
    report["100000 header lines"] = {"answer": answer.split(b"\r\n")[0].decode(errors="replace"),
                                     "seconds": round(time.monotonic() - start, 3)}
    after("after 100000 header lines")
    # A 64 MB SOAP body.
    s = socket.create_connection((dh, dp), timeout=5)
    start = time.monotonic()
    head = ("POST /dms/cds/control HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n"
            "SOAPACTION: \"%s#Browse\"\r\nContent-Length: %d\r\n\r\n" % (CDS, 64 << 20)).encode()
    answer = b""
    try:
        s.sendall(head)
        s.settimeout(2)
        answer = s.recv(200)
    except OSError:
        pass
    s.close()
    report["64 MB SOAP body"] = {"answer": answer.split(b"\r\n")[0].decode(errors="replace"),
                                 "seconds": round(time.monotonic() - start, 3)}
    after("after a 64 MB SOAP body")
    # 1,000 SUBSCRIBEs to a closed callback.
    codes = {}
    start = time.monotonic()
    for _ in range(1000):
        try:
            c = socket.create_connection((dh, dp), timeout=5)
            c.sendall(("SUBSCRIBE /dms/cds/event HTTP/1.1\r\nHost: %s:%d\r\nCALLBACK: <http://127.0.0.1:9/>\r\n"
                       "NT: upnp:event\r\nTIMEOUT: Second-1800\r\n\r\n" % (dh, dp)).encode())
            line = c.recv(100).split(b"\r\n")[0].decode(errors="replace")
            c.close()
        except OSError as e:
            line = "error %s" % e
        code = line.split(" ")[1] if line.count(" ") >= 1 else line
        codes[code] = codes.get(code, 0) + 1
    report["1000 SUBSCRIBEs"] = {"answers": codes, "seconds": round(time.monotonic() - start, 3)}
    after("after 1000 SUBSCRIBEs")
    failures = ["%s: Browse %r s, stream %r s" % (k, v["browse_s"], v["stream_s"])
                for k, v in report.items() if "browse_s" in v and k != "baseline" and
                (not v["browse_ok"] or v["browse_s"] > 1.0 or v["stream_s"] is None or v["stream_s"] > 1.0 + (report["baseline"]["stream_s"] or 0))]
    return report, failures


def main():
    mode, out = sys.argv[1], sys.argv[2]
    if mode == "browse":
        report, failures = mode_browse(out, sys.argv[3], play="--no-play" not in sys.argv[4:])
    elif mode == "slow":
        report, failures = mode_slow(out, sys.argv[3], sys.argv[4], int(sys.argv[5]) if len(sys.argv) > 5 else 20)
    elif mode == "other":
        report, failures = mode_other(out, sys.argv[3], sys.argv[4])
    else:
        report, failures = mode_hostile(out, sys.argv[3], sys.argv[4])
    report["failures"] = failures
    text = json.dumps(report, ensure_ascii=False, indent=1)
    if out == "-":
        print(text)
    else:
        with open(out, "w") as f:
            f.write(text)
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
