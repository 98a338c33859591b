#!/usr/bin/env python3
"""Writes a small folder of sample TIM files, as a game's folder holds them:

  FACE.TIM         4-bit, 64 x 64: a smiling face with a black outline on a
                   black background (the README's before/after pictures)
  field/MAP.TIM    8-bit, 64 x 32: a landscape through 256 colours, a few black
  field/SKY.TIM    4-bit, no black entry at all, bit 15 already set on two
  LOGO.TIM         16-bit: no palette
  MULTI.TIM        4-bit with 64 palettes of 16 (2 KiB of palette data)
  readme.txt       not a TIM file

  scripts/make-samples.py FOLDER
"""
import math
import os
import struct
import sys


def bgr555(r, g, b, semi=False):
    """15-bit colour from 8-bit components; bit 15 when `semi`."""
    return (r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10) | (0x8000 if semi else 0)


def tim(mode, palette_rows, pixel_words, width_words, height):
    """A TIM file: mode 0 (4-bit), 1 (8-bit) or 2 (16-bit); palette_rows is a
    list of rows of 16-bit entries (empty: no palette block)."""
    flags = mode | (0x8 if palette_rows else 0)
    out = struct.pack("<II", 0x10, flags)
    if palette_rows:
        entries = [e for row in palette_rows for e in row]
        data = struct.pack("<%dH" % len(entries), *entries)
        out += struct.pack("<IHHHH", 12 + len(data), 0, 480, len(palette_rows[0]), len(palette_rows)) + data
    pixels = struct.pack("<%dH" % len(pixel_words), *pixel_words)
    out += struct.pack("<IHHHH", 12 + len(pixels), 320, 0, width_words, height) + pixels
    return out


def pack4(indices):
    """4-bit indices, four to a 16-bit word, the leftmost in the low bits."""
    return [indices[i] | indices[i + 1] << 4 | indices[i + 2] << 8 | indices[i + 3] << 12
            for i in range(0, len(indices), 4)]


def pack8(indices):
    return [indices[i] | indices[i + 1] << 8 for i in range(0, len(indices), 2)]


def face():
    # 0 black background, 1 drawn black outline, then the face's colours.
    palette = [0x0000, 0x8000, bgr555(248, 200, 128), bgr555(255, 255, 255), bgr555(40, 80, 240),
               bgr555(220, 40, 40), bgr555(248, 136, 160), bgr555(160, 96, 48)]
    palette += [bgr555(16 * i, 16 * i, 16 * i) for i in range(8, 16)]
    size = 64
    pixels = []
    for y in range(size):
        for x in range(size):
            dx, dy = x - 31.5, y - 31.5
            r = math.hypot(dx, dy)
            index = 0
            if r <= 28:
                index = 1 if r > 25.5 else 2
                for ex in (-10, 10):
                    er = math.hypot(dx - ex, dy + 7)
                    if er <= 6:
                        index = 1 if er > 5 else 3
                    if er <= 2.5:
                        index = 4
                if 8 <= dy <= 15 and abs(dx) <= 13 and abs(math.hypot(dx, dy - 2) - 13) <= 1.6 and dy > 5:
                    index = 5
                if math.hypot(abs(dx) - 17, dy - 5) <= 3.5:
                    index = 6
                if math.hypot(dx, dy - 1) <= 2:
                    index = 7
            pixels.append(index)
    return tim(0, [palette], pack4(pixels), size // 4, size)


def landscape():
    palette = [0x0000] * 4  # a few black entries, as a converter leaves them
    for i in range(4, 256):
        t = i / 255
        palette.append(bgr555(int(40 + 180 * t), int(120 + 100 * (1 - t)), int(240 * (1 - t))))
    width, height = 64, 32
    pixels = [(x * 4 + y * 3) % 252 + 4 if y > 4 else y for y in range(height) for x in range(width)]
    return tim(1, [palette], pack8(pixels), width // 2, height)


def sky():
    palette = [bgr555(64 + 12 * i, 128 + 8 * i, 255, semi=i in (3, 9)) for i in range(16)]
    pixels = [(x + y) // 2 % 16 for y in range(16) for x in range(16)]
    return tim(0, [palette], pack4(pixels), 4, 16)


def logo():
    words = [bgr555(255, 255 * x // 15, 0) if (x + y) % 5 else 0x0000 for y in range(16) for x in range(16)]
    return tim(2, [], words, 16, 16)


def multi():
    rows = [[0x0000] + [bgr555(4 * r, 255 - 4 * r, 16 * c) for c in range(1, 16)] for r in range(64)]
    pixels = [(x ^ y) % 16 for y in range(16) for x in range(16)]
    return tim(0, rows, pack4(pixels), 4, 16)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-samples.py FOLDER")
    root = sys.argv[1]
    os.makedirs(os.path.join(root, "field"), exist_ok=True)
    files = {
        "FACE.TIM": face(),
        "field/MAP.TIM": landscape(),
        "field/SKY.TIM": sky(),
        "LOGO.TIM": logo(),
        "MULTI.TIM": multi(),
        "readme.txt": b"Sample files for quorvel-cli.\n",
    }
    for name, data in files.items():
        with open(os.path.join(root, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
