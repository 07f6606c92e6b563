#!/usr/bin/env python3
"""Reference answers of urllib.parse for the URI tests, on seeded texts.

usage: uri_ref.py escape|unescape|split SEED COUNT

Every text goes out as the hex of its UTF-8 bytes, the quoted ones as they
are; "." is the empty text and "-" stands for none.
  escape:   E text quote-authority quote-path quote-query
  unescape: U text unquoted
  split:    S uri scheme user password host port path query
"""
import random
import re
import sys
from urllib.parse import quote, unquote, urlsplit

ALWAYS = set(range(0, 33)) | {127} | {ord(c) for c in '"#%<>[\\]^`{|}'}
PART = ["/:;?@", "/;=?", "$&+,/:;=?@"]


def safe_set(part):
    reserved = ALWAYS | {ord(c) for c in PART[part]}
    return "".join(chr(b) for b in range(128) if b not in reserved)


def hx(text):
    return "-" if text is None else (text.encode("utf-8").hex() or ".")


def our_case(escaped):
    # Bytes of 128 and more are written with lower-case digits.
    return re.sub(r"%([89A-F][0-9A-F])", lambda m: "%" + m.group(1).lower(), escaped)


def random_char(rng):
    kind = rng.randrange(8)
    if kind <= 2:
        return chr(rng.randrange(32, 127))
    if kind == 3:
        return chr(rng.choice([0, 9, 10, 13, 27, 31, 127]))
    if kind == 4:
        return chr(rng.randrange(0x80, 0x800))
    if kind == 5:
        c = rng.randrange(0x800, 0x10000)
        return chr(c) if not 0xD800 <= c <= 0xDFFF else "\ufffd"
    if kind == 6:
        return chr(rng.randrange(0x10000, 0x110000))
    return rng.choice("%+=&?/:@;#")


def escape_cases(rng, count):
    for _ in range(count):
        text = "".join(random_char(rng) for _ in range(rng.randrange(0, 25)))
        quoted = [our_case(quote(text, safe=safe_set(p), encoding="utf-8")) for p in range(3)]
        print("E", hx(text), *(q or "." for q in quoted))


def escapes_of(rng, text):
    out = []
    for b in text.encode("utf-8"):
        h = "%02x" % b
        out.append("%" + "".join(c.upper() if rng.randrange(2) else c for c in h))
    return "".join(out)


def unescape_cases(rng, count):
    for _ in range(count):
        pieces = []
        for _ in range(rng.randrange(0, 10)):
            kind = rng.randrange(4)
            if kind == 0:
                pieces.append(escapes_of(rng, "".join(random_char(rng) for _ in range(rng.randrange(1, 4)))))
            elif kind == 1:
                pieces.append("%%%02X" % rng.randrange(128))
            else:
                c = random_char(rng)
                pieces.append(c if c != "%" else "+")
        text = "".join(pieces)
        print("U", hx(text), hx(unquote(text)))


def word(rng, alphabet, low, high):
    return "".join(rng.choice(alphabet) for _ in range(rng.randrange(low, high)))


def split_cases(rng, count):
    alnum = "abcdefghijklmnopqrstuvwxyz0123456789"
    user_chars = alnum + "ABCXYZ-._~!$&'()*+,;=%"
    path_chars = alnum + "ABC-._~!$&'()*+,;=:@/%"
    query_chars = alnum + "-._~!$'()*+,;:@/?%"
    for _ in range(count):
        uri = rng.choice("abcdefghijklmnopqrstuvwxyz") + word(rng, alnum + "+.-", 0, 6) + "://"
        if rng.randrange(2):
            uri += word(rng, user_chars, 0, 8)
            if rng.randrange(2):
                uri += ":" + word(rng, user_chars + ":", 0, 8)
            uri += "@"
        uri += word(rng, alnum + ".-", 1, 12)
        if rng.randrange(2):
            uri += ":" + str(rng.randrange(0, 65536))
        if rng.randrange(4):
            uri += "/" + word(rng, path_chars, 0, 16)
        if rng.randrange(3):
            keys = set()
            pairs = []
            for _ in range(rng.randrange(1, 5)):
                key = word(rng, query_chars, 1, 6)
                if key.lower() in keys:
                    continue
                keys.add(key.lower())
                pairs.append(key + "=" + word(rng, query_chars + "=", 0, 8))
            uri += "?" + "&".join(pairs)
        parts = urlsplit(uri)
        port = parts.port
        print("S", hx(uri), hx(parts.scheme), hx(parts.username), hx(parts.password),
              hx(parts.hostname), "-" if port is None else str(port), hx(parts.path),
              hx(parts.query if "?" in uri else None))


def main():
    mode, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(seed)
    {"escape": escape_cases, "unescape": unescape_cases, "split": split_cases}[mode](rng, count)


if __name__ == "__main__":
    main()
