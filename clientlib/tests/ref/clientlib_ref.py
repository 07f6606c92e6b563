#!/usr/bin/env python3
"""Reference answers for the support library's tests, one command a run.

  utf8 SEED COUNT        random byte sequences: "<hex> <code point of the
                         first character by the strict decoder, 0 if none>"
  codec NAME             "<byte> <UTF-8 hex>" for every byte NAME decodes
  encode NAME HEX        UTF-8 text (hex) encoded to NAME, unmappable as "?"
  quote SEED COUNT       "<utf8 hex> <quote set 0> <set 1> <set 2>" with the
                         UTF-8 bytes of non-ASCII escapes in lower case
  epwd KEYHEX HEX...     the epwd symbols of each UTF-8 password (hex)
  decipher SOURCE HEX [TABLE]  a stored credential value deciphered (hex)
                         under the key built from SOURCE (UTF-8 text) and
                         the table (the default one when not given)
"""
import base64
import random
import re
import sys
import urllib.parse

ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"
TABLE = bytes.fromhex(
    "d58c87348771eed0a14bc3e4f93d7ba089fae7906287cbc82e63b5a3375a0f30bb8fac492d8a5eccc971f7d7d1a09"
    "b1501351f5a758e646d")


def blowfish(key):
    try:
        from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
    except ImportError:
        from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
    import warnings
    from cryptography.hazmat.primitives.ciphers import Cipher, modes
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return Cipher(Blowfish(key), modes.ECB())


def lead_length(b):
    if b < 0x80:
        return 1
    if 0xC2 <= b <= 0xDF:
        return 2
    if 0xE0 <= b <= 0xEF:
        return 3
    if 0xF0 <= b <= 0xF4:
        return 4
    return 0


def utf8(seed, count):
    rnd = random.Random(seed)
    for _ in range(count):
        seq = bytes([rnd.choice([rnd.randrange(1, 256), rnd.randrange(0xC0, 0x100)])] +
                    [rnd.randrange(0x80, 0xC0) if rnd.random() < 0.85 else rnd.randrange(1, 256)
                     for _ in range(rnd.randrange(0, 5))])
        n = lead_length(seq[0])
        value = 0
        if n and len(seq) >= n:
            try:
                value = ord(seq[:n].decode("utf-8", "strict"))
            except UnicodeDecodeError:
                value = 0
        print(seq.hex(), value)


def codec(name):
    for b in range(1, 256):
        try:
            print(b, bytes([b]).decode(name).encode("utf-8").hex())
        except UnicodeDecodeError:
            pass


def encode(name, hexText):
    print(bytes.fromhex(hexText).decode("utf-8").encode(name, "replace").hex() or "-")


SAFE = ["!$&'()*+,=", "!$&'()*+,:@", "!'()*"]
POOL = [chr(c) for c in range(0x20, 0x7F)] + ["\x01", "\x1f", "\x7f", "\u00e9", "\u00df", "\u20ac",
                                               "\u4e2d", "\uffff", "\U0001f600", "\u0800", "\u07ff"]


def quote(seed, count):
    rnd = random.Random(seed)
    for _ in range(count):
        text = "".join(rnd.choice(POOL) for _ in range(rnd.randrange(1, 24)))
        out = [text.encode("utf-8").hex()]
        for safe in SAFE:
            q = urllib.parse.quote(text, safe=safe)
            q = re.sub("%[89A-F][0-9A-F]", lambda m: m.group(0).lower(), q)
            assert urllib.parse.unquote(q, errors="strict") == text
            out.append(q)
        print(" ".join(out))


def epwd(keyHex, passwords):
    cipher = blowfish(bytes.fromhex(keyHex))
    for p in passwords:
        data = bytes.fromhex(p) if p != "-" else b""
        pad = 8 - len(data) % 8
        enc = cipher.encryptor()
        sealed = enc.update(data + bytes([pad]) * pad) + enc.finalize()
        symbols = base64.b32encode(sealed).decode().rstrip("=")
        print(symbols.translate(str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", ALPHABET)))


def decipher(source, stored, table=TABLE):
    src = source.encode("utf-8")
    key = bytes((src[i % len(src)] if src else 0) ^ table[i] for i in range(56))
    data = bytearray(bytes.fromhex(stored))
    n = len(data) // 8 * 8
    dec = blowfish(key).decryptor()
    data[:n] = dec.update(bytes(data[:n]))
    if len(data) % 8:
        dec = blowfish(key).decryptor()
        data[-8:] = dec.update(bytes(data[-8:]))
    print(bytes(data).hex())


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "utf8":
        utf8(int(args[0]), int(args[1]))
    elif cmd == "codec":
        codec(args[0])
    elif cmd == "encode":
        encode(args[0], args[1])
    elif cmd == "quote":
        quote(int(args[0]), int(args[1]))
    elif cmd == "epwd":
        epwd(args[0], args[1:])
    elif cmd == "decipher":
        decipher(args[0], args[1], bytes.fromhex(args[2]) if len(args) > 2 else TABLE)


if __name__ == "__main__":
    main()
