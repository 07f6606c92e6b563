#!/usr/bin/env python3
"""Reference values for the big-number tests, from Python's int, decimal
and fractions.

    bignum_ref.py int SEED COUNT   integer cases, one per line
    bignum_ref.py dec SEED COUNT   decimal cases, one per line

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


def main():
    kind, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    {"int": int_cases, "dec": dec_cases}[kind](seed, count)


if __name__ == "__main__":
    main()
