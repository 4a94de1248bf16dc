#!/usr/bin/env python3
"""Pillow's decode of one image file, timed inside this one process.

    python3 pillow_decode.py FILE [REPEATS]

Opens and fully decodes FILE with Image.open(...).load() REPEATS times (3 by
default) through timeit, so that the interpreter's start-up and Pillow's
import are not counted, and prints the best and the median in milliseconds.
bench_bmp runs it for its RLE8 file as the peer of the BMP reader.
"""
import statistics
import sys
import timeit

from PIL import Image


def main():
    path = sys.argv[1]
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3

    def decode():
        with Image.open(path) as im:
            im.load()

    times = timeit.repeat(decode, number=1, repeat=repeats)
    ms = [t * 1000 for t in times]
    print(f"pillow best ms {min(ms):.1f}")
    print(f"pillow median ms {statistics.median(ms):.1f}")
    print(f"pillow {Image.__version__}, {repeats} repeats")


if __name__ == "__main__":
    main()
