#!/bin/sh
# Renders the application icon's PNG sizes from the SVG with librsvg
# (Debian package librsvg2-bin). Run after changing the SVG and commit the PNGs:
# the window embeds them and the package installs them in the hicolor theme.
set -eu
cd "$(dirname "$0")"
for n in 16 24 32 48 64 128 256 512; do
    rsvg-convert -w "$n" -h "$n" app.corvane.arm.svg -o "$n.png"
done
