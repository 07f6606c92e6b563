#!/usr/bin/env python3
"""Writes the tables of the codec plug-ins from Python's codecs.

Single-byte pages (codecs/qxeurocodecs/pagetables.inc): each page gets a 256-unit decoding table (U+FFFD for an undefined byte) and
a two-level encoding table: 256 offsets by the character's high byte into
one byte array, where the low byte finds the page byte (0: not in the page,
except for U+0000). Every unused high byte shares the leading zero run, and
the used runs are laid over each other where their zeros allow.

EUC-JP (codecs/qxeucjp/eucjptable.inc): the mapping records sorted by
Unicode value, from Python's euc_jp with the product's own rows, checked
against glibc's EUC-JP.

CP932 (codecs/qxcp932/cp932tables.inc): the decoding table by byte or
double-byte code and the encoding table by UTF-16 unit, from Python's
cp932 over the product's page, the encoder's choices among duplicate
codes checked against glibc's CP932.

The tables are committed; the build only compiles them.

usage: codecs/gentables.py            rewrite the generated files
       codecs/gentables.py --check    exit 1 when a committed file is stale
"""
import codecs
import ctypes
import ctypes.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUTPUT = os.path.join(HERE, "qxeurocodecs", "pagetables.inc")
EUCJP_OUTPUT = os.path.join(HERE, "qxeucjp", "eucjptable.inc")
CP932_OUTPUT = os.path.join(HERE, "qxcp932", "cp932tables.inc")


def span(first, last):
    return list(range(first, last + 1))


# The pages and the bytes each leaves undefined, as the product defines them.
PAGES = [
    (1250, [0x81, 0x83, 0x88, 0x90, 0x98]),
    (1251, [0x98]),
    (1253, [0x81, 0x88, 0x8A] + span(0x8C, 0x90) + [0x98, 0x9A] + span(0x9C, 0x9F) + [0xAA, 0xD2, 0xFF]),
    (1254, [0x81] + span(0x8D, 0x90) + [0x9D, 0x9E]),
    (1255, [0x81, 0x8A] + span(0x8C, 0x90) + [0x9A] + span(0x9C, 0x9F) + [0xCA] + span(0xD9, 0xDF)
     + [0xFB, 0xFC, 0xFF]),
    (1256, []),
    (1257, [0x81, 0x83, 0x88, 0x8A, 0x8C, 0x90, 0x98, 0x9A, 0x9C, 0x9F, 0xA1, 0xA5]),
    (1258, [0x81, 0x8A] + span(0x8D, 0x90) + [0x9A, 0x9D, 0x9E]),
    (737, []),
    (775, []),
    (850, []),
    (852, []),
    (855, []),
    (857, [0xD5, 0xE7, 0xF2]),
    (858, []),
    (862, []),
    (866, []),
]


class TableError(Exception):
    pass


def decoding_table(page, undefined):
    name = "cp%d" % page
    table = []
    for b in range(256):
        try:
            text = bytes([b]).decode(name)
        except UnicodeDecodeError:
            table.append(0xFFFD)
            continue
        if len(text) != 1 or ord(text) > 0xFFFF or ord(text) == 0xFFFD:
            raise TableError("%s: byte 0x%02X decodes to %r" % (name, b, text))
        table.append(ord(text))
    missing = [b for b in range(256) if table[b] == 0xFFFD]
    if missing != sorted(undefined):
        raise TableError("%s: undefined bytes %s, expected %s"
                         % (name, [hex(b) for b in missing], [hex(b) for b in sorted(undefined)]))
    seen = {}
    for b, c in enumerate(table):
        if c == 0xFFFD:
            continue
        if c in seen:
            raise TableError("%s: bytes 0x%02X and 0x%02X both decode to U+%04X" % (name, seen[c], b, c))
        seen[c] = b
    # The encoder must be the exact inverse: no best-fit extras.
    for c in range(0x10000):
        if 0xD800 <= c <= 0xDFFF:
            continue
        try:
            encoded = chr(c).encode(name)
        except UnicodeEncodeError:
            encoded = None
        expected = bytes([seen[c]]) if c in seen else None
        if encoded != expected:
            raise TableError("%s: U+%04X encodes to %r, the inverse gives %r" % (name, c, encoded, expected))
    return table


