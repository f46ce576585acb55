#!/usr/bin/env python3
"""Draws Kestrune's icon and writes the five icon files of the bundle into this folder.

Run once when the picture changes; the files it writes are committed:
  32x32.png, 128x128.png, 128x128@2x.png (256 x 256), icon.icns, icon.ico
The picture: a teal disc with a lighter ring, edges smoothed, on a clear ground.
Only the standard library is used (PNG written with zlib).
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
INNER = (0x0F, 0x76, 0x6E)
RING = (0x5E, 0xEA, 0xD4)


def pixels(size):
    """RGBA rows of the picture at `size` x `size`, 4x4 samples a pixel."""
    rows = []
    radius = size * 15.0 / 32.0
    ring_start = size * 11.0 / 32.0
    centre = size / 2.0
    for y in range(size):
        row = bytearray()
        for x in range(size):
            cover = ring = 0
            for sy in range(4):
                for sx in range(4):
                    dx = x + (sx + 0.5) / 4 - centre
                    dy = y + (sy + 0.5) / 4 - centre
                    r = math.hypot(dx, dy)
                    if r <= radius:
                        cover += 1
                        if r > ring_start:
                            ring += 1
            if cover == 0:
                row += bytes(4)
                continue
            t = ring / cover
            colour = [round(INNER[i] * (1 - t) + RING[i] * t) for i in range(3)]
            row += bytes(colour + [round(255 * cover / 16)])
        rows.append(bytes(row))
    return rows


def png(size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + row for row in pixels(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icns(images):
    """Apple icon file: PNG payloads under their type codes."""
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def ico(images):
    """Windows icon file with PNG payloads (sizes below 256)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    payload = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(payload))
        payload += data
    return out + payload


def main():
    sizes = {size: png(size) for size in (16, 32, 48, 128, 256, 512)}
    files = {
        "32x32.png": sizes[32],
        "128x128.png": sizes[128],
        "128x128@2x.png": sizes[256],
        "icon.icns": icns([(b"icp4", sizes[16]), (b"icp5", sizes[32]), (b"ic07", sizes[128]),
                           (b"ic08", sizes[256]), (b"ic09", sizes[512])]),
        "icon.ico": ico([(16, sizes[16]), (32, sizes[32]), (48, sizes[48]), (256, sizes[256])]),
    }
    for name, data in files.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
