#!/usr/bin/env python3
# Makes the guide's images as small PNGs:
# - the reservation marks (38 x 42): a red rounded badge with a white dot for a one-time
#   reservation ("ic_yoyaku_epg_nml") and with a white ring for a repeated one ("ic_repeat_epg_nml");
# - the search result cards' backgrounds (306 x 190): an opaque rounded panel with a lighter
#   edge, dark grey ("bg_card_black_small"), blue while watched ("bg_card_blue_small") and red
#   while recording ("bg_card_red_small");
# - the cards' corner marks (20 x 20): a red disc for recording ("icon_rec_20_20") and an amber
#   disc with a dark ring for a paid service ("icon_kakin_20_20").
# Usage: make_guide_images.py OUTPUT_DIR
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


CARD_W, CARD_H = 306, 190
# (fill, edge) of each card background.
CARDS = {
    "bg_card_black_small": ((28, 30, 32, 255), (70, 72, 74, 255)),
    "bg_card_blue_small": ((30, 80, 150, 255), (90, 150, 220, 255)),
    "bg_card_red_small": ((140, 28, 28, 255), (210, 80, 80, 255)),
}


def card(fill, edge):
    r = 8

    def pixel(x, y):
        # Distance outside the panel's rounded outline (0 inside); the corners stay clear.
        cx = min(max(x, r), CARD_W - r - 1)
        cy = min(max(y, r), CARD_H - r - 1)
        d = (x - cx) ** 2 + (y - cy) ** 2
        if d > r * r:
            return CLEAR
        if d > (r - 1) ** 2 or x in (0, CARD_W - 1) or y in (0, CARD_H - 1):
            return edge
        return fill
    return pixel


def disc(colour, ring):
    def pixel(x, y):
        d = (x - 9.5) ** 2 + (y - 9.5) ** 2
        if d > 81:
            return CLEAR
        if ring and 16 <= d <= 30:
            return (90, 60, 10, 255)
        return colour
    return pixel


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    png(os.path.join(out, "ic_yoyaku_epg_nml.png"), W, H, badge(False))
    png(os.path.join(out, "ic_repeat_epg_nml.png"), W, H, badge(True))
    for name, (fill, edge) in CARDS.items():
        png(os.path.join(out, name + ".png"), CARD_W, CARD_H, card(fill, edge))
    png(os.path.join(out, "icon_rec_20_20.png"), 20, 20, disc((220, 40, 40, 255), False))
    png(os.path.join(out, "icon_kakin_20_20.png"), 20, 20, disc((230, 170, 40, 255), True))


if __name__ == "__main__":
    main()