def encoding_table(table):
    """The offsets and the byte array, with the zero runs laid over each other."""
    rows = {}
    for b, c in enumerate(table):
        if c != 0xFFFD:
            rows.setdefault(c >> 8, {})[c & 0xFF] = b
    pages = [0] * 256  # the run every unused high byte points at
    zero = [True] * 256  # positions some run reads as "not in the page"
    index = [0] * 256
    for high in sorted(rows):
        cells = rows[high]
        offset = 0
        while True:
            fits = True
            for low in range(256):
                at = offset + low
                if at >= len(pages):
                    break
                # U+0000's byte is 0 as well: a zero like the cells not in the page.
                want = cells.get(low, 0)
                if want == 0:
                    fits = pages[at] == 0
                else:
                    fits = pages[at] == 0 and not zero[at]
                if not fits:
                    break
            if fits:
                break
            offset += 1
        if offset + 256 > len(pages):
            grow = offset + 256 - len(pages)
            pages.extend([0] * grow)
            zero.extend([False] * grow)
        for low in range(256):
            at = offset + low
            if cells.get(low, 0) != 0:
                pages[at] = cells[low]
            else:
                zero[at] = True
        index[high] = offset
    return index, pages


def numbers(values, width, per_line):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + " ".join(("0x%0*X," % (width, v)) for v in values[i:i + per_line]))
    return "\n".join(lines)


def render_euro():
    out = [
        "// Generated by codecs/gentables.py from Python's codecs; do not edit.",
        "// Per page: the decoding table (256 units, U+FFFD: undefined byte), and",
        "// the encoding table: offsets by high byte into the byte array, where the",
        "// low byte finds the page byte (0: not in the page, except for U+0000).",
        "",
        "// X(number) for each page.",
        "#define QX_EURO_PAGES(X) " + " ".join("X(%d)" % page for page, _ in PAGES),
        "",
    ]
    for page, undefined in PAGES:
        table = decoding_table(page, undefined)
        index, pages = encoding_table(table)
        out.append("// CP%d" % page)
        out.append("inline constexpr qx::text::charset::sbtables::DecodingTable kCP%dDecode = {{" % page)
        out.append(numbers(table, 4, 8))
        out.append("}};")
        out.append("inline constexpr int32_t kCP%dIndex[256] = {" % page)
        out.append(numbers(index, 4, 8))
        out.append("};")
        out.append("inline constexpr unsigned char kCP%dPages[%d] = {" % (page, len(pages)))
        out.append(numbers(pages, 2, 12))
        out.append("};")
        out.append("")
    return "\n".join(out)



# ---------------------------------------------------------------------------
# glibc's iconv, the second reference of the Japanese pages.

class Iconv:
    """One conversion of glibc's iconv, one item at a time."""

    def __init__(self, to, source):
        self.lib = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.lib.iconv_open.restype = ctypes.c_void_p
        self.lib.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        self.lib.iconv.restype = ctypes.c_size_t
        self.lib.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                                   ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
        self.lib.iconv_close.argtypes = [ctypes.c_void_p]
        self.cd = self.lib.iconv_open(to.encode(), source.encode())
        if self.cd is None or self.cd == ctypes.c_void_p(-1).value:
            raise TableError("glibc has no conversion from %s to %s" % (source, to))
        self.out = ctypes.create_string_buffer(32)

    def __call__(self, data):
        """The output for the whole of data, or None when glibc refuses it."""
        self.lib.iconv(self.cd, None, None, None, None)
        src = ctypes.create_string_buffer(data, len(data))
        ip = ctypes.c_char_p(ctypes.addressof(src))
        left = ctypes.c_size_t(len(data))
        op = ctypes.c_char_p(ctypes.addressof(self.out))
        room = ctypes.c_size_t(len(self.out))
        if self.lib.iconv(self.cd, ctypes.byref(ip), ctypes.byref(left), ctypes.byref(op),
                          ctypes.byref(room)) == ctypes.c_size_t(-1).value or left.value != 0:
            return None
        self.lib.iconv(self.cd, None, None, ctypes.byref(op), ctypes.byref(room))
        return self.out.raw[:len(self.out) - room.value]

    def close(self):
        self.lib.iconv_close(self.cd)


