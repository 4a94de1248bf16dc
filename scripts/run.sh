#!/usr/bin/env bash
# Installs what is missing, builds Marvolin (optimised) and starts its window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD=${MARVOLIN_BUILD:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARVOLIN_TESTS=OFF
cmake --build "$BUILD" -j"$(nproc)"
if [ ! -x "$BUILD/app/marvolin" ]; then
  echo "The window was not built in $BUILD (configured with -DMARVOLIN_APP=OFF?)."
  echo "The command-line locator is there: $BUILD/tools/marvolin-locate FILE..."
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are empty): the Marvolin window cannot open here."
  echo "Use the command-line locator instead, it shows the same labels and map address:"
  echo "  $BUILD/tools/marvolin-locate FILE..."
  exit 1
fi
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
exec "$BUILD/app/marvolin"
