#!/usr/bin/env python3
"""Reads a server's key reply and seals or opens a message body with the
session key it carries, with Blowfish-ECB and PKCS#7 padding of the
cryptography package.

usage: handshake_ref.py seal TABLE REPLY BODY   -> KEY SEALED
       handshake_ref.py open TABLE REPLY SEALED -> BODY
(all hexadecimal; "-" for no bytes)
"""
import struct
import sys
import warnings

warnings.simplefilter("ignore")
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, modes


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def seal(key, data):
    padder = padding.PKCS7(64).padder()
    padded = padder.update(data) + padder.finalize()
    enc = Cipher(Blowfish(key), modes.ECB()).encryptor()
    return enc.update(padded) + enc.finalize()


def open_(key, data):
    dec = Cipher(Blowfish(key), modes.ECB()).decryptor()
    padded = dec.update(data) + dec.finalize()
    unpadder = padding.PKCS7(64).unpadder()
    return unpadder.update(padded) + unpadder.finalize()


def session_key(table, reply):
    count, status = struct.unpack_from("<HH", reply, 0)
    assert count == 2 and status == 0, (count, status)
    length, kind = struct.unpack_from("<II", reply, 28)
    assert kind == 12, kind
    handshake_key = bytes(reversed(table[40:56]))
    return open_(handshake_key, reply[36 : 28 + length])


def main():
    action, table, reply, data = sys.argv[1], unhex(sys.argv[2]), unhex(sys.argv[3]), unhex(sys.argv[4])
    key = session_key(table, reply)
    if action == "seal":
        print(key.hex(), seal(key, data).hex() or "-")
    else:
        print(open_(key, data).hex() or "-")


main()
