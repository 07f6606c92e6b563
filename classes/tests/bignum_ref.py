#!/usr/bin/env python3
"""Reference values for the big-number tests, from Python's int, decimal
and fractions.

    bignum_ref.py int SEED COUNT   integer cases, one per line
    bignum_ref.py dec SEED COUNT   decimal cases, one per line
    bignum_ref.py text SEED COUNT  integers of many lengths in a radix
    bignum_ref.py dtext SEED COUNT long decimals: text and nearest double

Integers travel in radix 16 with a leading '-' when negative; decimals as
an unscaled integer (radix 16) and a scale. The same seed always gives the
same cases; the test passes the seed it was written with.
"""
import random
import struct
import sys
from decimal import Decimal, ROUND_DOWN, localcontext
from fractions import Fraction

DIGITS = "0123456789abcdefghijklmnopqrstuvwxyz"


def hx(n):
    return ("-" if n < 0 else "") + format(abs(n), "x")


def radix_text(n, radix):
    if n == 0:
        return "0"
    m, out = abs(n), []
    while m:
        m, d = divmod(m, radix)
        out.append(DIGITS[d])
    return ("-" if n < 0 else "") + "".join(reversed(out))


def tdiv(a, b):
    """Quotient truncated toward zero, remainder with the dividend's sign."""
    q = abs(a) // abs(b)
    if (a < 0) != (b < 0):
        q = -q
    return q, a - q * b


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)

    def bits(self, top=4096):
        # Mostly spread over 1..top bits, with the edges that hurt often.
        pick = self.r.random()
        if pick < 0.15:
            return self.r.choice([1, 2, 7, 8, 9, 63, 64, 65, 127, 128, 129])
        if pick < 0.5:
            return self.r.randint(1, 192)
        return self.r.randint(1, top)

    def num(self, top=4096, signed=True, nonzero=False):
        b = self.bits(top)
        n = self.r.getrandbits(b) | (1 << (b - 1))
        if self.r.random() < 0.1:
            # Runs of all-ones and all-zeros words stress carries.
            n = (1 << b) - 1 if self.r.random() < 0.5 else 1 << (b - 1)
        if signed and self.r.random() < 0.5:
            n = -n
        return n


