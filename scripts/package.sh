#!/usr/bin/env bash
# Builds the two Debian 12 packages into dist/:
#   tolva-miner-arm_<version>_<arch>.deb   the application
#   tolva-service_<version>_<arch>.deb     the companion service and its website
#
#   scripts/package.sh [-DTOLVA_API_BASE=https://... -DTOLVA_WEBSITE_HOST=...]
#                      [-DTOLVA_HOMEPAGE_URL=https://...]
#
# Extra arguments go to CMake, so a deployment builds its own addresses in
# (see the README's Configuration); TOLVA_HOMEPAGE_URL is the public home page
# the AppStream data and the packages name. A Release build with Debian's hardening
# flags in build-package/ (TOLVA_PACKAGE_BUILD_DIR), installs what is missing
# first (scripts/deps.sh package).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build=${TOLVA_PACKAGE_BUILD_DIR:-$top/build-package}
dist=$top/dist

bash scripts/deps.sh package

# The website, with its own build.
(cd server/web && { [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error; } && npm run build --silent)

# Debian's hardening flags; the debugging information would be stripped anyway.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cflags() { dpkg-buildflags --get "$1" | sed -e 's/\(^\| \)-g\( \|$\)/\1/'; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTOLVA_SANITIZE=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DTOLVA_SERVICE_WEB_ROOT=/usr/share/tolva-service/web \
  "-DCMAKE_CXX_FLAGS=$(cflags CPPFLAGS) $(cflags CXXFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(cflags LDFLAGS)" \
  "$@" >/dev/null
cmake --build "$build" -j "$(nproc)" --target tolva-miner tolva-service tolva-packaging-files

# The window's screenshots the metainfo points at; the service's website
# serves them.
rm -rf "$build/screenshots"
QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software "$build/tolva-miner-arm" --screenshot "$build/screenshots" >/dev/null

rm -rf "$build/cpack"
(cd "$build" && cpack -G DEB --config CPackConfig.cmake >/dev/null)
mkdir -p "$dist"
# Only this machine's architecture: the arm64 packages beside them stay.
arch=$(dpkg --print-architecture)
rm -f "$dist"/tolva-miner-arm_*_"$arch".deb "$dist"/tolva-service_*_"$arch".deb
cp "$build"/cpack/*.deb "$dist"/
echo "Packages in $dist:"
ls -1 "$dist"
