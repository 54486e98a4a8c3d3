#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, seeds):
    d = os.path.join(HERE, 'corpus', target)
    os.makedirs(d, exist_ok=True)
    for name in os.listdir(d):
        os.remove(os.path.join(d, name))
    for name, data in seeds.items():
        with open(os.path.join(d, name), 'wb') as f:
            f.write(data)


# ---- hexload: a byte that picks the ROM identity (bits 0-2) and force mode (bit 3), then the file

def rec(addr, typ, data):
    b = [len(data), (addr >> 8) & 0xFF, addr & 0xFF, typ] + list(data)
    return ':' + ''.join('%02X' % x for x in b) + '%02X' % (-sum(b) & 0xFF) + '\n'


def seg(s):
    return rec(0, 2, [s >> 8, s & 0xFF])


END = rec(0, 1, [])
IDS = {0: (0x2000, b'TALVORN DVD-K44A', b'HITACHI H8_3064F'), 1: (0x1000, b'TALVORN DVD-K33A', b'HITACHI H8_3062R'),
       2: (0x1000, b'TALVORN DVD-K35A', b'HITACHI H8_3062A'), 3: (0x0100, b'TALVORN DVD-K23A', b'HITACHI H8_3048F')}


def ident(cpu):
    at, model, cpuid = IDS[cpu]
    return seg(0) + rec(at, 0, model) + rec(at + 16, 0, cpuid)


write('hexload', {
    'cpu0_identity': bytes([0]) + (ident(0) + END).encode(),
    'cpu1_identity': bytes([1]) + (ident(1) + END).encode(),
    'cpu2_identity_crlf': bytes([3]) + (ident(2) + END).replace('\n', '\r\n').encode(),
    'cpu3_identity': bytes([5]) + (ident(3) + END).encode(),
    'combined': bytes([3]) + (ident(2) + seg(0x2000) + rec(0x1000, 0, IDS[2][1]) + rec(0x1010, 0, IDS[2][2])
                              + seg(0x5000) + rec(0, 0, b'\x11' * 16) + END).encode(),
    'wrap_banks': bytes([0]) + (seg(0x4000) + rec(0xFFF8, 0, bytes(range(16))) + seg(0x5000)
                                + rec(0x2FF0, 0, b'\x22' * 16) + END).encode(),
    'bad_records': bytes([8]) + (rec(0, 4, [0, 1]) + rec(0, 3, [0, 0, 0, 0]) + ':10000000zz\n' + seg(0x6000)
                                 + END).encode(),
    'long_line': bytes([2]) + (rec(0, 0, bytes(60)) + rec(0x40, 0, bytes(255)) + END).encode(),
})

# ---- packet: a header (mode: bits 0-1 operation 0 in, 1 out, 2 no data; bit 2 the channel
# without alternate status; bit 3 fast mode; bit 4 slave. Placement: 0 heap, 1 end of a 64 KB
# page, 2 below 1 MiB. Jitter, 2 bytes. Buffer length - 1, 2 bytes), then the register readings
# in the order the transport makes them.


def pk(mode, where, ln, regs):
    return bytes([mode, where, 0, 0, (ln - 1) & 0xFF, (ln - 1) >> 8]) + bytes(regs)


PW = [0x50, 0x50, 0x58]  # packet_write: free (alternate status), status, ready for the packet


def block_in(n, last):  # status, busy test, alt, reason, error, alt, reason x2, count, status, ...
    return [0x50, 0x58, 0x58, 0x02, 0x00, 0x58, 0x02, 0x02, n & 0xFF, n >> 8, 0x58,
            0x50, 0x50, 0x50, 0x03 if last else 0x02]


def block_out(n):
    return [0x58, 0x58, 0x58, 0x00, n & 0xFF, n >> 8, 0x50, 0x50, 0x50, 0x03]


DONE = [0x50, 0x00]  # final status and error
write('packet', {
    'in_fits': pk(0, 0, 0x20, PW + block_in(0x10, True) + DONE),
    'in_more_than_room': pk(0, 0, 0x20, PW + block_in(0x4000, True) + DONE),
    'in_odd_two_blocks': pk(0, 0, 0x40, PW + block_in(0x11, False) + block_in(0x0F, True) + DONE),
    'in_near_1mib': pk(0, 2, 0x2000, PW + block_in(0xFFFF, True) + DONE),
    'in_page_end': pk(0, 1, 0x100, PW + block_in(0x0101, True) + DONE),
    'in_check': pk(0, 0, 0x20, PW + [0x51, 0x51, 0x51, 0x03, 0x54, 0x51, 0x54]),
    'out_fits': pk(1, 0, 0x20, PW + block_out(0x20) + DONE),
    'out_asks_more': pk(1, 0, 0x20, PW + block_out(0x21) + DONE),
    'out_page_end': pk(1, 1, 0x1000, PW + block_out(0x1000) + DONE),
    'no_xfr_busy_then_check': pk(2, 0, 1, PW + [0x80, 0x80, 0x51, 0x51, 0x51, 0x40]),
    'refused_no_alt': pk(4, 0, 0x20, [0x50, 0x50, 0x01]),
    'fast_slave_in': pk(0x18, 0, 0x20, [0x50, 0x50] + block_in(0x08, True) + DONE),
    'empty_channel': pk(0, 0, 0x20, [0xFF, 0xFF]),
})

# ---- cmdline: a byte (bits 0-2 the drive's position, bit 3 no drive, bits 4-5 the keys), then
# the arguments separated by NUL bytes


def cl(flags, *args):
    return bytes([flags]) + b'\0'.join(a.encode() for a in args)


write('cmdline', {
    'update_dump': cl(3, '/3', '/H', 'UPDATE.HEX'),
    'verify_only': cl(3, '/3', '/V', 'UPDATE.HEX'),
    'search_auto': cl(3, '/A'),
    'search_keys': cl(0x10 | 1),
    'two_args': cl(0, '/0', 'UPDATE.HEX'),
    'illegal': cl(2, '/2', 'X', 'UPDATE.HEX'),
    'long_name': cl(2, '/2', '/Z', 'A' * 300),
    'no_drive': cl(8, '/9'),
    'file_first': cl(3, 'UPDATE.HEX'),
    'search_and_file': cl(3, '/A', 'UPDATE.HEX'),
    'unknown_option': cl(3, '/3', '/X', 'UPDATE.HEX'),
    'four_args': cl(3, '/3', '/H', '/V', 'UPDATE.HEX'),
    'search_leave': cl(0x30 | 3),
})
