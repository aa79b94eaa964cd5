#!/usr/bin/env python3
"""Writes the eight 256 x 256 halftone pattern masks of the Halftoning panel.

Only the alpha channel matters (the window tints it). Every pattern thins or thins out from left
to right, so the icon shows the pattern's tonal range. Pure Python (zlib), deterministic: run it
from this folder to regenerate the committed files.
"""
import math
import random
import struct
import zlib

SIZE = 256


def write_png(name, alpha):
    raw = bytearray()
    for y in range(SIZE):
        raw.append(0)
        for x in range(SIZE):
            raw += bytes((255, 255, 255, alpha[y][x]))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(name, "wb") as out:
        out.write(png)


def coverage(distance, half_width):
    """Anti-aliased coverage of a stroke: 1 inside, fading over one pixel at the edge."""
    return max(0.0, min(1.0, half_width - distance + 0.5))


def render(fn):
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            tone = 1.0 - x / (SIZE - 1) * 0.85  # 1 at the left, 0.15 at the right
            row.append(int(round(255 * max(0.0, min(1.0, fn(x + 0.5, y + 0.5, tone))))))
        rows.append(row)
    return rows


def stripes(offset, period, tone):
    d = abs(((offset % period) + period) % period - period / 2)
    return coverage(d, tone * period * 0.3)


def grid(x, y, t):
    p = 22
    return max(stripes((x + y) / math.sqrt(2), p, t), stripes((x - y) / math.sqrt(2), p, t))


def dots(x, y, t, p=20, ox=0.0, oy=0.0):
    cx = (x - ox) % p - p / 2
    cy = (y - oy) % p - p / 2
    return coverage(math.hypot(cx, cy), t * p * 0.42)


def grid_dots(x, y, t):
    return dots(x, y, t)


def lines(x, y, t):
    return stripes((x + y) / math.sqrt(2), 20, t)


def wave(v, amplitude=6.0, length=64.0):
    return amplitude * math.sin(2 * math.pi * v / length)


def mesh_wave(x, y, t):
    return max(stripes(y + wave(x), 24, t), stripes(x + wave(y), 24, t))


def dot_mesh(x, y, t):
    return dots(x + wave(y), y + wave(x), t, 22)


def dot_wave(x, y, t):
    return dots(x, y + wave(x, 7.0, 80.0), t, 20)


def line_wave(x, y, t):
    return stripes((x + y) / math.sqrt(2) + wave(x - y, 5.0, 70.0), 22, t)


NOISE = random.Random(20261214)
NOISE_POINTS = [(NOISE.uniform(0, SIZE), NOISE.uniform(0, SIZE)) for _ in range(4200)]


def noise_mask():
    alpha = [[0] * SIZE for _ in range(SIZE)]
    for (px, py) in NOISE_POINTS:
        keep = 1.0 - px / SIZE * 0.9
        if NOISE.random() > keep:
            continue
        for y in range(int(py) - 2, int(py) + 3):
            for x in range(int(px) - 2, int(px) + 3):
                if 0 <= x < SIZE and 0 <= y < SIZE:
                    c = coverage(math.hypot(x + 0.5 - px, y + 0.5 - py), 1.3)
                    alpha[y][x] = max(alpha[y][x], int(round(255 * c)))
    return alpha


if __name__ == "__main__":
    write_png("grid.png", render(grid))
    write_png("grid-dots.png", render(grid_dots))
    write_png("lines.png", render(lines))
    write_png("mesh-wave.png", render(mesh_wave))
    write_png("dot-mesh.png", render(dot_mesh))
    write_png("dot-wave.png", render(dot_wave))
    write_png("line-wave.png", render(line_wave))
    write_png("noise.png", noise_mask())
