#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Copyright (C) 2026 The vomra-tarn developers

"""Writes the fuzzer's seed corpus: tiny PNG files of every colour type and
bit depth the loader can meet, plus broken ones. Run from the top of the
tree: python3 fuzz/mkcorpus.py. Inputs that the fuzzer found (oversized_header.png)
are kept as the loader saw them and are not made here."""
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(__file__), "corpus")


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(w, h, ctype, depth, rows, extra=b""):
    ihdr = struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, 0)
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def rows(w, h, bpp_bits, seed):
    n = (w * bpp_bits + 7) // 8
    return [bytes((seed + 37 * y + 11 * i) & 255 for i in range(n)) for y in range(h)]


files = {
    "grey1.png": png(5, 2, 0, 1, rows(5, 2, 1, 1)),
    "grey4.png": png(3, 2, 0, 4, rows(3, 2, 4, 2)),
    "grey8.png": png(3, 2, 0, 8, rows(3, 2, 8, 3)),
    "grey16.png": png(2, 2, 0, 16, rows(2, 2, 16, 4)),
    "grey8_trns.png": png(3, 2, 0, 8, rows(3, 2, 8, 3), chunk(b"tRNS", b"\0\x03")),
    "greya8.png": png(3, 2, 4, 8, rows(3, 2, 16, 5)),
    "greya16.png": png(2, 2, 4, 16, rows(2, 2, 32, 6)),
    "rgb8.png": png(3, 2, 2, 8, rows(3, 2, 24, 7)),
    "rgb16.png": png(2, 2, 2, 16, rows(2, 2, 48, 8)),
    "rgb8_trns.png": png(3, 2, 2, 8, rows(3, 2, 24, 7), chunk(b"tRNS", b"\0\x07\0\x12\0\x1d")),
    "rgba8.png": png(3, 2, 6, 8, rows(3, 2, 32, 9)),
    "rgba16.png": png(2, 2, 6, 16, rows(2, 2, 64, 10)),
    "pal2.png": png(4, 2, 3, 2, [b"\x1b", b"\xe4"],
                    chunk(b"PLTE", bytes(range(0, 12 * 20, 20)))),
    "pal8_trns.png": png(3, 2, 3, 8, [b"\0\1\2", b"\2\1\0"],
                         chunk(b"PLTE", b"\xff\0\0\0\xff\0\0\0\xff")
                         + chunk(b"tRNS", b"\xff\x80")),
}


# Interlaced: seven passes of filtered rows, written out by hand.
def adam7(w, h):
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4),
              (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    raw = b""
    for x0, y0, dx, dy in passes:
        pw = len(range(x0, w, dx))
        ph = len(range(y0, h, dy))
        if pw == 0 or ph == 0:
            continue
        for y in range(ph):
            raw += b"\0" + bytes((3 * x + 5 * y + x0) & 255 for x in range(3 * pw))
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 1)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


files["rgb8_adam7.png"] = adam7(5, 5)

good = files["rgba8.png"]
files["truncated.png"] = good[: len(good) - 20]
# A flipped bit in the image data, with the checksum left as it was.
damaged = bytearray(good)
damaged[good.index(b"IDAT") + 6] ^= 0x40
files["damaged_crc.png"] = bytes(damaged)
# Broken zlib data under a correct checksum.
bad = b"\x78\x9c\xff\xff\xff\xff"
files["damaged_zlib.png"] = (good[:33] + chunk(b"IDAT", bad) + chunk(b"IEND", b""))
files["signature_only.png"] = b"\x89PNG\r\n\x1a\n"
files["short.png"] = b"\x89PNG\r\n"

os.makedirs(OUT, exist_ok=True)
for name, data in files.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
