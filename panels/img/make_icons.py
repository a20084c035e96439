#!/usr/bin/env python3
"""Draws the main window's small pictures (toolbar, list toggle, signs) as PNG files.
Run once after a change; the PNG files are committed beside this script."""
import struct, zlib, os

def png(path, w, h, px):
    raw = b''.join(b'\0' + bytes(sum((px[y][x] for x in range(w)), ())) for y in range(h))
    def chunk(t, d):
        c = struct.pack('>I', len(d)) + t + d
        return c + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
    data += chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
    open(path, 'wb').write(data)

class Img:
    def __init__(s, w, h): s.w, s.h = w, h; s.p = [[(0, 0, 0, 0)] * w for _ in range(h)]
    def put(s, x, y, c):
        if 0 <= x < s.w and 0 <= y < s.h: s.p[y][x] = c
    def rect(s, x0, y0, x1, y1, c):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1): s.put(x, y, c)
    def frame(s, x0, y0, x1, y1, c):
        for x in range(x0, x1 + 1): s.put(x, y0, c); s.put(x, y1, c)
        for y in range(y0, y1 + 1): s.put(x0, y, c); s.put(x1, y, c)
    def poly(s, pts, c):
        for y in range(s.h):
            for x in range(s.w):
                px, py, inside = x + .5, y + .5, False
                for i in range(len(pts)):
                    (ax, ay), (bx, by) = pts[i], pts[i - 1]
                    if (ay > py) != (by > py) and px < ax + (py - ay) * (bx - ax) / (by - ay): inside = not inside
                if inside: s.put(x, y, c)
    def save(s, name): png(os.path.join(os.path.dirname(os.path.abspath(__file__)), name), s.w, s.h, s.p)

K = (40, 40, 40, 255); Y = (236, 196, 64, 255); B = (60, 110, 200, 255); W = (255, 255, 255, 255)
G = (120, 120, 120, 255); R = (210, 30, 30, 255)

i = Img(20, 20); i.poly([(1, 6), (7, 6), (9, 8), (18, 8), (18, 17), (1, 17)], Y); i.frame(1, 8, 18, 17, K); i.save('open.png')
i = Img(20, 20)
for x, wd in ((2, 1), (4, 2), (7, 1), (9, 1), (11, 2), (14, 1), (16, 2)): i.rect(x, 3, x + wd - 1, 16, K)
i.save('barcode.png')
i = Img(20, 20); i.rect(2, 2, 17, 17, B); i.rect(5, 2, 14, 8, W); i.rect(5, 12, 14, 17, G); i.save('save.png')
i = Img(20, 20); i.rect(2, 2, 11, 13, W); i.frame(2, 2, 11, 13, K); i.rect(7, 6, 16, 17, W); i.frame(7, 6, 16, 17, K); i.save('copy.png')
i = Img(20, 20)
for t in range(10): i.put(5 + t, 2 + t, K); i.put(14 - t, 2 + t, K)
i.frame(2, 12, 7, 17, R); i.frame(12, 12, 17, 17, R); i.save('cut.png')
i = Img(20, 20); i.rect(3, 3, 16, 18, (190, 140, 80, 255)); i.rect(7, 1, 12, 4, G); i.rect(6, 7, 17, 18, W); i.frame(6, 7, 17, 18, K); i.save('paste.png')
i = Img(20, 20); i.poly([(10, 2), (18, 10), (13, 10), (13, 18), (7, 18), (7, 10), (2, 10)], (30, 140, 60, 255)); i.save('up.png')
i = Img(20, 20); i.poly([(10, 18), (18, 10), (13, 10), (13, 2), (7, 2), (7, 10), (2, 10)], (30, 140, 60, 255)); i.save('down.png')
i = Img(10, 40); i.poly([(7, 12), (2, 20), (7, 28)], K); i.save('list_left.png')
i = Img(10, 40); i.poly([(2, 12), (7, 20), (2, 28)], K); i.save('list_right.png')
i = Img(14, 20); i.poly([(1, 18), (6, 2), (8, 2), (13, 18), (10, 18), (7, 7), (4, 18)], K); i.rect(4, 12, 10, 13, K); i.save('pitch.png')
i = Img(36, 36); i.poly([(18, 1), (35, 34), (1, 34)], Y); i.poly([(20, 8), (12, 21), (18, 21), (14, 31), (25, 17), (19, 17), (23, 8)], R); i.save('highvolt.png')
# The high-voltage warning over the main window: drawn large, as the panel
# only ever scales it down to its triangle, in the panel's own yellow.
i = Img(720, 624); i.poly([(360, 12), (708, 612), (12, 612)], (255, 224, 0, 255))
i.poly([(352, 150), (262, 372), (338, 372), (300, 572), (456, 290), (384, 290), (430, 150)], R); i.save('hv_big.png')
for k in range(4):
    i = Img(32, 32)
    for j in range(8):
        import math
        a = math.pi * 2 * j / 8
        c = B if (j - 2 * k) % 8 in (0, 1) else (200, 210, 230, 255)
        x, y = int(16 + 11 * math.cos(a)), int(16 + 11 * math.sin(a))
        i.rect(x - 2, y - 2, x + 2, y + 2, c)
    i.save('busy%d.png' % k)
# The manual panel's swap of the '+' and '-' marks: two opposed arrows.
i = Img(28, 18); i.poly([(1, 5), (8, 0), (8, 3), (26, 3), (26, 7), (8, 7), (8, 10)], B)
i.poly([(27, 12), (20, 7), (20, 10), (2, 10), (2, 14), (20, 14), (20, 17)], R); i.save('swap.png')