def ucs4(c):
    return c.to_bytes(4, "big")


def code_bytes(code):
    return code.to_bytes(3 if code > 0xFFFF else 2 if code > 0xFF else 1, "big")


# ---------------------------------------------------------------------------
# EUC-JP

# The product's rows where Python's euc_jp differs (0xA1C0 is U+FF3C in
# both), and the two characters that encode one way only.
EUCJP_ROWS = {0xA1C0: 0xFF3C, 0xA1C2: 0x2225, 0x8FA2B7: 0xFF5E}
EUCJP_ONE_WAY = [(0x00A5, 0x5C), (0x203E, 0x7E)]
EUCJP_RECORDS = 13139


def eucjp_codes():
    """Every code of the three sequence lengths whose bytes could be EUC-JP."""
    for b in range(0x80):
        yield b
    for t in range(0xA1, 0xE0):
        yield 0x8E00 | t
    for lead in range(0xA1, 0xFF):
        for t in range(0xA1, 0xFF):
            yield (lead << 8) | t
    for lead in range(0xA1, 0xFF):
        for t in range(0xA1, 0xFF):
            yield 0x8F0000 | (lead << 8) | t


def eucjp_records():
    """(Unicode value, code) of every record, sorted by Unicode value."""
    pairs = {}
    for code in eucjp_codes():
        try:
            text = code_bytes(code).decode("euc_jp")
        except UnicodeDecodeError:
            continue
        if len(text) != 1:
            raise TableError("euc_jp: 0x%X decodes to %r" % (code, text))
        pairs[code] = ord(text)
    if len(pairs) != EUCJP_RECORDS - len(EUCJP_ONE_WAY):
        raise TableError("euc_jp: %d codes decode, expected %d" % (len(pairs), EUCJP_RECORDS - len(EUCJP_ONE_WAY)))
    for code in range(0x80):
        if pairs[code] != code:
            raise TableError("euc_jp: 0x%02X is not ASCII" % code)
    for code, c in EUCJP_ROWS.items():
        pairs[code] = c
    values = {}
    for code, c in pairs.items():
        if c in values:
            raise TableError("EUC-JP: 0x%X and 0x%X both decode to U+%04X" % (values[c], code, c))
        values[c] = code
    # Python encodes every other character as its code decodes, and the one-way
    # characters to their ASCII codes.
    for c, code in values.items():
        if code in EUCJP_ROWS and EUCJP_ROWS[code] != ord(code_bytes(code).decode("euc_jp")):
            continue
        if chr(c).encode("euc_jp") != code_bytes(code):
            raise TableError("euc_jp: U+%04X encodes to %r, not 0x%X" % (c, chr(c).encode("euc_jp"), code))
    for c, code in EUCJP_ONE_WAY:
        if c in values or chr(c).encode("euc_jp") != code_bytes(code):
            raise TableError("euc_jp: U+%04X is not the one-way character of 0x%X" % (c, code))
    eucjp_check_glibc(values)
    records = sorted([(c, code) for c, code in values.items()] + EUCJP_ONE_WAY)
    if len(records) != EUCJP_RECORDS or records[0] != (0, 0) or records[-1][0] != 0xFFE5:
        raise TableError("EUC-JP: %d records from U+%04X to U+%04X" % (len(records), records[0][0], records[-1][0]))
    return records


