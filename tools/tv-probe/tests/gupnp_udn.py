#!/usr/bin/env python3
"""A GUPnP control point's reading of the media server's UDN on the loopback interface.

Usage: gupnp_udn.py   prints the UDN of the first MediaServer:1 found; exit 1 when none
within 30 s."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tuner-server", "media-server", "tests"))
import gi  # noqa: E402

gi.require_version("GUPnP", "1.6")
from gi.repository import GLib, GUPnP  # noqa: E402
from upnp_action import loopback_context  # noqa: E402


def main():
    loop = GLib.MainLoop()
    found = []
    ctx = loopback_context()
    cp = GUPnP.ControlPoint.new(ctx, "urn:schemas-upnp-org:device:MediaServer:1")

    def on_device(_cp, device):
        if not found:
            found.append(device.get_udn())
            loop.quit()

    cp.connect("device-proxy-available", on_device)
    cp.set_active(True)
    GLib.timeout_add_seconds(30, loop.quit)
    loop.run()
    if not found:
        return 1
    print(found[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
