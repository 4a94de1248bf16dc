#!/usr/bin/env bash
# The metafile player against libwmf's wmf2gd, whole process each, in the
# same hyperfine run: the corpus WMF files with their placeable header's
# units per inch changed so that they come out 2000 pixels wide. Ours loads
# through marvolin-locate (drawn twice: the picture, then the transparency
# pass) and writes a PAM file; wmf2gd draws once, scaled to at most 2000
# pixels, and writes a PNG file.
# usage: bench/metafile_vs_wmf2gd.sh [BUILD_DIR]   (default build-bench; the
# corpus is found in MARVOLIN_SHARED_DIR, default ../shared)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
locate=$build/tools/marvolin-locate
corpus=${MARVOLIN_SHARED_DIR:-$here/../shared}/corpus/metafile
command -v wmf2gd >/dev/null && command -v hyperfine >/dev/null || {
  echo "needs wmf2gd and hyperfine (scripts/install-deps.sh installs them)" >&2; exit 1; }
[ -x "$locate" ] || { echo "build marvolin-locate first: $locate" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for f in "$corpus"/*.wmf; do
  name=$(basename "$f" .wmf)
  # Bytes 6-13 hold the picture's box, 14-15 its units per inch; the
  # placeable header's checksum (bytes 20-21) is the XOR of its ten words.
  python3 - "$f" "$tmp/$name.wmf" <<'PY'
import struct, sys
d = bytearray(open(sys.argv[1], 'rb').read())
l, t, r, b = struct.unpack_from('<4h', d, 6)
inch = max(1, abs(r - l) * 72 // 2000)
struct.pack_into('<H', d, 14, inch)
x = 0
for i in range(10):
    x ^= struct.unpack_from('<H', d, 2 * i)[0]
struct.pack_into('<H', d, 20, x)
open(sys.argv[2], 'wb').write(d)
PY
  hyperfine -N --warmup 3 --min-runs 20 \
    -n "marvolin $name" "$locate --dump $tmp/$name.pam $tmp/$name.wmf" \
    -n "wmf2gd $name" "wmf2gd -t png --maxwidth=2000 --maxheight=2000 --maxpect -o $tmp/$name.png $tmp/$name.wmf"
done
