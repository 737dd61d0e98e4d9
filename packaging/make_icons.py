#!/usr/bin/env python3
"""Draws the program icon (a projector with a download arrow) and writes it
as the 48x48 PNG of the Linux desktop entry and the multi-size .ico of the
Windows executables. Python's standard library only: the shapes are sampled
4x4 per pixel for smooth edges, PNG and ICO bytes are written by hand.

    python3 packaging/make_icons.py        # rewrites both files in packaging/
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

BODY = (0x3a, 0x4a, 0x5c)      # slate projector body
BODY_EDGE = (0x24, 0x2f, 0x3b)
LENS_RING = (0xd8, 0xdf, 0xe6)
LENS = (0x6f, 0xb7, 0xf0)
ARROW = (0x2e, 0xa0, 0x43)     # green: the upgrade going in
LED = (0xf5, 0xb7, 0x2b)


def rounded_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and x0 <= x <= x1 and y0 <= y <= y1


def arrow(x, y):
    # A downward arrow above the body: shaft and head, in unit coordinates.
    if 0.44 <= x <= 0.56 and 0.04 <= y <= 0.26:
        return True
    # Head: triangle with its tip at (0.5, 0.42).
    if 0.22 <= y <= 0.42:
        half = (0.42 - y) / 0.20 * 0.17
        return abs(x - 0.5) <= half
    return False


def colour_at(x, y):
    """RGBA of the point (x, y) in the unit square, or None when empty."""
    if arrow(x, y):
        return ARROW
    lx, ly = 0.34, 0.66
    d2 = (x - lx) ** 2 + (y - ly) ** 2
    if d2 <= 0.115 ** 2:
        return LENS
    if d2 <= 0.165 ** 2:
        return LENS_RING
    if rounded_rect(x, y, 0.72, 0.57, 0.82, 0.63, 0.02):
        return LED
    if rounded_rect(x, y, 0.06, 0.44, 0.94, 0.88, 0.09):
        if not rounded_rect(x, y, 0.09, 0.47, 0.91, 0.85, 0.07):
            return BODY_EDGE
        return BODY
    if rounded_rect(x, y, 0.16, 0.87, 0.26, 0.95, 0.02) or rounded_rect(x, y, 0.74, 0.87, 0.84, 0.95, 0.02):
        return BODY_EDGE
    return None


def render(n):
    """n x n RGBA pixels, top row first, as bytes."""
    ss = 4
    out = bytearray()
    for py in range(n):
        for px in range(n):
            r = g = b = a = 0
            for sy in range(ss):
                for sx in range(ss):
                    c = colour_at((px + (sx + 0.5) / ss) / n, (py + (sy + 0.5) / ss) / n)
                    if c:
                        r += c[0]; g += c[1]; b += c[2]; a += 1
            if a:
                out += bytes((r // a, g // a, b // a, 255 * a // (ss * ss)))
            else:
                out += b"\0\0\0\0"
    return bytes(out)


def png(n, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + rgba[y * n * 4:(y + 1) * n * 4] for y in range(n))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def dib(n, rgba):
    """The BMP form of an icon image: 32-bit BGRA bottom-up, then the AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for y in reversed(range(n)):
        for x in range(n):
            r, g, b, a = rgba[(y * n + x) * 4:(y * n + x) * 4 + 4]
            pixels += bytes((b, g, r, a))
    stride = ((n + 31) // 32) * 4
    mask = bytearray()
    for y in reversed(range(n)):
        row = bytearray(stride)
        for x in range(n):
            if rgba[(y * n + x) * 4 + 3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    return header + bytes(pixels) + bytes(mask)


def ico(sizes):
    images = []
    for n in sizes:
        rgba = render(n)
        images.append((n, png(n, rgba) if n >= 256 else dib(n, rgba)))
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for n, data in images:
        entries += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return head + entries + b"".join(d for _, d in images)


def main():
    with open(os.path.join(HERE, "linux", "projector-upgrade.png"), "wb") as f:
        f.write(png(48, render(48)))
    with open(os.path.join(HERE, "windows", "projector-upgrade.ico"), "wb") as f:
        f.write(ico([16, 24, 32, 48, 256]))


if __name__ == "__main__":
    main()
