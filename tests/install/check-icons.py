#!/usr/bin/python3
"""Checks the installed icons: tests/install/check-icons.py <hicolor folder>.
Each size is a PNG of the size its folder names; 64, 128 and 256 px are the
32 px picture with every pixel repeated as a square block, 48 px the 24 px
one doubled; 16 and 24 px hold only colours of the 32 px picture (nothing
blended) and are symmetric where it is. Prints what is wrong; fails then."""

import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 128, 256)


def read_png(path):
    """The rows of an 8-bit RGBA, non-interlaced PNG as lists of (r, g, b, a)."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError("not 8-bit RGBA without interlacing")
    raw, stride, rows, previous = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up, corner = previous[i], previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x * 4:x * 4 + 4]) for x in range(width)])
        previous = line
    return rows


def blocks_of(big, small):
    factor = len(big) // len(small)
    return all(big[y][x] == small[y // factor][x // factor] for y in range(len(big)) for x in range(len(big)))


def main():
    problems, icons = [], {}
    for size in SIZES:
        path = "%s/%dx%d/apps/kvn7setup.png" % (sys.argv[1], size, size)
        try:
            icons[size] = read_png(path)
        except (OSError, ValueError, TypeError, zlib.error) as error:
            problems.append("%s: %s" % (path, error))
            continue
        if (len(icons[size]), len(icons[size][0])) != (size, size):
            problems.append("%s is %dx%d" % (path, len(icons[size][0]), len(icons[size])))
    if not problems:
        for big, small in ((64, 32), (128, 32), (256, 32), (48, 24)):
            if not blocks_of(icons[big], icons[small]):
                problems.append("%d px is not the %d px picture enlarged by whole pixels" % (big, small))
        colours = {pixel for row in icons[32] for pixel in row}
        mirrored = all(row == row[::-1] for row in icons[32])
        for size in (16, 24):
            if any(pixel not in colours for row in icons[size] for pixel in row):
                problems.append("%d px has colours the 32 px picture lacks (blended)" % size)
            if mirrored and any(row != row[::-1] for row in icons[size]):
                problems.append("%d px is not symmetric as the 32 px picture is" % size)
            if len(colours) > 1 and len({pixel for row in icons[size] for pixel in row}) < len(colours):
                problems.append("%d px lost a colour of the picture" % size)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
