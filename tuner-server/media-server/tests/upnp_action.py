"""Calling a UPnP action through a GUPnP service proxy, shared by the control points of the
media-server process tests: string arguments in, the named string results out as a dict, or
{"error", "message"} when the action fails."""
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
