#!/usr/bin/env python3
"""Draws the program's two icons: a 4 x 4 palette grid whose corner square is
see-through (a checkerboard), as 32 x 32 .ico files of 16 and 256 colours.
Writes window/win32/res/mainicon.ico and window/win32/res/form1.ico, and the
same picture as window/qt/quorvel.png for the Linux window and desktop."""
import os
import struct
import zlib

SIZE = 32
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "window", "win32", "res")

# Palette grid colours, from a PlayStation-ish 15-bit range.
GRID = [
    (0xF8, 0x20, 0x20), (0xF8, 0x98, 0x20), (0xF8, 0xF0, 0x30), (0x40, 0xD0, 0x40),
    (0x20, 0xA8, 0xF0), (0x30, 0x48, 0xE0), (0x98, 0x40, 0xE0), (0xF0, 0x60, 0xC0),
    (0x80, 0x40, 0x20), (0x20, 0x80, 0x80), (0xFF, 0xFF, 0xFF), (0xC0, 0xC0, 0xC0),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), None,  # None: see-through
]
BLACK, WHITE, GREY = (0, 0, 0), (0xFF, 0xFF, 0xFF), (0xC0, 0xC0, 0xC0)


def pixel(x, y):
    """Colour of one pixel, or None where the icon is transparent."""
    if x in (0, SIZE - 1) or y in (0, SIZE - 1):
        return BLACK  # frame
    cx, cy = (x - 1) // 7.5, (y - 1) // 7.5
    inner_x, inner_y = (x - 1) - int(cx * 7.5), (y - 1) - int(cy * 7.5)
    if inner_x == 0 and x > 1 or inner_y == 0 and y > 1:
        return BLACK  # grid lines
    colour = GRID[int(cy) * 4 + int(cx)]
    if colour is None:
        if (x // 2 + y // 2) % 2 == 0:
            return None  # holes: the cut-out colour
        return GREY if (x // 4 + y // 4) % 2 else WHITE
    return colour


def write_icon(path, bits):
    colours = 1 << bits
    image = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    palette = [BLACK]
    for row in image:
        for c in row:
            if c is not None and c not in palette:
                palette.append(c)
    assert len(palette) <= colours, (len(palette), colours)
    palette += [BLACK] * (colours - len(palette))

    xor = bytearray()
    row_bytes = (SIZE * bits + 31) // 32 * 4
    for y in reversed(range(SIZE)):
        row = bytearray(row_bytes)
        for x in range(SIZE):
            c = image[y][x]
            index = 0 if c is None else palette.index(c)
            if bits == 8:
                row[x] = index
            else:
                row[x // 2] |= index << (4 if x % 2 == 0 else 0)
        xor += row
    mask = bytearray()
    mask_row = (SIZE + 31) // 32 * 4
    for y in reversed(range(SIZE)):
        row = bytearray(mask_row)
        for x in range(SIZE):
            if image[y][x] is None:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row

    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, bits, 0, len(xor) + len(mask), 0, 0, colours, 0)
    pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    body = header + pal + bytes(xor) + bytes(mask)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, colours % 256, 0, 1, bits, len(body), 6 + 16)
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, 1) + entry + body)


def write_png(path):
    rows = b""
    for y in range(SIZE):
        rows += b"\0"
        for x in range(SIZE):
            c = pixel(x, y)
            rows += bytes((0, 0, 0, 0)) if c is None else bytes(c) + b"\xff"

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    write_icon(os.path.join(OUT, "mainicon.ico"), 4)
    write_icon(os.path.join(OUT, "form1.ico"), 8)
    write_png(os.path.join(HERE, "..", "window", "qt", "quorvel.png"))
