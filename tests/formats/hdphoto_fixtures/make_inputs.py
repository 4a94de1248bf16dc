#!/usr/bin/env python3
# Writes the uncompressed pictures the HD Photo fixtures are coded from.
# Every sample follows one pattern, so the tests know each pixel:
#   8-bit channel c at (x, y) = (x * 12 + y * 20 + c * 70) % 256
#   16-bit channel = the 8-bit value * 256 + x * 7 (its high byte is the 8-bit one)
#   alpha = (x * 13 + y * 7) % 256; black and white: (x + y) % 3 == 0 is white
import struct
import sys

W, H = 20, 12


def v8(x, y, c):
    return (x * 12 + y * 20 + c * 70) % 256


def v16(x, y, c):
    return v8(x, y, c) * 256 + x * 7


def alpha(x, y):
    return (x * 13 + y * 7) % 256


def pnm(name, magic, channels, wide, W=W, H=H):
    maxval = 65535 if wide else 255
    data = bytearray()
    for y in range(H):
        for x in range(W):
            for c in range(channels):
                # jxrlib's PNM reader takes 16-bit samples in the machine's
                # (little-endian) byte order, not the big-endian order of PNM.
                data += struct.pack('<H', v16(x, y, c)) if wide else bytes([v8(x, y, c)])
    with open(name, 'wb') as f:
        f.write(b'%s\n%d %d\n%d\n' % (magic, W, H, maxval) + bytes(data))


def bmp24(name):
    row = (W * 3 + 3) & ~3
    pixels = bytearray()
    for y in reversed(range(H)):
        line = bytearray()
        for x in range(W):
            line += bytes([v8(x, y, 2), v8(x, y, 1), v8(x, y, 0)])  # blue, green, red
        pixels += line + bytes(row - len(line))
    header = struct.pack('<2sIHHI', b'BM', 54 + len(pixels), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, W, H, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(name, 'wb') as f:
        f.write(header + info + pixels)


def tiff(name, photometric, bits, channels, rows, extra=None):
    data = b''.join(rows)
    entries = [(256, 3, 1, W), (257, 3, 1, H), (258, 3, 1, bits), (259, 3, 1, 1), (262, 3, 1, photometric),
               (273, 4, 1, 0), (277, 3, 1, channels), (278, 3, 1, H), (279, 4, 1, len(data)), (284, 3, 1, 1)]
    if channels > 1:
        entries[2] = (258, 3, channels, 0)
    if extra is not None:
        entries.append((338, 3, 1, extra))
    entries.sort()
    ifd_at = 8
    after = ifd_at + 2 + 12 * len(entries) + 4
    bps_at = after
    data_at = bps_at + (2 * channels if channels > 1 else 0)
    out = bytearray(b'II*\x00' + struct.pack('<I', ifd_at) + struct.pack('<H', len(entries)))
    for tag, typ, count, value in entries:
        if tag == 273:
            value = data_at
        if tag == 258 and channels > 1:
            value = bps_at
        out += struct.pack('<HHII', tag, typ, count, value) if typ == 4 or count > 1 else \
            struct.pack('<HHIHH', tag, typ, count, value, 0)
    out += struct.pack('<I', 0)
    if channels > 1:
        out += struct.pack('<%dH' % channels, *([bits] * channels))
    out += data
    with open(name, 'wb') as f:
        f.write(bytes(out))


def main():
    pnm('gray8.pnm', b'P5', 1, False)
    pnm('gray16.pnm', b'P5', 1, True)
    pnm('rgb24.pnm', b'P6', 3, False)
    pnm('rgb48.pnm', b'P6', 3, True)
    pnm('tiled.pnm', b'P5', 1, False, 40, 40)
    pnm('wide.pnm', b'P5', 1, False, 300, 20)
    bmp24('bgr24.bmp')
    bw = []
    for y in range(H):
        line = bytearray((W + 7) // 8)
        for x in range(W):
            if (x + y) % 3 == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        bw.append(bytes(line))
    tiff('bw.tif', 1, 1, 1, bw)
    tiff('cmyk.tif', 5, 8, 4, [bytes(v8(x, y, c) for x in range(W) for c in range(4)) for y in range(H)])
    tiff('rgba.tif', 2, 8, 4,
         [bytes((alpha(x, y) if c == 3 else v8(x, y, c)) for x in range(W) for c in range(4)) for y in range(H)],
         extra=2)
    tiff('rgb.tif', 2, 8, 3, [bytes(v8(x, y, c) for x in range(W) for c in range(3)) for y in range(H)])


if __name__ == '__main__':
    sys.exit(main())
