#!/usr/bin/env bash
# The desktop entry as the repository holds it and as scripts/install-desktop-entry.sh
# writes it for a program whose path holds a space, quotes, $ and %: both
# valid for desktop-file-validate, the written one starting exactly that
# program, with the picture types file managers offer it for.
# usage: desktop_entry_test.sh SOURCE_DIR PROGRAM
set -euo pipefail
src=$1 program=$2
command -v desktop-file-validate >/dev/null || { echo "desktop-file-validate is missing (package desktop-file-utils)"; exit 1; }
desktop-file-validate "$src/data/marvolin.desktop"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
odd="$work/my \"photos\" \$HOME 100%"
mkdir -p "$odd"
cp "$program" "$odd/marvolin"
XDG_DATA_HOME="$work/data" bash "$src/scripts/install-desktop-entry.sh" "$odd/marvolin" >/dev/null
entry="$work/data/applications/marvolin.desktop"
desktop-file-validate "$entry"
test -f "$work/data/icons/hicolor/scalable/apps/marvolin.svg"

# Undo the two escapes of Exec: the string value's, then the quoted argument's.
exec_value=$(sed -n 's/^Exec=//p' "$entry")
unescaped=$(python3 - "$exec_value" <<'PY'
import sys
v = sys.argv[1]
s, i = "", 0
while i < len(v):
    if v[i] == "\\" and i + 1 < len(v):
        s += {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(v[i + 1], "\\" + v[i + 1]); i += 2
    else:
        s += v[i]; i += 1
assert s.startswith('"'), s
arg, i = "", 1
while s[i] != '"':
    if s[i] == "\\":
        i += 1
    arg += s[i]; i += 1
rest = s[i + 1:]
assert rest == " %f", rest
print(arg.replace("%%", "%"))
PY
)
if [ "$unescaped" != "$odd/marvolin" ]; then
  echo "Exec starts '$unescaped', not '$odd/marvolin'"; exit 1
fi
for type in image/jpeg image/tiff image/png image/heic image/webp; do
  grep -q "^MimeType=.*$type;" "$entry" || { echo "no $type in MimeType"; exit 1; }
done
grep -q "image/jpeg" "$work/data/applications/mimeinfo.cache" 2>/dev/null || ! command -v update-desktop-database >/dev/null \
  || { echo "the MIME cache does not name the entry"; exit 1; }
echo "desktop entry valid; Exec starts: $unescaped"
