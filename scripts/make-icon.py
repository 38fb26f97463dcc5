#!/usr/bin/env python3
"""Draws the Windows program's icon and writes it as an .ico file.

    make-icon.py [OUTPUT.ico]      (default: platform/windows/lumenar-install.ico)

The picture is a light with rays above a tray, on an indigo tile, drawn from
a few shapes at 16, 32 and 48 pixels (each pixel sampled 4 x 4 times for
smooth edges). Only the standard library is used and nothing depends on the
clock, so the same script always writes the same bytes; the tests check that
the icon in the repository is the one this script makes.
"""
import math
import os
import struct
import sys

SIZES = (16, 32, 48)
SAMPLES = 4

TILE_TOP = (0x2F, 0x40, 0x9A)
TILE_BOTTOM = (0x16, 0x20, 0x5A)
LIGHT = (0xFF, 0xC8, 0x3D)
TRAY = (0xE8, 0xEC, 0xF6)


def inside_rounded_square(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_ray(x, y, angle, near, far, half_width):
    # A ray is a bar along the direction `angle` from the light's centre.
    dx, dy = x - 0.5, y - 0.42
    along = dx * math.cos(angle) + dy * math.sin(angle)
    across = -dx * math.sin(angle) + dy * math.cos(angle)
    return near <= along <= far and abs(across) <= half_width


def colour_at(x, y):
    """The colour (r, g, b) of the topmost shape at (x, y) in the unit square, or None."""
    if (x - 0.5) ** 2 + (y - 0.42) ** 2 <= 0.16 ** 2:
        return LIGHT
    if any(inside_ray(x, y, i * math.pi / 4, 0.22, 0.31, 0.035) for i in range(8)):
        return LIGHT
    if inside_rounded_square(x, y, 0.22, 0.76, 0.78, 0.84, 0.03):
        return TRAY
    if inside_rounded_square(x, y, 0.03, 0.03, 0.97, 0.97, 0.18):
        t = y
        return tuple(round(a + (b - a) * t) for a, b in zip(TILE_TOP, TILE_BOTTOM))
    return None


def pixels(size):
    """Rows of (r, g, b, a), top row first."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            sums = [0, 0, 0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    colour = colour_at((px + (sx + 0.5) / SAMPLES) / size,
                                       (py + (sy + 0.5) / SAMPLES) / size)
                    if colour is not None:
                        covered += 1
                        for i in range(3):
                            sums[i] += colour[i]
            if covered == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(round(s / covered) for s in sums)
                           + (round(255 * covered / (SAMPLES * SAMPLES)),))
        rows.append(row)
    return rows


def icon_image(size):
    """One image of the .ico: a 32-bit bitmap, bottom row first, with its mask."""
    rows = pixels(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    # The AND mask: a set bit is transparent. Rows are padded to 32 bits.
    mask_row_bytes = (size + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_row_bytes)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + colour + bytes(mask)


def icon_file():
    images = [icon_image(size) for size in SIZES]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        directory += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return directory + b"".join(images)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "platform", "windows", "lumenar-install.ico")
    with open(output, "wb") as f:
        f.write(icon_file())


if __name__ == "__main__":
    main()
