#!/usr/bin/env python3
"""Makes the caption font resource: a packaged Japanese TrueType font renamed to
"TAVREL_RGothic-Regular" (family, full and PostScript names) with fontTools, then enciphered
with AES-128 in ECB mode with PKCS#7 padding under the caption font key (its UTF-8 bytes padded
with zero bytes to 16) by the openssl tool.

usage: make_caption_font.py SOURCE.ttf OUTPUT.encrypted KEY
"""
import os
import subprocess
import sys
import tempfile

from fontTools.ttLib import TTFont

NAME = "TAVREL_RGothic-Regular"


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, output, key = sys.argv[1:]
    raw = key.encode("utf-8")
    if len(raw) > 16:
        sys.exit("make_caption_font: the key is longer than 16 bytes")
    hex_key = (raw + b"\0" * (16 - len(raw))).hex()

    font = TTFont(source)
    names = font["name"]
    for record in list(names.names):
        if record.nameID in (1, 3, 4, 6, 16, 17):
            names.removeNames(nameID=record.nameID)
    for name_id, text in ((1, NAME), (2, "Regular"), (3, NAME), (4, NAME), (6, NAME)):
        names.setName(text, name_id, 3, 1, 0x409)  # Windows, Unicode BMP, English
        names.setName(text, name_id, 1, 0, 0)      # Macintosh, Roman, English

    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        plain = os.path.join(tmp, "font.ttf")
        font.save(plain)
        partial = output + ".part"
        subprocess.run(["openssl", "enc", "-aes-128-ecb", "-K", hex_key, "-in", plain, "-out", partial],
                       check=True)
        os.replace(partial, output)


if __name__ == "__main__":
    main()
