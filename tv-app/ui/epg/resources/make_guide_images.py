#!/usr/bin/env python3
# Makes the guide's reservation marks as small PNGs (38 x 42): a red rounded badge with a white
# dot for a one-time reservation ("ic_yoyaku_epg_nml") and with a white ring for a repeated one
# ("ic_repeat_epg_nml"). Usage: make_guide_images.py OUTPUT_DIR
import os
import sys

# The PNG writer of the setup panes' pictures (no bytecode is left in the source tree).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../settings/resources"))
from make_images import png  # noqa: E402

W, H = 38, 42
RED = (210, 40, 40, 255)
WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)


def badge(ring):
    def pixel(x, y):
        # The badge fills the mark's rectangle but for its rounded bottom corners.
        r = 6
        if y >= H - r and (x < r or x >= W - r):
            cx = r if x < r else W - r - 1
            if (x - cx) ** 2 + (y - (H - r - 1)) ** 2 > r * r:
                return CLEAR
        d = (x - W / 2 + 0.5) ** 2 + (y - H / 2 + 0.5) ** 2
        if ring and 36 <= d <= 81:
            return WHITE
        if not ring and d <= 49:
            return WHITE
        return RED
    return pixel


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    png(os.path.join(out, "ic_yoyaku_epg_nml.png"), W, H, badge(False))
    png(os.path.join(out, "ic_repeat_epg_nml.png"), W, H, badge(True))


if __name__ == "__main__":
    main()
