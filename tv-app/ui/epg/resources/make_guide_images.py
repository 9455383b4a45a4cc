#!/usr/bin/env python3
# Makes the guide's reservation marks as small PNGs (38 x 42): a red rounded badge with a white
# dot for a one-time reservation ("ic_yoyaku_epg_nml") and with a white ring for a repeated one
# ("ic_repeat_epg_nml"). Usage: make_guide_images.py OUTPUT_DIR
import os
import struct
import sys
import zlib

W, H = 38, 42
RED = (210, 40, 40, 255)
WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)


def png(path, width, height, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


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
