#!/usr/bin/env python3
# Makes the programme pictures the cloud services answer when a programme has no thumbnail: a
# genre icon per main genre, simple (flat) and rich (shaded), and the default picture, as small
# neutral PNGs. Usage: make_programme_images.py OUTPUT_DIR
import os
import sys

# The PNG writer of the settings panes' pictures.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "settings", "resources"))
from make_images import png  # noqa: E402

GENRES = ["news", "sports", "wideshow", "drama", "music", "variety", "movie", "anime", "documentary", "theater",
          "hobby", "welfare", "other"]


def colour(index):
    # Hues spread around the wheel, muted.
    h = index / len(GENRES)
    r = int(110 + 90 * abs((h * 6) % 6 - 3) / 3)
    g = int(110 + 90 * abs((h * 6 + 2) % 6 - 3) / 3)
    b = int(110 + 90 * abs((h * 6 + 4) % 6 - 3) / 3)
    return (min(r, 255), min(g, 255), min(b, 255), 255)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    w, h = 64, 36
    for i, name in enumerate(GENRES):
        c = colour(i)
        png(os.path.join(out, "pc_genre_%s.png" % name), w, h, lambda x, y, c=c: c)
        png(os.path.join(out, "img_%s.png" % name), w, h,
            lambda x, y, c=c: tuple(int(v * (0.6 + 0.4 * y / h)) for v in c[:3]) + (255,))
    png(os.path.join(out, "buhin_06_2.png"), w, h,
        lambda x, y: (200, 200, 200, 255) if 8 <= x < w - 8 and 8 <= y < h - 8 else (120, 120, 120, 255))


if __name__ == "__main__":
    main()
