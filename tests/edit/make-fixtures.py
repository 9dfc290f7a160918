#!/usr/bin/env python3
"""Writes the project files of tests/edit/fixtures that come from
Python's plistlib, a property-list writer independent of ours.

  tests/edit/make-fixtures.py

- shared-picture.binary.veltrim-project: a file of about 20 KB whose 10,000
  picture overlays all refer to one 4096 x 4096 picture (binary property
  lists store a shared object once).
"""
import pathlib
import plistlib
import struct
import zlib

here = pathlib.Path(__file__).resolve().parent
fixtures = here / "fixtures"


def chunk(kind, payload):
    body = kind + payload
    return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body))


def png(width, height, phys=None):
    """A white picture, one bit of grey a pixel; pHYs (x, y) if given."""
    row = b"\x00" + b"\xff" * ((width + 7) // 8)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0))
    if phys:
        out += chunk(b"pHYs", struct.pack(">IIB", phys[0], phys[1], 1))
    return out + chunk(b"IDAT", zlib.compress(row * height, 9)) + chunk(b"IEND", b"")


def span(start, end):
    return {"start": float(start), "end": float(end)}


def rect():
    return [[0.1, 0.1], [0.3, 0.3]]


def text(start, end, words):
    return {"text": {"_0": span(start, end), "_1": rect(), "_2": 1.0, "_3": words}}


def image(start, end, picture):
    return {"image": {"_0": span(start, end), "_1": rect(), "_2": 1.0, "_3": "p.png", "_4": picture}}


def project(edits, path="/tmp/source.mp4", fmt=plistlib.FMT_BINARY):
    return plistlib.dumps({"version": 1, "sourcePath": path, "edits": edits}, fmt=fmt, sort_keys=False)


def write(path, data):
    path.write_bytes(data)
    print(f"{path}: {len(data)} bytes")


# One entry object, referred to 10,000 times.
shared = image(1, 2, png(4096, 4096))
write(fixtures / "shared-picture.binary.veltrim-project", project([shared] * 10_000))

