# The reference of the secret-string codec: Blowfish-ECB under the epwd
# key with PKCS7(64) padding over the UTF-8 bytes, base 32 with the
# alphabet translated and "=" stripped. Arguments: texts as UTF-8 hex;
# one output line per argument.
import base64
import sys

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, modes

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish

KEY = bytes.fromhex(
    "3f9a0c71e5b2d8c60a7fc3196be2d054f81a7c3e90b6254dd7e10f8a6c39b2475e0a1fd6c8934b72e5f0a9d13c6b8e27f4059a1cd63e8b70")
STD = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"
OURS = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"

for arg in sys.argv[1:]:
    # "raw:" blocks are encrypted as they are, without padding.
    raw = arg.startswith("raw:")
    data = bytes.fromhex(arg[4:] if raw else arg)
    if raw:
        block = data
    else:
        padder = padding.PKCS7(64).padder()
        block = padder.update(data) + padder.finalize()
    enc = Cipher(Blowfish(KEY), modes.ECB()).encryptor()
    cipher = enc.update(block) + enc.finalize()
    text = base64.b32encode(cipher).decode().rstrip("=")
    print(text.translate(str.maketrans(STD, OURS)))