def int_cases(seed, count):
    g = Gen(seed)
    r = g.r
    for _ in range(count):
        a, b = g.num(), g.num()
        print("add", hx(a), hx(b), hx(a + b))
        print("sub", hx(a), hx(b), hx(a - b))
        print("mul", hx(a), hx(b), hx(a * b))
        # Divisors both shorter and longer than the dividend.
        d = g.num(top=r.choice([64, 512, 4096]))
        q, rem = tdiv(a, d)
        print("div", hx(a), hx(d), hx(q), hx(rem))
        m = g.num(signed=False)
        print("mod", hx(a), hx(m), hx(a % m))
        print("gcd", hx(a), hx(b), hx(__import__("math").gcd(a, b)))
        mi = g.num(top=1024, signed=False)
        try:
            inv = pow(a, -1, mi)
            print("inv", hx(a), hx(mi), hx(inv))
        except ValueError:
            print("inv", hx(a), hx(mi), "none")
        mp = g.num(top=r.choice([64, 256, 1024]), signed=False)
        e = g.num(top=r.choice([16, 64, 300]), signed=False)
        if r.random() < 0.2:
            e = 0
        if r.random() < 0.15:
            try:
                pow(a, -1, mp)
                e = -e
            except ValueError:
                pass
        print("pow", hx(a), hx(e), hx(mp), hx(pow(a, e, mp)))
        print("bits", hx(a), abs(a).bit_length())
        if abs(a).bit_length() <= 1000:
            print("dbl", hx(a), format(struct.unpack("<Q", struct.pack("<d", float(a)))[0], "016x"))
        mag = abs(a)
        print("bytes", hx(a), mag.to_bytes((mag.bit_length() + 7) // 8, "little").hex() or "-")
        radix = r.randint(2, 36)
        print("text", hx(a), radix, radix_text(a, radix))


def dec_text(d):
    """The decimal's text in fixed notation, zero without a sign."""
    s = format(d, "f")
    return s[1:] if s.startswith("-") and d == 0 else s


def from_unscaled(u, scale):
    return Decimal(u).scaleb(-scale)


def dec_cases(seed, count):
    r = random.Random(seed)

    def operand():
        bits = r.choice([1, 8, 30, 64, 100, 300])
        u = r.getrandbits(bits)
        if r.random() < 0.5:
            u = -u
        return u, r.randint(0, 25)

    with localcontext() as ctx:
        ctx.prec = 100000
        for _ in range(count):
            (ua, sa), (ub, sb) = operand(), operand()
            a, b = from_unscaled(ua, sa), from_unscaled(ub, sb)
            head = f"{hx(ua)} {sa} {hx(ub)} {sb}"
            print("dadd", head, dec_text(a + b))
            print("dsub", head, dec_text(a - b))
            print("dmul", head, dec_text(a * b))
            print("dcmp", head, (a > b) - (a < b))
            s = r.randint(0, 30)
            print("dset", hx(ua), sa, s, dec_text(a.quantize(Decimal(1).scaleb(-s), rounding=ROUND_DOWN)))
            if ub != 0:
                # Half away from zero, exactly, from the rational quotient.
                exact = Fraction(ua, 10**sa) / Fraction(ub, 10**sb)
                scaled = abs(exact) * 10**s
                q = scaled.numerator // scaled.denominator
                if 2 * (scaled - q) >= 1:
                    q += 1
                result = from_unscaled(-q if exact < 0 else q, s)
                assert abs(Fraction(result) - exact) <= Fraction(1, 2 * 10**s)
                print("ddiv", head, s, dec_text(result))
            # A double: its shortest round-trip text, one fraction digit at
            # least, then back to the nearest double from the whole text.
            bits = r.getrandbits(64)
            x = struct.unpack("<d", struct.pack("<Q", bits))[0]
            if x == x and abs(x) != float("inf"):
                t = dec_text(Decimal(repr(x)))
                if "." not in t:
                    t += ".0"
                t = t.rstrip("0")
                if t.endswith("."):
                    t += "0"
                print("dflt", format(bits, "016x"), t)
            print("dtod", head, format(struct.unpack("<Q", struct.pack("<d", float(a)))[0], "016x"))


# The word counts where the text conversion changes its way, and around.
TEXT_WORDS = [1, 2, 3, 11, 12, 13, 14, 24, 25, 26, 47, 48, 49, 50, 95, 96, 97,
              98, 99, 100, 130, 190, 200, 260, 390, 520, 800, 1100, 1600]
CHUNK = {r: max(k for k in range(1, 65) if r ** k < 2 ** 64) for r in range(2, 37)}


def text_cases(seed, count):
    """text RADIX HEX DIGITS: the value in radix 16 and in RADIX."""
    sys.set_int_max_str_digits(0)
    r = random.Random(seed)
    radixes = [10, 10, 10, 2, 3, 7, 8, 16, 32, 36]
    for _ in range(count):
        radix = r.choice(radixes) if r.random() < 0.7 else r.randint(2, 36)
        words = r.choice(TEXT_WORDS)
        pick = r.random()
        if pick < 0.55:
            bits = max(1, words * 64 - r.randint(0, 8))
            n = r.getrandbits(bits) | (1 << (bits - 1))
        else:
            # Powers of the radix near the split points, one either side:
            # long runs of zero or top digits inside a half.
            k = CHUNK[radix] * r.choice([1, 2, 4, 8, 16, 32, 64, 128, 256, 512])
            k = max(1, k + r.choice([-1, 0, 0, 1, 3]))
            n = radix ** k + r.choice([-1, 0, 1, r.getrandbits(64)])
            if r.random() < 0.3:
                n *= radix ** r.randint(1, CHUNK[radix] * 40)
        if r.random() < 0.4:
            n = -n
        print("text", radix, hx(n), radix_text_fast(n, radix))
    for radix in (2, 10, 36):
        print("text", radix, "0", "0")


def dtext_cases(seed, count):
    """dtext HEX SCALE TEXT DOUBLE: an unscaled value (radix 16), its
    scale, its fixed-notation text and the bits of the nearest double."""
    sys.set_int_max_str_digits(0)
    r = random.Random(seed)
    with localcontext() as ctx:
        ctx.prec = 10 ** 6
        for _ in range(count):
            words = r.choice(TEXT_WORDS)
            u = r.getrandbits(words * 64) | 1
            if r.random() < 0.5:
                u = -u
            digits = len(str(abs(u)))
            scale = r.choice([0, 1, r.randint(1, digits), digits - 1, digits, digits + 5,
                              digits + 320, digits - 300, -r.randint(1, 40)])
            d = from_unscaled(u, scale)
            bits = struct.unpack("<Q", struct.pack("<d", float(d)))[0]
            print("dtext", hx(u), scale, dec_text(d), format(bits, "016x"))


def radix_text_fast(n, radix):
    if radix == 10:
        return str(n)
    if radix in (2, 8, 16):
        return format(n, {2: "b", 8: "o", 16: "x"}[radix])
    return radix_text(n, radix)


def main():
    kind, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    {"int": int_cases, "dec": dec_cases, "text": text_cases, "dtext": dtext_cases}[kind](seed, count)


if __name__ == "__main__":
    main()
