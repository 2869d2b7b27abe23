#!/usr/bin/env python3
"""Draws the ZOR514 icon and writes resources/zor514.ico, resources/icons/zor514-<N>.png
and resources/icons/zor514.svg.

The picture: a clock face on a rounded blue-green tile, with one orange minute
hand (the program remembers the minute of the hour). Each size is drawn from
the same shapes, edge-smoothed by their distance to each pixel's centre, so the
output is the same bytes on every run. The SVG is the same shapes at their
full-size proportions, for desktops that scale the icon themselves. Run it after changing the picture:

    python3 resources/make_icon.py

and commit the .ico, the PNGs and the SVG (the Linux packaging uses the PNGs
and the SVG).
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


# The shapes, in picture units (the picture spans 0..1), at full size; the
# small sizes widen the thin strokes (see render).
TILE = (0.04, 0.96, 0.19)  # from, to, corner radius
FACE_RADIUS = 0.37
RIM_WIDTH = 0.035
TICK_FROM, TICK_TO, TICK_WIDTH = 0.27, 0.31, 0.022
HAND_LENGTH, HAND_WIDTH = 0.26, 0.028  # the width is the half-width of the stroke
HAND_ANGLE = math.radians(30)  # the hand points at minute 5
HUB_RADIUS = 0.045


def render(size):
    """The icon as rows of (r, g, b, a) bytes, top row first."""
    pixel = 1.0 / size  # one pixel in picture units (the picture spans 0..1)
    # Thin strokes must stay visible in the small sizes.
    rim_width = max(RIM_WIDTH, 1.2 * pixel)
    tick_width = max(TICK_WIDTH, 0.9 * pixel)
    hand_width = max(HAND_WIDTH, 1.1 * pixel)
    hand_end = (0.5 + HAND_LENGTH * math.sin(HAND_ANGLE), 0.5 - HAND_LENGTH * math.cos(HAND_ANGLE))
    ticks = []
    for quarter in range(4):
        a = math.radians(90 * quarter)
        ticks.append((0.5 + TICK_FROM * math.sin(a), 0.5 - TICK_FROM * math.cos(a),
                      0.5 + TICK_TO * math.sin(a), 0.5 - TICK_TO * math.cos(a)))

    def coverage(distance):
        return max(0.0, min(1.0, 0.5 - distance / pixel))

    rows = []
    for j in range(size):
        row = bytearray()
        y = (j + 0.5) * pixel
        for i in range(size):
            x = (i + 0.5) * pixel
            px = (0.0, 0.0, 0.0, 0.0)
            px = over(px, mix(TILE_TOP, TILE_BOTTOM, y), coverage(rounded_square(x, y, *TILE)))
            px = over(px, RIM, coverage(circle(x, y, 0.5, 0.5, FACE_RADIUS)))
            px = over(px, FACE, coverage(circle(x, y, 0.5, 0.5, FACE_RADIUS - rim_width)))
            if size >= 32:
                for t in ticks:
                    px = over(px, RIM, coverage(capsule(x, y, *t, tick_width / 2)))
            px = over(px, HAND, coverage(capsule(x, y, 0.5, 0.5, *hand_end, hand_width)))
            px = over(px, RIM, coverage(circle(x, y, 0.5, 0.5, max(HUB_RADIUS, 1.2 * pixel))))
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


def svg():
    """The full-size picture as SVG text, 256 units square."""
    unit = 256

    def n(value):  # a coordinate in SVG units, without needless digits
        return ("%.3f" % (value * unit)).rstrip("0").rstrip(".")

    def colour(c):
        return "#%02x%02x%02x" % tuple(int(round(v * 255)) for v in c)

    lo, hi, radius = TILE
    hand_x = 0.5 + HAND_LENGTH * math.sin(HAND_ANGLE)
    hand_y = 0.5 - HAND_LENGTH * math.cos(HAND_ANGLE)
    ticks = ""
    for quarter in range(4):
        a = math.radians(90 * quarter)
        ticks += '    <line x1="%s" y1="%s" x2="%s" y2="%s"/>\n' % (
            n(0.5 + TICK_FROM * math.sin(a)), n(0.5 - TICK_FROM * math.cos(a)),
            n(0.5 + TICK_TO * math.sin(a)), n(0.5 - TICK_TO * math.cos(a)))
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<!-- The ZOR514 icon, written by resources/make_icon.py: a clock face on a rounded\n'
        '     blue-green tile, with one orange minute hand. -->\n'
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n'
        '  <defs>\n'
        '    <linearGradient id="tile" gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="0" y2="%d">\n'
        '      <stop offset="0" stop-color="%s"/>\n'
        '      <stop offset="1" stop-color="%s"/>\n'
        '    </linearGradient>\n'
        '  </defs>\n'
        '  <rect x="%s" y="%s" width="%s" height="%s" rx="%s" fill="url(#tile)"/>\n'
        '  <circle cx="%s" cy="%s" r="%s" fill="%s"/>\n'
        '  <circle cx="%s" cy="%s" r="%s" fill="%s"/>\n'
        '  <g stroke="%s" stroke-width="%s" stroke-linecap="round">\n'
        '%s'
        '  </g>\n'
        '  <line x1="%s" y1="%s" x2="%s" y2="%s" stroke="%s" stroke-width="%s" stroke-linecap="round"/>\n'
        '  <circle cx="%s" cy="%s" r="%s" fill="%s"/>\n'
        '</svg>\n'
    ) % (unit, unit, unit, unit, unit, colour(TILE_TOP), colour(TILE_BOTTOM),
         n(lo), n(lo), n(hi - lo), n(hi - lo), n(radius),
         n(0.5), n(0.5), n(FACE_RADIUS), colour(RIM),
         n(0.5), n(0.5), n(FACE_RADIUS - RIM_WIDTH), colour(FACE),
         colour(RIM), n(TICK_WIDTH), ticks,
         n(0.5), n(0.5), n(hand_x), n(hand_y), colour(HAND), n(2 * HAND_WIDTH),
         n(0.5), n(0.5), n(HUB_RADIUS), colour(RIM))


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
    with open(os.path.join(HERE, "icons", "zor514.svg"), "w", encoding="utf-8", newline="\n") as f:
        f.write(svg())


if __name__ == "__main__":
    main()
