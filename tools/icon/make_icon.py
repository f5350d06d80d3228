#!/usr/bin/env python3
"""Draws the updater's application icon (a blue tile with a white downward arrow) in four sizes
and writes them as one Windows icon file with PNG images. Run once; the result is committed as
src/app/resources/atualiza.ico."""
import struct
import sys
import zlib

SIZES = (16, 32, 48, 256)


def pixel(x, y, n):
    # Coordinates in 0..1 over the tile.
    u, v = (x + 0.5) / n, (y + 0.5) / n
    r = 0.18  # corner radius
    cx, cy = min(max(u, r), 1 - r), min(max(v, r), 1 - r)
    if (u - cx) ** 2 + (v - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    # The arrow: a shaft and a triangular head.
    shaft = 0.40 <= u <= 0.60 and 0.18 <= v <= 0.55
    head = 0.50 <= v <= 0.82 and abs(u - 0.5) <= (0.82 - v) * 0.95
    bar = 0.20 <= u <= 0.80 and 0.85 <= v <= 0.90
    if shaft or head or bar:
        return (255, 255, 255, 255)
    shade = int(120 + 80 * (1 - v))
    return (20, 70, shade, 255)


def png(n):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y, n)) for x in range(n)) for y in range(n))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def main(path):
    images = [png(n) for n in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in zip(SIZES, images):
        side = 0 if n == 256 else n
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1])
