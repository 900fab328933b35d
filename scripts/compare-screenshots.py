#!/usr/bin/python3
"""Compares two folders of the window's screenshots (PNG, 8-bit RGB or RGBA),
picture by picture: same names, same sizes, and pixels that differ by at most
a little (two builds for different processors may round a blended edge
differently, nothing more).

Usage: compare-screenshots.py [--skip PREFIX]... <reference folder> <other folder>
Pictures whose names start with a skipped prefix are not compared (a scene
that rightly differs between the two builds). Exits 1 and names the pictures
that differ.
"""

import os
import struct
import sys
import zlib

# A channel may differ by this much (anti-aliased edges), and this share of
# the pixels may differ at all: 72 pixels of the smallest window, room for an
# edge rounded the other way (14 pixels seen), none for a changed word (the
# processor's name in the header changes some 400).
CHANNEL_TOLERANCE = 8
PIXEL_SHARE = 0.0002


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s: not a PNG file" % path)
    pos, idat, header = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("%s: only 8-bit RGB or RGBA without interlacing is read" % path)
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(idat))
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, bpp, rows


def differing_pixels(first, second):
    w1, h1, bpp1, rows1 = first
    w2, h2, bpp2, rows2 = second
    if (w1, h1, bpp1) != (w2, h2, bpp2):
        return None
    count = 0
    for r1, r2 in zip(rows1, rows2):
        if r1 == r2:
            continue
        for x in range(0, len(r1), bpp1):
            if any(abs(r1[x + i] - r2[x + i]) > CHANNEL_TOLERANCE for i in range(bpp1)):
                count += 1
    return count


def main(reference, other, skip):
    def pictures(folder):
        return sorted(n for n in os.listdir(folder) if n.endswith(".png") and not n.startswith(tuple(skip)))

    names = pictures(reference)
    theirs = pictures(other)
    problems = []
    if names != theirs:
        problems.append("different pictures: %s" % sorted(set(names) ^ set(theirs)))
    for name in sorted(set(names) & set(theirs)):
        with open(os.path.join(reference, name), "rb") as a, open(os.path.join(other, name), "rb") as b:
            if a.read() == b.read():
                continue
        first = read_png(os.path.join(reference, name))
        count = differing_pixels(first, read_png(os.path.join(other, name)))
        if count is None:
            problems.append("%s: different size" % name)
        elif count > PIXEL_SHARE * first[0] * first[1]:
            problems.append("%s: %d pixels differ" % (name, count))
    for p in problems:
        print(p, file=sys.stderr)
    print("%d screenshots compared, %d differ" % (len(names), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    args, skip = sys.argv[1:], []
    while len(args) > 2 and args[0] == "--skip":
        skip.append(args[1])
        args = args[2:]
    if len(args) != 2:
        sys.exit(__doc__)
    sys.exit(main(args[0], args[1], skip))
