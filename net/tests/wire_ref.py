#!/usr/bin/env python3
"""Reference for the communications layer's encrypted bodies: the
cryptography package's Blowfish (ECB) with PKCS#7 padding over 64-bit
blocks, a second implementation beside the crypto provider.

  open KEY FILE    FILE holds records {u32 little-endian length, bytes} of
                   whole blocks; each body (bytes 32 on) is decrypted and
                   printed as one hexadecimal line ("-" for no bytes)
"""
import struct
import sys
import warnings

warnings.simplefilter("ignore")


def blowfish(key):
    try:
        from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
    except ImportError:
        from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
    return Blowfish(key)


def open_body(key, data):
    from cryptography.hazmat.primitives import padding
    from cryptography.hazmat.primitives.ciphers import Cipher, modes

    d = Cipher(blowfish(key), modes.ECB()).decryptor()
    padded = d.update(data) + d.finalize()
    u = padding.PKCS7(64).unpadder()
    return u.update(padded) + u.finalize()


def main():
    if len(sys.argv) != 4 or sys.argv[1] != "open":
        print(__doc__)
        return 2
    key = bytes.fromhex(sys.argv[2])
    raw = open(sys.argv[3], "rb").read()
    at = 0
    while at + 4 <= len(raw):
        (n,) = struct.unpack_from("<I", raw, at)
        block = raw[at + 4 : at + 4 + n]
        at += 4 + n
        plain = open_body(key, block[32:])
        print(plain.hex() if plain else "-")
    return 0


sys.exit(main())
