#!/usr/bin/env bash
# Makes file managers offer "Open with Marvolin": writes the desktop entry,
# pointing at the given program, and the icon into the user's folders
# (XDG_DATA_HOME, else ~/.local/share).
# usage: scripts/install-desktop-entry.sh PROGRAM
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath -- "${1:?usage: install-desktop-entry.sh PROGRAM}")
if [ ! -x "$program" ]; then echo "install-desktop-entry: $program is not a program" >&2; exit 1; fi
if [[ "$program" == *[[:cntrl:]]* ]]; then
  echo "install-desktop-entry: the program's path holds a control character; no entry written" >&2
  exit 1
fi
data=${XDG_DATA_HOME:-$HOME/.local/share}
apps="$data/applications" icons="$data/icons/hicolor/scalable/apps"
mkdir -p "$apps" "$icons"

# Exec: the path quoted as an argument (\ " ` $ escaped inside the quotes, %
# doubled), then the value escaped as every string value is (\ doubled).
# TryExec is a plain string value.
quoted=$(printf '%s' "$program" | sed -e 's/[\\"`$]/\\&/g' -e 's/%/%%/g' -e 's/\\/\\\\/g')
plain=$(printf '%s' "$program" | sed -e 's/\\/\\\\/g')
tmp=$(mktemp "$apps/.marvolin-XXXXXX.desktop")
trap 'rm -f "$tmp"' EXIT
while IFS= read -r line; do
  case "$line" in
    Exec=*) printf 'Exec="%s" %%f\n' "$quoted" ;;
    TryExec=*) printf 'TryExec=%s\n' "$plain" ;;
    *) printf '%s\n' "$line" ;;
  esac
done < "$root/data/marvolin.desktop" > "$tmp"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$tmp"; fi
chmod 644 "$tmp"
mv -f "$tmp" "$apps/marvolin.desktop"
trap - EXIT
install -m 644 "$root/data/marvolin.svg" "$icons/marvolin.svg"
# The MIME cache lets file managers find the entry without logging in again.
if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$apps" || true; fi
echo "Installed $apps/marvolin.desktop (\"Open with Marvolin\" in file managers)."