def eucjp_check_glibc(values):
    """glibc decodes and encodes as the records do, but for the C1 controls
    it reads as single bytes and the row where it keeps Unicode's mapping."""
    decode = Iconv("UCS-4BE", "EUC-JP")
    encode = Iconv("EUC-JP", "UCS-4BE")
    codes = {code: c for c, code in values.items()}
    try:
        for code in codes:
            out = decode(code_bytes(code))
            theirs = int.from_bytes(out, "big") if out is not None and len(out) == 4 else None
            if theirs != codes[code] and code != 0xA1C2:
                raise TableError("EUC-JP: glibc decodes 0x%X to %r, the table to U+%04X" % (code, out, codes[code]))
        for c in range(0x10000):
            if 0xD800 <= c <= 0xDFFF or 0x80 <= c <= 0x9F:
                continue
            out = encode(ucs4(c))
            ours = dict(EUCJP_ONE_WAY).get(c, values.get(c))
            if c in (0x2016, 0x2225):
                continue
            if (None if out is None else int.from_bytes(out, "big")) != ours:
                raise TableError("EUC-JP: glibc encodes U+%04X to %r, the table to %r" % (c, out, ours))
    finally:
        decode.close()
        encode.close()


def render_eucjp():
    records = eucjp_records()
    out = [
        "// Generated by codecs/gentables.py from Python's euc_jp with the",
        "// product's rows (0xA1C0 U+FF3C, 0xA1C2 U+2225, 0x8FA2B7 U+FF5E) and the",
        "// one-way records U+00A5 -> 0x5C and U+203E -> 0x7E; do not edit.",
        "// The %d mapping records {Unicode value, code}, sorted by Unicode value:" % len(records),
        "// the body of the table's initializer.",
    ]
    for i in range(0, len(records), 6):
        out.append("    " + " ".join("{0x%04X, 0x%02X}," % r for r in records[i:i + 6]))
    out.append("")
    return "\n".join(out)


# ---------------------------------------------------------------------------
# CP932

CP932_DECODE_ENTRIES = 0xFC4C  # up to the last code of the page, 0xFC4B
CP932_ENCODE_ENTRIES = 0xFFE6  # U+0000 to U+FFE5
CP932_CODES = 7915
CP932_CHARACTERS = 7517
# What glibc's CP932 encodes beyond the page: best-fit characters and the
# user-defined area.
CP932_GLIBC_EXTRAS = {0x00A2, 0x00A3, 0x00A5, 0x00AC, 0x2014, 0x2016, 0x203E, 0x2212, 0x301C} | set(range(0xE000, 0xE758))


def cp932_single(b):
    return b <= 0x7F or 0xA1 <= b <= 0xDF


def cp932_lead(b):
    return 0x81 <= b <= 0x9F or 0xE0 <= b <= 0xFC


def cp932_trail(b):
    return 0x40 <= b <= 0x7E or 0x80 <= b <= 0xFC


def cp932_rank(code):
    """The encoder's preference among codes of one character: JIS X 0208,
    then NEC row 13, then the IBM extensions, then the NEC-selected ones."""
    lead = code >> 8
    if lead == 0x87:
        return 1
    if 0xFA <= lead <= 0xFC:
        return 2
    if 0xED <= lead <= 0xEE:
        return 3
    return 0


