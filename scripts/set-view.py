#!/usr/bin/env python3
"""A copy of a one-window document with its view set exactly: Depth, Scale, and the origin
and axes as dyadic fractions, which the record's 10-byte reals hold exactly.
  scripts/set-view.py SEED OUT DEPTH SCALE ORIGIN_RE ORIGIN_IM U_RE U_IM V_RE V_IM
each value of the view a fraction such as -97/128."""
import struct
import sys
from fractions import Fraction


def extended(x):
    if x == 0:
        return bytes(10)
    sign, x, e = (0x8000 if x < 0 else 0), abs(x), 0
    while x >= 2:
        x, e = x / 2, e + 1
    while x < 1:
        x, e = x * 2, e - 1
    m = x * 2**63
    if m.denominator != 1:
        sys.exit(f"set-view: {x} is not held exactly by an extended real")
    return struct.pack('<QH', int(m), sign | (e + 16383))


def main(argv):
    if len(argv) != 11:
        sys.exit(__doc__)
    seed, out, depth, scale = argv[1], argv[2], int(argv[3]), int(argv[4])
    view = [Fraction(v) for v in argv[5:11]]
    r = bytearray(open(seed, 'rb').read())
    struct.pack_into('<ii', r, 4, depth, scale)
    for offset, value in zip(range(1528, 1588, 10), view):
        r[offset:offset + 10] = extended(value)
    open(out, 'wb').write(r)


if __name__ == '__main__':
    main(sys.argv)
