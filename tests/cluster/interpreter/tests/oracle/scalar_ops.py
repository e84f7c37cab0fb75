"""Oracle for the evaluator's scalar operations, from Python's own integers.

Reads one case per line on stdin:  <bits> <op> <s|u> <a> <b>
  bits: 64, 128 or 256 (the safe prime of that width); s: signed operands, u: unsigned;
  a, b: decimal integers (a of the kind given; b as well, but shift amounts and exponents are
  always non-negative).
Prints one answer per line: the result as a decimal integer (signed results in [-h, h], unsigned
ones in [0, p), comparisons 0 or 1), or "err" when the operation has no value (divisor zero).

Semantics: +, -, * and << wrap modulo p; / is floor division and % takes the sign of the divisor
(Python's own // and %); >> and truncation are floor division by 2**b; ** is pow(a, b, p).
"""
import sys

# The safe primes of the three widths: 2^bits minus a small constant.
PRIMES = {
    64: 2**64 - 1071644669,
    128: 2**128 - 2663383037,
    256: 2**256 - 1732247549,
}


def wrap(x, p, signed):
    r = x % p
    if signed and r > (p - 1) // 2:
        r -= p
    return r


def answer(bits, op, kind, a, b):
    p = PRIMES[bits]
    s = kind == "s"
    if op == "add":
        return wrap(a + b, p, s)
    if op == "sub":
        return wrap(a - b, p, s)
    if op == "mul":
        return wrap(a * b, p, s)
    if op in ("div", "mod"):
        if b == 0:
            return "err"
        return wrap(a // b if op == "div" else a % b, p, s)
    if op == "pow":
        return wrap(pow(a, b, p), p, s)
    if op == "shl":
        return wrap(a * 2**b, p, s)
    if op in ("shr", "trunc"):
        return wrap(a >> b, p, s)
    if op == "lt":
        return int(a < b)
    if op == "le":
        return int(a <= b)
    if op == "gt":
        return int(a > b)
    if op == "ge":
        return int(a >= b)
    if op in ("eq", "peq"):
        return int(a == b)
    raise ValueError(op)


for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    bits, op, kind, a, b = parts
    print(answer(int(bits), op, kind, int(a), int(b)))
