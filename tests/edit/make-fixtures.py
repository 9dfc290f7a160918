#!/usr/bin/env python3
"""Writes the project files of tests/edit/fixtures and fuzz/seeds that come
from Python's plistlib, a property-list writer independent of ours.

  tests/edit/make-fixtures.py

- nul-words.binary.veltrim-project: words holding U+0000 as an ASCII and as a
  UTF-16 string.
- shared-picture.binary.veltrim-project: a file of about 20 KB whose 10,000
  picture overlays all refer to one 4096 x 4096 picture (binary property
  lists store a shared object once).
- fuzz/seeds/shared-text.bin: 1,000 text overlays that all refer to one
  text of about 800 characters, whose badge is about 15 MB; and
  shared-picture.bin, 200 picture overlays referring to one 1024 x 1024
  picture (the fuzz run leaves out lists that expand further).
- fuzz/seeds/aspect-png.bin, aspect-jpeg.bin: a picture overlay whose PNG
  or JPEG records pixels twice as wide as tall, the JPEG also marked to be
  turned a quarter.
- fuzz/seeds/bom.xml, utf16-le.xml, utf16-be.xml: an XML project with a
  UTF-8 byte-order mark, and in UTF-16.
- fuzz/seeds/not-utf8.xml, ascii-above-127.bin: words that cannot be decoded.
"""
import base64
import pathlib
import plistlib
import struct
import zlib

here = pathlib.Path(__file__).resolve().parent
fixtures = here / "fixtures"
seeds = here.parent.parent / "fuzz" / "seeds"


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


# A 16 x 8 JPEG from Qt's writer (left half red) with densities of 72 and 144
# pixels per inch.
JPEG = base64.b64decode(
    "/9j/4AAQSkZJRgABAQEASACQAAD/2wBDABALDA4MChAODQ4SERATGCgaGBYWGDEjJR0oOjM9PDkzODdASFxOQERXRTc4UG1RV19iZ2hnPk1x"
    "eXBkeFxlZ2P/2wBDARESEhgVGC8aGi9jQjhCY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2P/wAAR"
    "CAAIABADASIAAhEBAxEB/8QAHwAAAQUBAQEBAQEAAAAAAAAAAAECAwQFBgcICQoL/8QAtRAAAgEDAwIEAwUFBAQAAAF9AQIDAAQRBRIhMUEG"
    "E1FhByJxFDKBkaEII0KxwRVS0fAkM2JyggkKFhcYGRolJicoKSo0NTY3ODk6Q0RFRkdISUpTVFVWV1hZWmNkZWZnaGlqc3R1dnd4eXqDhIWG"
    "h4iJipKTlJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uHi4+Tl5ufo6erx8vP09fb3+Pn6/8QAHwEAAwEBAQEB"
    "AQEBAQAAAAAAAAECAwQFBgcICQoL/8QAtREAAgECBAQDBAcFBAQAAQJ3AAECAxEEBSExBhJBUQdhcRMiMoEIFEKRobHBCSMzUvAVYnLRChYk"
    "NOEl8RcYGRomJygpKjU2Nzg5OkNERUZHSElKU1RVVldYWVpjZGVmZ2hpanN0dXZ3eHl6goOEhYaHiImKkpOUlZaXmJmaoqOkpaanqKmqsrO0"
    "tba3uLm6wsPExcbHyMnK0tPU1dbX2Nna4uPk5ebn6Onq8vP09fb3+Pn6/9oADAMBAAIRAxEAPwDFrqqKK5cN1Pezr7Hz/Q//2Q==")


def with_orientation(jpeg, orientation):
    """The JPEG with an Exif orientation mark after its JFIF header."""
    exif = b"Exif\0\0MM\0\x2a\0\0\0\x08\0\x01" + struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0) + b"\0" * 4
    after_jfif = 4 + struct.unpack(">H", jpeg[4:6])[0]
    return jpeg[:after_jfif] + b"\xff\xe1" + struct.pack(">H", len(exif) + 2) + exif + jpeg[after_jfif:]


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


write(fixtures / "nul-words.binary.veltrim-project",
      project([text(1, 2, "Before\0after"), text(2, 3, "Gr\u00fc\u00dfe\0danach")]))

# One entry object, referred to 10,000 times.
shared = image(1, 2, png(4096, 4096))
write(fixtures / "shared-picture.binary.veltrim-project", project([shared] * 10_000))

words = " ".join(["overlay"] * 100)
shared = text(1, 2, words)
write(seeds / "shared-text.bin", project([shared] * 1_000))
write(seeds / "shared-picture.bin", project([image(1, 2, png(1024, 1024))] * 200))

write(seeds / "aspect-png.bin", project([image(1, 2, png(64, 32, phys=(2835, 5670)))]))
write(seeds / "aspect-jpeg.bin", project([image(1, 2, with_orientation(JPEG, 6))]))

xml = project([text(1, 2, "Gr\u00fc\u00dfe")], fmt=plistlib.FMT_XML)
write(seeds / "bom.xml", b"\xef\xbb\xbf" + xml)
as_utf16 = xml.decode("utf-8").replace('encoding="UTF-8"', 'encoding="UTF-16"')
write(seeds / "utf16-le.xml", b"\xff\xfe" + as_utf16.encode("utf-16-le"))
write(seeds / "utf16-be.xml", b"\xfe\xff" + as_utf16.encode("utf-16-be"))
write(seeds / "not-utf8.xml", xml.replace("Grüße".encode("utf-8"), b"Gr\xfc\xdfe"))
write(seeds / "ascii-above-127.bin", project([text(1, 2, "Hello")]).replace(b"\x55Hello", b"\x55H\xe9llo"))
