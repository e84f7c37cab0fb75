"""Big-integer oracle for modular arithmetic, written from the moduli alone.

Reads one request per line on stdin and prints one answer per line:
  <tag> <op> <args...>
Integers are hexadecimal without prefix, signed integers decimal, byte strings hex ("-" for empty).
Answers are hexadecimal values, decimal signed integers, hex bytes, or "err" / "err <kind>".
"""
import sys

P64 = 0x7FFFFFFFE0100001
P128 = 0x7FFFFFFFFFFFFFFFFFFFFFFFB0A00001
P256 = 0x7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFCC600001

# tag -> (modulus, width in bytes)
MODULI = {}
for base, (p, width) in enumerate([(P64, 8), (P128, 16), (P256, 32)]):
    MODULI[3 * base + 0] = (2 * p + 1, width)
    MODULI[3 * base + 1] = (p, width)
    MODULI[3 * base + 2] = (2 * p, width)


def le(b):
    return int.from_bytes(b, "little")


def bytes_of(text):
    return b"" if text == "-" else bytes.fromhex(text)


def answer(tag, op, args):
    m, width = MODULI[tag]
    h = m // 2
    x = lambda i: int(args[i], 16)
    if op == "new":
        return "%x" % (x(0) % m)
    if op == "add":
        return "%x" % ((x(0) + x(1)) % m)
    if op == "sub":
        return "%x" % ((x(0) - x(1)) % m)
    if op == "neg":
        return "%x" % (-x(0) % m)
    if op == "mul":
        return "%x" % (x(0) * x(1) % m)
    if op == "inverse":
        return "err" if x(0) == 0 else "%x" % pow(x(0), -1, m)
    if op == "div":
        return "err" if x(1) == 0 else "%x" % (x(0) * pow(x(1), -1, m) % m)
    if op == "pow":
        return "%x" % pow(x(0), x(1), m)
    if op == "to_bigint":
        v = x(0)
        return str(v if v <= h else v - m)
    if op == "is_non_negative":
        return "1" if x(0) <= h else "0"
    if op == "gt":
        return "1" if x(0) > x(1) else "0"
    if op == "from_le_bytes":
        b = bytes_of(args[0])
        return "err" if len(b) > width else "%x" % (le(b) % m)
    if op == "try_from_biguint":
        v = int(args[0])
        return "err" if v < 0 or v >= m else "%x" % v
    if op == "try_from_bigint":
        v = int(args[0])
        return "err" if abs(v) > h else "%x" % (v % m)
    if op == "encode":
        return x(0).to_bytes(width, "little").hex()
    if op == "decode":  # args: encoded tag, bytes
        etag, b = int(args[0]), bytes_of(args[1])
        if etag != tag:
            return "err modulo"
        if len(b) != width:
            return "err length"
        return "%x" % (le(b) % m)
    if op == "dispatch":  # the tag chosen is the number's own
        b = bytes_of(args[0])
        if len(b) != width:
            return "err length"
        v = le(b) % m
        return str(v if v <= h else v - m)
    if op == "debug":
        return "%d mod %d" % (x(0), m)
    if op == "ring":  # tag of a Sophie Germain prime p; x mod p and a GF(2^8) byte -> r mod 2p
        v, b = x(0), int(args[1])
        return "%x" % (v if v % 2 == (b & 1) else v + m)
    raise ValueError("unknown op " + op)


def main():
    out = []
    for line in sys.stdin:
        parts = line.split()
        if not parts:
            continue
        out.append(answer(int(parts[0]), parts[1], parts[2:]))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
