#!/usr/bin/env python3
"""Reference answers for the crypto provider's tests, from the
cryptography package's Blowfish (ECB) and PKCS#7 padding.

  cases SEED      seeded random keys and messages with both ciphertexts:
                  "padded KEY PLAIN CIPHER" (PKCS#7 over 64-bit blocks) and,
                  for whole blocks, "unpadded KEY PLAIN CIPHER"
  padded KEY HEX  one padded encryption
  derive BITS TABLE            key byte j = t[j] ^ t[55 - j]
  derivefrom BITS TABLE MAT    key byte j = m[15 - j] ^ t[j], j < 16
All bytes in hexadecimal; "-" stands for no bytes.
"""
import random
import sys
import warnings

warnings.simplefilter("ignore")


def blowfish(key):
    # Imported on use: the derive modes need no cipher.
    try:
        from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
    except ImportError:
        from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
    return Blowfish(key)


def hx(b):
    return b.hex() if b else "-"


def unhx(s):
    return b"" if s == "-" else bytes.fromhex(s)


def ecb(key, data):
    from cryptography.hazmat.primitives.ciphers import Cipher, modes

    e = Cipher(blowfish(key), modes.ECB()).encryptor()
    return e.update(data) + e.finalize()


def padded(key, data):
    from cryptography.hazmat.primitives import padding

    p = padding.PKCS7(64).padder()
    return ecb(key, p.update(data) + p.finalize())


def cases(seed):
    rng = random.Random(seed)
    for key_length in (5, 7, 16, 56):
        key = bytes(rng.randrange(256) for _ in range(key_length))
        for length in list(range(0, 201)) + [65536]:
            plain = bytes(rng.randrange(256) for _ in range(length))
            print("padded", hx(key), hx(plain), hx(padded(key, plain)))
            if length % 8 == 0:
                print("unpadded", hx(key), hx(plain), hx(ecb(key, plain)))


def main(argv):
    mode = argv[1]
    if mode == "cases":
        cases(int(argv[2]))
    elif mode == "padded":
        print(hx(padded(unhx(argv[2]), unhx(argv[3]))))
    elif mode == "derive":
        b, t = int(argv[2]), unhx(argv[3])
        print(hx(bytes(t[j] ^ t[55 - j] for j in range(b // 8))))
    elif mode == "derivefrom":
        b, t, m = int(argv[2]), unhx(argv[3]), unhx(argv[4])
        print(hx(bytes(m[15 - j] ^ t[j] for j in range(min(b // 8, 16)))))
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main(sys.argv)
