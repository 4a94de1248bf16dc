#!/usr/bin/env bash
# Remakes the HD Photo fixtures of hdphoto_test.cpp with jxrlib's encoder
# (package libjxr-tools), losslessly, from the pictures make_inputs.py writes.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 "$here/make_inputs.py"
enc() { JxrEncApp -q 1 "$@" >/dev/null; }
enc -i gray8.pnm -o "$here/gray8.jxr" -c 2
enc -i gray16.pnm -o "$here/gray16.jxr" -c 3
enc -i rgb24.pnm -o "$here/rgb24.jxr" -c 9
enc -i rgb48.pnm -o "$here/rgb48.jxr" -c 10
enc -i bgr24.bmp -o "$here/bgr24.jxr" -c 0
enc -i bw.tif -o "$here/bw.jxr" -c 1
enc -i rgba.tif -o "$here/bgra_planar.jxr" -c 22 -a 2
enc -i rgba.tif -o "$here/bgra_interleaved.jxr" -c 22 -a 3
# 40 x 40 grey in 2 x 2 tiles (the first column and row one macroblock each).
enc -i tiled.pnm -o "$here/tiled.jxr" -c 2 -V 1 1 -H 1 1
# 300 x 20 grey, lossy: its thumbnail is decoded at half resolution.
JxrEncApp -q 0.5 -i wide.pnm -o "$here/wide.jxr" -c 2 >/dev/null
