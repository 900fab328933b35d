#!/bin/sh
# Renders each tab of the window to PNG files with Qt's offscreen platform, so
# the window can be looked at without a display. States with content (a model
# on a temporary support folder with a few figures set), the longest status
# texts among them, at 640x560 (the smallest), 720x660 (the size it opens at)
# and 1100x800.
#
# Usage: scripts/screenshots.sh [build-dir]      (default: ./build)
# Output: artifacts/screenshots/<scene>-<width>x<height>.png
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=$root/artifacts/screenshots

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug
fi
cmake --build "$build" --target tolva-miner

rm -rf "$out"
mkdir -p "$out"
QT_QPA_PLATFORM=offscreen "$build/tolva-miner-arm" --screenshot "$out"
echo "Screenshots in $out:"
ls -1 "$out"
