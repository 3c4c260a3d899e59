#!/usr/bin/env python3
"""Writes ui/bar-shadow.png: the bar's two drop shadows, drawn once as a nine-slice picture.

The bar (a 20 px rounded rectangle inset 22 px in its window) casts
    0 10px 22px rgba(0,0,0,.45), 0 1px 3px rgba(0,0,0,.35)
Painted as a box-shadow, the engine blurs it again at every full repaint of the bar, which on a
software rasteriser costs more than the rest of the bar. Away from the corners a blurred rounded
rectangle's shadow does not change along an edge, so the corners and one pixel of each edge, cut
from a window-sized drawing, stretch to any bar size. Slices in window pixels: top 82, right 72,
bottom 62, left 72 (the corner arcs plus 2.5 sigma of the larger blur, whose tail beyond is below
one step of 8-bit alpha); a window never gets smaller than their sum.
"""
import math, struct, zlib, sys

PAD, RADIUS = 22, 20
SHADOWS = [(0, 10, 22, 0.45), (0, 1, 3, 0.35)]   # x, y, blur radius, alpha
TOP, RIGHT, BOTTOM, LEFT = 82, 72, 62, 72
W, H = LEFT + RIGHT + 120, TOP + BOTTOM + 120     # a window big enough to have plain edges
SS = 4                                           # supersampling of the rectangle's edge


def coverage(dx, dy):
    """Antialiased coverage of the bar's rounded rectangle, shifted by (dx, dy), per pixel."""
    x0, y0, x1, y1 = PAD + dx, PAD + dy, W - PAD + dx, H - PAD + dy
    out = [[0.0] * W for _ in range(H)]
    for y in range(H):
        for x in range(W):
            inside = 0
            for sy in range(SS):
                for sx in range(SS):
                    px, py = x + (sx + 0.5) / SS, y + (sy + 0.5) / SS
                    if not (x0 <= px < x1 and y0 <= py < y1):
                        continue
                    cx = min(max(px, x0 + RADIUS), x1 - RADIUS)
                    cy = min(max(py, y0 + RADIUS), y1 - RADIUS)
                    if (px - cx) ** 2 + (py - cy) ** 2 <= RADIUS ** 2:
                        inside += 1
            out[y][x] = inside / (SS * SS)
    return out


def blur(img, sigma):
    """Separable Gaussian blur (CSS: sigma is half the blur radius)."""
    reach = int(math.ceil(3 * sigma))
    k = [math.exp(-(i * i) / (2 * sigma * sigma)) for i in range(-reach, reach + 1)]
    s = sum(k)
    k = [v / s for v in k]
    rows = [[sum(k[j] * row[min(max(x + j - reach, 0), W - 1)] for j in range(len(k))) for x in range(W)] for row in img]
    return [[sum(k[j] * rows[min(max(y + j - reach, 0), H - 1)][x] for j in range(len(k))) for x in range(W)]
            for y in range(H)]


def png(path, width, height, rgba_rows):
    raw = b''.join(b'\0' + bytes(r) for r in rgba_rows)
    chunk = lambda tag, data: struct.pack('>I', len(data)) + tag + data + struct.pack('>I', zlib.crc32(tag + data))
    with open(path, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def main(path):
    bar = coverage(0, 0)
    clear = [[1.0] * W for _ in range(H)]
    for dx, dy, radius, alpha in SHADOWS:
        shadow = blur(coverage(dx, dy), radius / 2)
        for y in range(H):
            for x in range(W):
                clear[y][x] *= 1 - alpha * shadow[y][x]
    # A box-shadow is never drawn under the box itself.
    alpha = [[(1 - clear[y][x]) * (1 - bar[y][x]) for x in range(W)] for y in range(H)]
    cols = list(range(LEFT)) + [LEFT + (W - LEFT - RIGHT) // 2] + list(range(W - RIGHT, W))
    rows = list(range(TOP)) + [TOP + (H - TOP - BOTTOM) // 2] + list(range(H - BOTTOM, H))
    out = [[v for x in cols for v in (0, 0, 0, round(255 * alpha[y][x]))] for y in rows]
    png(path, len(cols), len(rows), out)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'ui/bar-shadow.png')
