#!/usr/bin/env python3
"""Adds a rotation (irot) or mirror (imir) property to the primary image of a
HEIF file written by heif-enc: the property goes to the end of ipco, the
primary item's ipma entry gains an essential association, and every iloc
offset behind the meta box moves by the bytes added.

    add_transform.py IN OUT irot ANGLE      (ANGLE: 1, 2, 3 = 90, 180, 270 degrees anticlockwise)
    add_transform.py IN OUT imir AXIS       (AXIS: 0 or 1)
"""
import struct
import sys


def boxes(data, start, end):
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack('>I4s', data[pos:pos + 8])
        yield pos, size, kind.decode('latin-1')
        pos += size


def main():
    src, dst, kind, value = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    data = bytearray(open(src, 'rb').read())
    meta = next((p, s) for p, s, k in boxes(data, 0, len(data)) if k == 'meta')
    mpos, msize = meta
    children = {k: (p, s) for p, s, k in boxes(data, mpos + 12, mpos + msize)}
    primary = struct.unpack('>H', data[children['pitm'][0] + 12:children['pitm'][0] + 14])[0]
    iprp_pos, iprp_size = children['iprp']
    inner = {k: (p, s) for p, s, k in boxes(data, iprp_pos + 8, iprp_pos + iprp_size)}
    ipco_pos, ipco_size = inner['ipco']
    ipma_pos, ipma_size = inner['ipma']
    count = sum(1 for _ in boxes(data, ipco_pos + 8, ipco_pos + ipco_size))
    prop = struct.pack('>I4sB', 9, kind.encode(), value)
    index = count + 1
    # ipma: version/flags, entry count, then item id, association count, associations.
    version, flags = data[ipma_pos + 8], int.from_bytes(data[ipma_pos + 9:ipma_pos + 12], 'big')
    assert version == 0 and not flags & 1
    pos = ipma_pos + 16
    entries = struct.unpack('>I', data[ipma_pos + 12:ipma_pos + 16])[0]
    insert_assoc = None
    for _ in range(entries):
        item, n = struct.unpack('>HB', data[pos:pos + 3])
        if item == primary:
            data[pos + 2] = n + 1
            insert_assoc = pos + 3 + n
        pos += 3 + n
    assert insert_assoc is not None
    added = len(prop) + 1
    # Insert from the back so earlier positions stay valid.
    ipco_end = ipco_pos + ipco_size
    if insert_assoc > ipco_end:
        data[insert_assoc:insert_assoc] = bytes([0x80 | index])
        data[ipco_end:ipco_end] = prop
    else:
        data[ipco_end:ipco_end] = prop
        data[insert_assoc:insert_assoc] = bytes([0x80 | index])
    for p, grow in ((mpos, added), (iprp_pos, added), (ipco_pos, len(prop))):
        struct.pack_into('>I', data, p, struct.unpack('>I', data[p:p + 4])[0] + grow)
    ipma_now = ipma_pos + (len(prop) if ipma_pos > ipco_pos else 0)
    struct.pack_into('>I', data, ipma_now, struct.unpack('>I', data[ipma_now:ipma_now + 4])[0] + 1)
    # iloc offsets are absolute: everything behind the meta box moved.
    children = {k: (p, s) for p, s, k in boxes(data, mpos + 12, mpos + msize + added)}
    iloc = children['iloc'][0]
    version = data[iloc + 8]
    sizes = data[iloc + 12], data[iloc + 13]
    off_size, len_size, base_size = sizes[0] >> 4, sizes[0] & 15, sizes[1] >> 4
    index_size = sizes[1] & 15 if version in (1, 2) else 0
    pos = iloc + 14
    count = struct.unpack('>H', data[pos:pos + 2])[0]
    pos += 2

    def field(at, n):
        return int.from_bytes(data[at:at + n], 'big') if n else 0

    for _ in range(count):
        pos += 2  # item id
        method = 0
        if version in (1, 2):
            method = struct.unpack('>H', data[pos:pos + 2])[0] & 15
            pos += 2
        pos += 2  # data reference index
        base = field(pos, base_size)
        if method == 0 and base_size:
            data[pos:pos + base_size] = (base + added).to_bytes(base_size, 'big')
        pos += base_size
        extents = struct.unpack('>H', data[pos:pos + 2])[0]
        pos += 2
        for _ in range(extents):
            pos += index_size
            if method == 0 and not base_size:
                data[pos:pos + off_size] = (field(pos, off_size) + added).to_bytes(off_size, 'big')
            pos += off_size + len_size
    open(dst, 'wb').write(data)


main()
