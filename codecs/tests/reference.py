#!/usr/bin/env python3
"""Reference answers of Python's codecs for the single-byte codec tests.

tables PAGE...        per page: "D page byte unit" for each byte that
                      decodes (units in hex), "E page unit byte" for each
                      BMP character outside the surrogates that encodes
roundtrip DIR PAGE... decodes DIR/PAGE.bin into DIR/PAGE.u16 (UTF-16LE),
                      checks that encoding gives the bytes back, and says
                      "ok PAGE"
"""
import sys


def tables(pages):
    for page in pages:
        name = page.lower()
        for b in range(256):
            try:
                text = bytes([b]).decode(name)
            except UnicodeDecodeError:
                continue
            print("D %s %02X %04X" % (page, b, ord(text)))
        for c in range(0x10000):
            if 0xD800 <= c <= 0xDFFF:
                continue
            try:
                encoded = chr(c).encode(name)
            except UnicodeEncodeError:
                continue
            print("E %s %04X %s" % (page, c, encoded.hex().upper()))


def roundtrip(folder, pages):
    for page in pages:
        with open("%s/%s.bin" % (folder, page), "rb") as f:
            data = f.read()
        text = data.decode(page.lower())
        with open("%s/%s.u16" % (folder, page), "wb") as f:
            f.write(text.encode("utf-16-le"))
        if text.encode(page.lower()) == data:
            print("ok %s" % page)


if __name__ == "__main__":
    if sys.argv[1] == "tables":
        tables(sys.argv[2:])
    elif sys.argv[1] == "roundtrip":
        roundtrip(sys.argv[2], sys.argv[3:])
    else:
        sys.exit(2)
