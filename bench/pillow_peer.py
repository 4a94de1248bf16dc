#!/usr/bin/python3
"""Pillow's decoders as the peer of the benchmark programs (bench_pcx, bench_tga, bench_psd).

    /usr/bin/python3 bench/pillow_peer.py FILE...

Times Image.open(FILE).load() inside this one process with timeit (enough
loads per repetition for timeit's auto-ranging, 7 repetitions) and prints
one line per file: the path, the median and the fastest time of one load in
milliseconds, tab-separated. Pillow is Debian's python3-pil.
"""
import statistics
import sys
import timeit

from PIL import Image

Image.MAX_IMAGE_PIXELS = None


def load(path):
    with Image.open(path) as im:
        im.load()


for path in sys.argv[1:]:
    load(path)
    timer = timeit.Timer(lambda: load(path))
    number, _ = timer.autorange()
    runs = [t / number * 1000 for t in timer.repeat(repeat=7, number=number)]
    print(f"{path}\t{statistics.median(runs):.3f}\t{min(runs):.3f}", flush=True)
