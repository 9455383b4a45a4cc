#!/usr/bin/env python3
# Makes the connection and setup panes' pictures as small neutral PNGs: the computer pictures
# (a notebook and a desktop outline), the globe, and the animation frames (a dot that walks
# along a row of grey dots, one step per frame). Usage: make_images.py OUTPUT_DIR
import os
import struct
import sys
import zlib


def png(path, width, height, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


CLEAR = (0, 0, 0, 0)
GREY = (150, 150, 150, 255)
BLUE = (40, 110, 200, 255)


def frames(out, fmt, count, width=160, height=16):
    for n in range(1, count + 1):
        def pixel(x, y, n=n):
            cell = x // (width // count)
            cx = cell * (width // count) + (width // count) // 2
            if (x - cx) ** 2 + (y - height // 2) ** 2 <= 16:
                return BLUE if cell == n - 1 else GREY
            return CLEAR
        png(os.path.join(out, fmt % n + ".png"), width, height, pixel)


def outline(out, name, width, height, base):
    def pixel(x, y):
        screen = 4 <= x < width - 4 and 4 <= y < height - base
        edge = screen and (x in (4, width - 5) or y in (4, height - base - 1))
        stand = y >= height - base and abs(x - width // 2) < (width // 2 - 2 if name == "bz_macbook" else 6)
        return GREY if edge or stand else CLEAR
    png(os.path.join(out, name + ".png"), width, height, pixel)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    outline(out, "bz_macbook", 96, 64, 8)
    outline(out, "bz_imac", 80, 80, 16)
    png(os.path.join(out, "bz_earth.png"), 64, 64,
        lambda x, y: BLUE if (x - 32) ** 2 + (y - 32) ** 2 <= 900 else CLEAR)
    frames(out, "bz_fl_%d_data_mac_reverse", 11)
    frames(out, "bz_fl_%d_data_mac", 11)
    frames(out, "K730_fl_%02d_data_mac", 13, width=208)
    # The programme-thumbnail pane's explanations: a list with pictures, and one without.
    def listing(with_pictures):
        def pixel(x, y):
            row = y // 20
            if y % 20 >= 16 or row > 3:
                return CLEAR
            if with_pictures and x < 28:
                return BLUE
            return GREY if (with_pictures and x >= 32 or not with_pictures) and x < 150 else CLEAR
        return pixel
    png(os.path.join(out, "pc_description_01.png"), 160, 80, listing(True))
    png(os.path.join(out, "pc_description_02.png"), 160, 80, listing(False))


if __name__ == "__main__":
    main()
