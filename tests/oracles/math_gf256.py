"""GF(2^8) reference by carry-less multiplication and reduction by x^8+x^4+x^3+x^2+1.

Prints 256 lines; line a holds the 256 products a*b (b = 0..255) as hex bytes, then a space and
the inverse of a found by search ("--" for 0).
"""


def clmul(a, b):
    r = 0
    for i in range(8):
        if (b >> i) & 1:
            r ^= a << i
    return r


def reduce(x):
    for bit in range(14, 7, -1):
        if (x >> bit) & 1:
            x ^= 0x11D << (bit - 8)
    return x


def mul(a, b):
    return reduce(clmul(a, b))


lines = []
for a in range(256):
    products = bytes(mul(a, b) for b in range(256)).hex()
    inv = next((b for b in range(1, 256) if mul(a, b) == 1), None)
    lines.append(products + " " + ("--" if inv is None else "%02x" % inv))
print("\n".join(lines))
