#!/usr/bin/env python3
"""Draws the ZOR514 icon and writes resources/zor514.ico and resources/icons/zor514-<N>.png.

The picture: a clock face on a rounded blue-green tile, with one orange minute
hand (the program remembers the minute of the hour). Each size is drawn from
the same shapes, edge-smoothed by their distance to each pixel's centre, so the
output is the same bytes on every run. Run it after changing the picture:

    python3 resources/make_icon.py

and commit the .ico and the PNGs (the Linux packaging uses the PNGs).
Standard library only.
"""

import math
import os
import struct
import zlib

SIZES = (256, 128, 64, 48, 32, 16)
HERE = os.path.dirname(os.path.abspath(__file__))


def rounded_square(x, y, lo, hi, radius):
    """Signed distance to a square from lo to hi (both axes) with rounded corners."""
    centre = (lo + hi) / 2
    half = (hi - lo) / 2 - radius
    qx = abs(x - centre) - half
    qy = abs(y - centre) - half
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def circle(x, y, cx, cy, r):
    return math.hypot(x - cx, y - cy) - r


def capsule(x, y, ax, ay, bx, by, r):
    """Signed distance to a line from a to b with round ends of radius r."""
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - t * dx, py - t * dy) - r


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def over(dst, colour, coverage):
    """Paints an opaque colour with the given coverage over a premultiplied-free RGBA pixel."""
    if coverage <= 0.0:
        return dst
    r, g, b, a = dst
    out_a = coverage + a * (1.0 - coverage)
    if out_a <= 0.0:
        return (0.0, 0.0, 0.0, 0.0)
    blend = [(colour[i] * coverage + (r, g, b)[i] * a * (1.0 - coverage)) / out_a for i in range(3)]
    return (blend[0], blend[1], blend[2], out_a)


TILE_TOP = (0.13, 0.33, 0.55)
TILE_BOTTOM = (0.12, 0.55, 0.55)
FACE = (0.97, 0.95, 0.90)
RIM = (0.08, 0.16, 0.24)
HAND = (0.91, 0.50, 0.20)


def render(size):
    """The icon as rows of (r, g, b, a) bytes, top row first."""
    pixel = 1.0 / size  # one pixel in picture units (the picture spans 0..1)
    # Thin strokes must stay visible in the small sizes.
    rim_width = max(0.035, 1.2 * pixel)
    tick_width = max(0.022, 0.9 * pixel)
    hand_width = max(0.028, 1.1 * pixel)
    angle = math.radians(30)  # the hand points at minute 5
    hand_end = (0.5 + 0.26 * math.sin(angle), 0.5 - 0.26 * math.cos(angle))
    ticks = []
    for quarter in range(4):
        a = math.radians(90 * quarter)
        ticks.append((0.5 + 0.27 * math.sin(a), 0.5 - 0.27 * math.cos(a),
                      0.5 + 0.31 * math.sin(a), 0.5 - 0.31 * math.cos(a)))

    def coverage(distance):
        return max(0.0, min(1.0, 0.5 - distance / pixel))

    rows = []
    for j in range(size):
        row = bytearray()
        y = (j + 0.5) * pixel
        for i in range(size):
            x = (i + 0.5) * pixel
            px = (0.0, 0.0, 0.0, 0.0)
            px = over(px, mix(TILE_TOP, TILE_BOTTOM, y), coverage(rounded_square(x, y, 0.04, 0.96, 0.19)))
            px = over(px, RIM, coverage(circle(x, y, 0.5, 0.5, 0.37)))
            px = over(px, FACE, coverage(circle(x, y, 0.5, 0.5, 0.37 - rim_width)))
            if size >= 32:
                for t in ticks:
                    px = over(px, RIM, coverage(capsule(x, y, *t, tick_width / 2)))
            px = over(px, HAND, coverage(capsule(x, y, 0.5, 0.5, *hand_end, hand_width)))
            px = over(px, RIM, coverage(circle(x, y, 0.5, 0.5, max(0.045, 1.2 * pixel))))
            row += bytes(int(round(c * 255)) for c in px)
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def dib(size, rows):
    """A 32-bit BGRA device-independent bitmap with its AND mask, as an icon stores it."""
    mask_stride = ((size + 31) // 32) * 4
    pixels = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # bottom row first
        mask_row = bytearray(mask_stride)
        for i in range(size):
            r, g, b, a = row[4 * i:4 * i + 4]
            pixels += bytes((b, g, r, a))
            if a == 0:
                mask_row[i // 8] |= 0x80 >> (i % 8)
        mask += mask_row
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(pixels) + len(mask),
                         0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def main():
    images = []
    os.makedirs(os.path.join(HERE, "icons"), exist_ok=True)
    for size in SIZES:
        rows = render(size)
        as_png = png(size, rows)
        with open(os.path.join(HERE, "icons", "zor514-%d.png" % size), "wb") as f:
            f.write(as_png)
        images.append((size, as_png if size == 256 else dib(size, rows)))

    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    data = b""
    for size, image in images:
        side = 0 if size == 256 else size  # 0 stands for 256
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
        data += image
    with open(os.path.join(HERE, "zor514.ico"), "wb") as f:
        f.write(directory + data)


if __name__ == "__main__":
    main()