def cp932_tables():
    decode = [0] * CP932_DECODE_ENTRIES
    codes = 0
    for code in range(CP932_DECODE_ENTRIES):
        lead, trail = code >> 8, code & 0xFF
        if code < 0x100:
            if not cp932_single(code):
                continue
            data = bytes([code])
        elif cp932_lead(lead) and cp932_trail(trail) and not 0xF0 <= lead <= 0xF9:
            data = bytes([lead, trail])
        else:
            continue
        try:
            text = data.decode("cp932")
        except UnicodeDecodeError:
            continue
        if len(text) != 1 or ord(text) > 0xFFFF or (ord(text) == 0 and code != 0):
            raise TableError("cp932: %s decodes to %r" % (data.hex(), text))
        decode[code] = ord(text)
        codes += 1
    if codes != CP932_CODES:
        raise TableError("cp932: %d codes decode, expected %d" % (codes, CP932_CODES))
    choices = {}
    for code in range(CP932_DECODE_ENTRIES):
        c = decode[code]
        if c == 0 and code != 0:
            continue
        if c >= CP932_ENCODE_ENTRIES:
            raise TableError("CP932: 0x%X decodes to U+%04X, beyond the encoding table" % (code, c))
        if c not in choices or cp932_rank(code) < cp932_rank(choices[c]):
            choices[c] = code
    if len(choices) != CP932_CHARACTERS:
        raise TableError("CP932: %d characters, expected %d" % (len(choices), CP932_CHARACTERS))
    encode = [0] * CP932_ENCODE_ENTRIES
    for c, code in choices.items():
        encode[c] = code
    cp932_check_glibc(decode, encode)
    return decode, encode


def cp932_check_glibc(decode, encode):
    """glibc decodes every code of the page alike, and encodes as the table
    does once its extras are left out."""
    to_ucs = Iconv("UCS-4BE", "CP932")
    from_ucs = Iconv("CP932", "UCS-4BE")
    try:
        for code in range(CP932_DECODE_ENTRIES):
            if decode[code] == 0 and code != 0:
                continue
            out = to_ucs(code_bytes(code))
            if out != ucs4(decode[code]):
                raise TableError("CP932: glibc decodes 0x%X to %r, the table to U+%04X" % (code, out, decode[code]))
        for c in range(0x10000):
            if 0xD800 <= c <= 0xDFFF or c in CP932_GLIBC_EXTRAS:
                continue
            out = from_ucs(ucs4(c))
            ours = encode[c] if c < CP932_ENCODE_ENTRIES and (encode[c] != 0 or c == 0) else None
            if (None if out is None else int.from_bytes(out, "big")) != ours:
                raise TableError("CP932: glibc encodes U+%04X to %r, the table to %r" % (c, out, ours))
    finally:
        to_ucs.close()
        from_ucs.close()


def entries(values, label):
    """16 entries a line (0 written as 0), a comment before every 256."""
    lines = []
    for i in range(0, len(values), 16):
        if i % 256 == 0:
            lines.append("    // %s" % (label % (i >> 8)))
        lines.append("    " + "".join(("0x%04X," % v) if v else "0," for v in values[i:i + 16]))
    return "\n".join(lines)


def render_cp932():
    decode, encode = cp932_tables()
    out = [
        "// Generated by codecs/gentables.py from Python's cp932 over the product's",
        "// page (no user-defined area, no single bytes 0x80, 0xA0, 0xFD to 0xFF),",
        "// the encoder's choices checked against glibc's CP932; do not edit.",
        "",
        "// By the single byte, or lead * 256 + trail; 0: no character (but for",
        "// the byte 0x00).",
        "inline constexpr uint16_t kCP932Decode[%d] = {" % len(decode),
        entries(decode, "0x%02X"),
        "};",
        "",
        "// By the UTF-16 unit: below 0x100 one byte, else lead and trail; 0: not",
        "// in the page (but for U+0000).",
        "inline constexpr uint16_t kCP932Encode[%d] = {" % len(encode),
        entries(encode, "U+%02X00"),
        "};",
        "",
    ]
    return "\n".join(out)


GENERATED = [(OUTPUT, render_euro), (EUCJP_OUTPUT, render_eucjp), (CP932_OUTPUT, render_cp932)]


def main(argv):
    check = "--check" in argv[1:]
    status = 0
    for path, render in GENERATED:
        try:
            text = render()
        except TableError as e:
            print("gentables: %s" % e, file=sys.stderr)
            return 2
        if check:
            try:
                with open(path, encoding="utf-8") as f:
                    current = f.read()
            except OSError:
                current = None
            if current != text:
                print("gentables: %s is not current; run codecs/gentables.py" % os.path.relpath(path), file=sys.stderr)
                status = 1
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
