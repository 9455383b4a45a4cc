"""Calling a UPnP action through a GUPnP service proxy, shared by the control points of the
media-server process tests: string arguments in, the named string results out as a dict, or
{"error", "message"} when the action fails. Also their loopback context, and the ffprobe
reading of a stream URL that these control points report."""
import json
import subprocess
import time
import warnings

import gi

gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GObject, GUPnP  # noqa: E402


def gvalue(text):
    v = GObject.Value()
    v.init(GObject.TYPE_STRING)
    v.set_string(text)
    return v


def call(proxy, name, args, outs):
    action = GUPnP.ServiceProxyAction.new_from_list(name, list(args.keys()),
                                                    [gvalue(str(v)) for v in args.values()])
    try:
        proxy.call_action(action, None)
        _ok, values = action.get_result_list(outs, [GObject.TYPE_STRING] * len(outs))
    except GLib.Error as e:
        return {"error": e.code, "message": e.message}
    return dict(zip(outs, values))


def loopback_context(attempts=5):
    """A GUPnP context on the loopback interface, its HTTP server at a port of its own choosing.
    Making it fails now and then with "Address already in use" when another process takes the
    port it chose at that moment (seen on a loaded machine): each new try chooses again."""
    for attempt in range(attempts):
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)
                return GUPnP.Context.new("lo", 0)
        except GLib.Error:
            if attempt == attempts - 1:
                raise
            time.sleep(0.2)


def probe(url, *options):
    """The stream types ffprobe finds at `url` (further ffprobe options first), the seconds it
    took and the end of its error output; {"error"} when it does not finish in 90 s."""
    start = time.monotonic()
    try:
        out = subprocess.run(["ffprobe", "-v", "error", *options, "-show_streams", "-of", "json", url],
                             capture_output=True, text=True, timeout=90)
    except subprocess.TimeoutExpired:
        return {"error": "ffprobe timed out"}
    try:
        streams = json.loads(out.stdout or "{}").get("streams", [])
    except ValueError:
        streams = []
    return {"types": sorted({s.get("codec_type") or "" for s in streams}),
            "seconds": round(time.monotonic() - start, 1), "stderr": out.stderr[-2000:]}
