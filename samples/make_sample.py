#!/usr/bin/env python3
"""Writes samples/image.tga: colour bars over a grey ramp, with a marker in the top-left corner.

Every mistake a viewer can make shows at a glance: upside down puts the ramp on top, a mirror
moves the marker and reverses the bars, swapped channels turn the red bar blue. The width is odd
so that rows are not a multiple of four bytes.
"""
import struct
import sys

WIDTH, HEIGHT = 321, 201
BARS = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0),
        (255, 0, 255), (255, 0, 0), (0, 0, 255)]  # red, green, blue
RAMP_ROWS = HEIGHT // 3
MARKER = 40


def colour(x, y_from_top):
    if x < MARKER and y_from_top < MARKER:  # black square, red triangle in its corner
        return (255, 0, 0) if x + y_from_top < MARKER else (0, 0, 0)
    if y_from_top >= HEIGHT - RAMP_ROWS:
        grey = x * 255 // (WIDTH - 1)
        return (grey, grey, grey)
    return BARS[x * len(BARS) // WIDTH]


def main(path):
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, WIDTH, HEIGHT, 24, 0)
    rows = []
    for y in range(HEIGHT - 1, -1, -1):  # bottom row first
        rows.append(b"".join(bytes((b, g, r)) for r, g, b in
                             (colour(x, y) for x in range(WIDTH))))
    with open(path, "wb") as out:
        out.write(header + b"".join(rows))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "image.tga")
