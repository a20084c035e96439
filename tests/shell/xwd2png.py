#!/usr/bin/env python3
"""Converts an XWD screen dump (TrueColor ZPixmap, 24 or 32 bits a pixel, as xwd writes it
or as Xvfb -fbdir keeps its frame buffer) into a PNG: xwd2png.py IN.xwd OUT.png [X Y WIDTH HEIGHT], the
last four cropping it to a rectangle of the dump (a window's place on the screen)."""
import struct
import sys
import zlib


def main(src, dst, crop=None):
    data = open(src, "rb").read()
    head = struct.unpack(">25I", data[:100])
    header_size, _, _, depth, width, height = head[0], head[1], head[2], head[3], head[4], head[5]
    byte_order, bits_per_pixel, bytes_per_line = head[7], head[11], head[12]
    red_mask, green_mask, blue_mask = head[14], head[15], head[16]
    ncolors = head[19]
    pixels = data[header_size + ncolors * 12:]
    if bits_per_pixel not in (24, 32):
        raise SystemExit("only 24 or 32 bits per pixel: %d" % bits_per_pixel)
    size = bits_per_pixel // 8

    def shift(mask):
        s = 0
        while mask and not mask & 1:
            mask >>= 1
            s += 1
        return s

    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    x0, y0 = 0, 0
    if crop:
        x0, y0 = max(crop[0], 0), max(crop[1], 0)
        w, h = min(crop[2], width - x0), min(crop[3], height - y0)
        if w <= 0 or h <= 0:
            raise SystemExit("the rectangle lies off the dump")
    else:
        w, h = width, height
    rows = bytearray()
    for y in range(y0, y0 + h):
        rows.append(0)
        line = pixels[y * bytes_per_line:y * bytes_per_line + width * size]
        for x in range(x0, x0 + w):
            p = int.from_bytes(line[x * size:(x + 1) * size], "little" if byte_order == 0 else "big")
            rows += bytes(((p & red_mask) >> rs, (p & green_mask) >> gs, (p & blue_mask) >> bs))

    def chunk(kind, body):
        c = struct.pack(">I", len(body)) + kind + body
        return c + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b"")
    open(dst, "wb").write(png)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], [int(a) for a in sys.argv[3:7]] if len(sys.argv) >= 7 else None)
