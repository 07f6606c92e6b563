#!/usr/bin/env python3
"""Reference answers of Python's codecs for the single-byte codec tests.

tables PAGE...        per page: "D page byte unit" for each byte that
                      decodes (units in hex), "E page unit byte" for each
                      BMP character outside the surrogates that encodes
roundtrip DIR PAGE... decodes DIR/PAGE.bin into DIR/PAGE.u16 (UTF-16LE),
                      checks that encoding gives the bytes back, and says
                      "ok PAGE"
jptables NAME...      per Japanese codec (euc_jp, cp932): "D name bytes unit"
                      for every one-, two- and (EUC-JP) three-byte sequence
                      that decodes to one character, "E name unit bytes" for
                      each BMP character outside the surrogates that encodes
jptext DIR SEED       seeded Japanese texts of 1 MiB or more (kana, kanji,
                      half-width katakana, ASCII): DIR/NAME.bin and
                      DIR/NAME.u16 (UTF-16LE) per codec, and "ok NAME" when
                      encoding the text gives the bytes
"""
import random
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


def sequences(name):
    for b in range(256):
        yield bytes([b])
    for lead in range(0x80, 0x100):
        for trail in range(256):
            yield bytes([lead, trail])
    if name == "euc_jp":
        for a in range(256):
            for b in range(256):
                yield bytes([0x8F, a, b])


def jptables(names):
    for name in names:
        for data in sequences(name):
            try:
                text = data.decode(name)
            except UnicodeDecodeError:
                continue
            if len(text) == 1:
                print("D %s %s %04X" % (name, data.hex().upper(), ord(text)))
        for c in range(0x10000):
            if 0xD800 <= c <= 0xDFFF:
                continue
            try:
                encoded = chr(c).encode(name)
            except UnicodeEncodeError:
                continue
            print("E %s %04X %s" % (name, c, encoded.hex().upper()))


def decoded(name, codes):
    """The characters of the codes that decode and encode back alike."""
    out = []
    for code in codes:
        try:
            c = code.decode(name)
        except UnicodeDecodeError:
            continue
        if len(c) == 1 and c.encode(name) == code:
            out.append(c)
    return out


def jptext(folder, seed):
    rnd = random.Random(seed)
    ascii_ = [chr(c) for c in range(0x20, 0x7F)]
    halfwidth = [chr(c) for c in range(0xFF61, 0xFFA0)]
    for name in ("euc_jp", "cp932"):
        if name == "euc_jp":
            row = lambda r, c: bytes([0xA0 + r, 0xA0 + c])
        else:
            # JIS row and cell as Shift_JIS bytes.
            def row(r, c):
                j1, j2 = r + 0x20, c + 0x20
                lead = ((j1 + 1) >> 1) + (0x70 if j1 <= 0x5E else 0xB0)
                trail = j2 + ((0x1F if j2 < 0x60 else 0x20) if j1 % 2 else 0x7E)
                return bytes([lead, trail])
        hiragana = decoded(name, [row(4, c) for c in range(1, 84)])
        katakana = decoded(name, [row(5, c) for c in range(1, 87)])
        kanji = decoded(name, [row(r, c) for r in range(16, 85) for c in range(1, 95)])
        pools = [(30, ascii_), (30, hiragana), (10, katakana), (20, kanji), (5, halfwidth)]
        if name == "euc_jp":
            # JIS X 0212 kanji, three bytes each.
            pools.append((5, decoded(name, [bytes([0x8F, 0xB0 + r, 0xA1 + c]) for r in range(0x3D) for c in range(94)])))
        weights = [w for w, _ in pools]
        chars = []
        size = 0
        while size < 1 << 20:
            pool = rnd.choices(pools, weights)[0][1]
            c = rnd.choice(pool)
            chars.append(c)
            size += len(c.encode(name))
        text = "".join(chars)
        data = text.encode(name)
        with open("%s/%s.bin" % (folder, name), "wb") as f:
            f.write(data)
        with open("%s/%s.u16" % (folder, name), "wb") as f:
            f.write(text.encode("utf-16-le"))
        if data.decode(name) == text:
            print("ok %s" % name)


if __name__ == "__main__":
    if sys.argv[1] == "tables":
        tables(sys.argv[2:])
    elif sys.argv[1] == "roundtrip":
        roundtrip(sys.argv[2], sys.argv[3:])
    elif sys.argv[1] == "jptables":
        jptables(sys.argv[2:])
    elif sys.argv[1] == "jptext":
        jptext(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(2)
