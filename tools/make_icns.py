#!/usr/bin/env python3
"""Writes an Apple icon file (ICNS) holding one 128x128 PNG as its 'ic07' element.

Usage: make_icns.py <128x128.png> <out.icns>

ICNS is a 'icns' header with the total length, then elements of a four-byte type, a
four-byte length (header included) and the data; all lengths are big-endian. macOS 10.7
and later read PNG data in 'ic07' directly.
"""
import struct
import sys

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        png = f.read()
    if not png.startswith(PNG_SIGNATURE):
        print(f"{sys.argv[1]}: not a PNG file", file=sys.stderr)
        return 1
    # IHDR follows the signature: length, type, then width and height.
    width, height = struct.unpack(">II", png[16:24])
    if (width, height) != (128, 128):
        print(f"{sys.argv[1]}: {width}x{height}, 'ic07' needs 128x128", file=sys.stderr)
        return 1
    element = b"ic07" + struct.pack(">I", 8 + len(png)) + png
    with open(sys.argv[2], "wb") as f:
        f.write(b"icns" + struct.pack(">I", 8 + len(element)) + element)
    return 0


if __name__ == "__main__":
    sys.exit(main())
