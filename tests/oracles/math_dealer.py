"""An independent Shamir dealer: random polynomials over the primes and GF(2^8), evaluated at the
abscissas 1..n with Python integers.

Each stdin line is a request; the answer is a block of lines:
  value <tag> <n> <degree> <count> <seed>
      -> "secrets <hex>*count", then n lines "share <k> <hex>*count" (abscissa k), over modulus <tag>
  ring <sophie-tag> <n> <degree> <count> <seed>
      -> "factors <hex r mod 2p>*count", then n lines "share <k> <hex x>,<hex byte>*count", where x is
         shared over p and the byte over GF(2^8); r = the factor with r = x0 (mod p), r = b0 (mod 2)
"""
import random
import sys

P = {1: 0x7FFFFFFFE0100001, 4: 0x7FFFFFFFFFFFFFFFFFFFFFFFB0A00001,
     7: 0x7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFCC600001}
MODULI = {}
for sophie, p in P.items():
    MODULI[sophie - 1] = 2 * p + 1
    MODULI[sophie] = p


def gf_mul(a, b):
    r = 0
    for i in range(8):
        if (b >> i) & 1:
            r ^= a << i
    for bit in range(14, 7, -1):
        if (r >> bit) & 1:
            r ^= 0x11D << (bit - 8)
    return r


def eval_prime(coeffs, x, m):
    return sum(c * pow(x, i, m) for i, c in enumerate(coeffs)) % m


def eval_gf(coeffs, x):
    y, p = 0, 1
    for c in coeffs:
        y ^= gf_mul(c, p)
        p = gf_mul(p, x)
    return y


def main():
    out = []
    for line in sys.stdin:
        parts = line.split()
        if not parts:
            continue
        kind, tag, n, degree, count, seed = parts[0], *map(int, parts[1:])
        rng = random.Random(seed)
        if kind == "value":
            m = MODULI[tag]
            polys = [[rng.randrange(m) for _ in range(degree + 1)] for _ in range(count)]
            out.append("secrets " + " ".join("%x" % poly[0] for poly in polys))
            for k in range(1, n + 1):
                out.append("share %d " % k + " ".join("%x" % eval_prime(poly, k, m) for poly in polys))
        else:
            p = P[tag]
            factors = [rng.randrange(2 * p) for _ in range(count)]
            prime_polys = [[r % p] + [rng.randrange(p) for _ in range(degree)] for r in factors]
            gf_polys = [[(rng.randrange(256) & 0xFE) | (r & 1)] + [rng.randrange(256) for _ in range(degree)]
                        for r in factors]
            out.append("factors " + " ".join("%x" % r for r in factors))
            for k in range(1, n + 1):
                out.append("share %d " % k + " ".join(
                    "%x,%x" % (eval_prime(pp, k, p), eval_gf(gp, k)) for pp, gp in zip(prime_polys, gf_polys)))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
