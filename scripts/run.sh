#!/usr/bin/env bash
# Installs what is missing, builds Marvolin (optimised), offers it to file
# managers ("Open with Marvolin") and starts its window, with FILE if given.
# usage: scripts/run.sh [FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${MARVOLIN_BUILD:-build}
# Said before anything is built: without a display the window cannot open.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are empty): the Marvolin window cannot open here."
  echo "Use the command-line locator instead, it shows the same labels and map address:"
  echo "  bash scripts/install-deps.sh && cmake -S . -B $BUILD -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARVOLIN_TESTS=OFF \\"
  echo "    && cmake --build $BUILD --target marvolin-locate && $BUILD/tools/marvolin-locate FILE..."
  exit 1
fi
bash scripts/install-deps.sh
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARVOLIN_TESTS=OFF
cmake --build "$BUILD" -j"$(nproc)"
if [ ! -x "$BUILD/app/marvolin" ]; then
  echo "The window was not built in $BUILD (configured with -DMARVOLIN_APP=OFF?)."
  echo "The command-line locator is there: $BUILD/tools/marvolin-locate FILE..."
  exit 1
fi
bash scripts/install-desktop-entry.sh "$BUILD/app/marvolin" || echo "(The desktop entry was not installed; the window starts anyway.)"
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
# Outside a desktop session (root, ssh with X forwarding) there is no runtime
# folder; give Qt a private one rather than a warning.
# Only a folder that is ours alone: /tmp is shared.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  runtime="/tmp/runtime-$(id -u)"
  mkdir -p -m 700 "$runtime" 2>/dev/null || true
  if [ -d "$runtime" ] && [ ! -L "$runtime" ] && [ -O "$runtime" ] && [ "$(stat -c %a "$runtime")" = 700 ]; then
    export XDG_RUNTIME_DIR="$runtime"
  fi
fi
exec "$BUILD/app/marvolin" "$@"
