#!/bin/bash
# Renders the pictures the README shows into docs/screenshots/: the window's
# Dashboard with its electricity figures (from the application's own
# screenshot scenes) and the website's fleet view (left in artifacts/web/ by
# scripts/web-test.sh). Needs a built tree: BUILD (default build-test).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}
out=docs/screenshots
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software "$build/tolva-miner-arm" --screenshot "$tmp" >/dev/null 2>&1
cp "$tmp/dashboard-720x660.png" "$out/dashboard-net.png"
echo "$out/dashboard-net.png"
# The website's browser tests leave the fleet view behind them.
if [ -f artifacts/web/fleet-light.png ]; then
  cp artifacts/web/fleet-light.png "$out/fleet.png"
  echo "$out/fleet.png"
else
  echo "artifacts/web/fleet-light.png missing: run scripts/web-test.sh first" >&2
  exit 1
fi
