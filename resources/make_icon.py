#!/usr/bin/env python3
"""Writes app.ico: one 32x32, 32-bit image, a blue arrow going down into a tray.

The image is an uncompressed BITMAPINFOHEADER bitmap with its AND mask, the
form every Windows version and every resource compiler accepts.  The output
is deterministic, so app.ico stays in the tree and this script only has to be
run again when the picture changes.

Usage: make_icon.py [output.ico]   (default: app.ico next to this script)
"""

import os
import struct
import sys

SIZE = 32
SUBSAMPLES = 4  # per axis: 16 samples a pixel give soft edges without a library

ARROW = (0x1E, 0x78, 0xD7)  # RGB
TRAY = (0x4A, 0x55, 0x68)


def in_arrow(x, y):
    # Shaft from the top down to the head; the head's tip sits inside the tray.
    if 13.0 <= x <= 19.0 and 2.0 <= y <= 13.0:
        return True
    if 13.0 <= y <= 22.0:
        return abs(x - 16.0) <= 22.0 - y  # 18 px wide at the top
    return False


def in_tray(x, y):
    # An open box: two side walls and a floor, 3 px thick.
    if not (3.0 <= x <= 29.0 and 17.0 <= y <= 29.0):
        return False
    return x <= 6.0 or x >= 26.0 or y >= 26.0


def coverage(px, py, shape):
    hits = 0
    for sy in range(SUBSAMPLES):
        for sx in range(SUBSAMPLES):
            x = px + (sx + 0.5) / SUBSAMPLES
            y = py + (sy + 0.5) / SUBSAMPLES
            if shape(x, y):
                hits += 1
    return hits / (SUBSAMPLES * SUBSAMPLES)


def pixel(px, py):
    """Straight (not premultiplied) BGRA, as icons store it."""
    arrow = coverage(px, py, in_arrow)
    tray = coverage(px, py, in_tray)
    # The arrow is drawn over the tray.
    alpha = arrow + tray * (1.0 - arrow)
    if alpha == 0.0:
        return (0, 0, 0, 0)
    rgb = [
        (a * arrow + t * tray * (1.0 - arrow)) / alpha
        for a, t in zip(ARROW, TRAY)
    ]
    r, g, b = (int(round(c)) for c in rgb)
    return (b, g, r, int(round(alpha * 255)))


def image_bytes():
    xor = bytearray()
    mask = bytearray()
    # Bitmaps are stored bottom-up.
    for py in reversed(range(SIZE)):
        bits = 0
        for px in range(SIZE):
            b, g, r, a = pixel(px, py)
            xor += bytes((b, g, r, a))
            bits <<= 1
            if a == 0:
                bits |= 1  # transparent where the old-style mask is consulted
        mask += bits.to_bytes(SIZE // 8, "big")  # 32 bits: already DWORD aligned
    header = struct.pack(
        "<IiiHHIIiiII",
        40,            # biSize
        SIZE,          # biWidth
        SIZE * 2,      # biHeight: XOR and AND bitmaps together
        1,             # biPlanes
        32,            # biBitCount
        0,             # biCompression: BI_RGB
        len(xor) + len(mask),
        0, 0, 0, 0,
    )
    return header + bytes(xor) + bytes(mask)


def ico_bytes():
    image = image_bytes()
    assert len(image) == 40 + SIZE * SIZE * 4 + SIZE * 4 == 4264
    icondir = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack(
        "<BBBBHHII",
        SIZE, SIZE,    # width, height
        0, 0,          # colour count (none for 32 bpp), reserved
        1, 32,         # planes, bit count
        len(image),
        6 + 16,        # the image follows the one directory entry
    )
    return icondir + entry + image


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "app.ico")
    with open(out, "wb") as f:
        f.write(ico_bytes())


if __name__ == "__main__":
    main()
