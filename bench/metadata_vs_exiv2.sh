#!/usr/bin/env bash
# The metadata-only path, whole process: marvolin-locate --params-only --json
# over 100 photographs with a GPS position against exiv2 -g Exif.GPSInfo over
# the same 100 files, one process each, in the same hyperfine run.
#
# usage: bench/metadata_vs_exiv2.sh BUILD_DIR    (a Release build of the tools)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?usage: $0 BUILD_DIR}"
tool="$build/tools/marvolin-locate"
corpus="$root/../shared/corpus"
[ -x "$tool" ] || { echo "no $tool: build the tools first (Release)" >&2; exit 1; }
command -v exiv2 >/dev/null && command -v hyperfine >/dev/null || {
  echo "needs exiv2 and hyperfine (scripts/install-deps.sh installs them)" >&2; exit 1; }

# The JPEG photographs of the corpus that carry a position, copied round
# robin under distinct names until there are 100 of them.
mapfile -t photos < <(awk -F'\t' 'NR > 1 && $2 == 1 && $1 ~ /\.jpe?g$/ { print $1 }' "$corpus/gps.tsv")
[ "${#photos[@]}" -gt 0 ] || { echo "no GPS photographs in $corpus/gps.tsv" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/marvolin-bench-gps-XXXXXX")"
trap 'rm -rf "$work"' EXIT
for i in $(seq 0 99); do
  src="${photos[$((i % ${#photos[@]}))]}"
  cp "$corpus/$src" "$work/$(printf '%03d' "$i")-$(basename "$src")"
done
echo "${#photos[@]} distinct photographs, 100 files, $(du -sh "$work" | cut -f1) in all"

# exiv2 exits 253 when a file has no tag of the group; the files all have one,
# but a failing exit must not stop the run.
files="$(printf '%s ' "$work"/*)"
hyperfine -N --warmup 5 --min-runs 30 \
  --export-json "$build/metadata_vs_exiv2.json" \
  -n marvolin-locate "$tool --params-only --json $files" \
  -n exiv2 "exiv2 -g Exif.GPSInfo $files" \
  -i
