#!/usr/bin/env bash
# Cross-builds the two Debian packages for arm64 on a Debian 12 x86-64
# machine, into dist/ beside the native ones:
#   tolva-miner-arm_<version>_arm64.deb   tolva-service_<version>_arm64.deb
#
#   scripts/package-arm64.sh [CMake arguments, as for scripts/package.sh]
#
# Debian's multiarch puts the arm64 libraries beside the native ones; the
# native Qt provides the build tools (moc, rcc, lupdate) and the cross
# compiler builds the rest. The window's screenshots are rendered by the arm64
# application itself, under qemu's user-mode emulation, and compared with the
# native ones when scripts/package.sh ran before. A Release build in
# build-arm64/ (TOLVA_ARM64_BUILD_DIR), configured with the test suite, so that
# the packages and the tests share one tree and CMake's own caching: besides
# the packages' programs it builds the test targets TOLVA_ARM64_TESTS names
# (space-separated), all of them with TOLVA_ARM64_TESTS=all (or 1), none when
# it is unset (scripts/test-arm64.sh runs them).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build=${TOLVA_ARM64_BUILD_DIR:-$top/build-arm64}
dist=$top/dist

bash scripts/deps.sh package

# The arm64 side of what scripts/deps.sh installs natively. Multiarch wants
# both architectures at one version, so apt upgrades native packages that are
# older than the archive's.
arm_pkgs=(
  crossbuild-essential-arm64 pkgconf:arm64 qemu-user-static
  qt6-base-dev:arm64 qt6-declarative-dev:arm64 qt6-httpserver-dev:arm64 qcoro-qt6-dev:arm64
  libgl-dev:arm64 libsodium-dev:arm64 libxss-dev:arm64 libxi-dev:arm64 libcurl4-openssl-dev:arm64 qt6-tools-dev:arm64
  qml6-module-qtquick:arm64 qml6-module-qtquick-layouts:arm64 qml6-module-qtquick-window:arm64
  qml6-module-qtqml-workerscript:arm64 qml6-module-qtquick-shapes:arm64
  libqt6sql6-sqlite:arm64 libqt6sql6-psql:arm64
)
missing=()
for p in "${arm_pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO dpkg --add-architecture arm64
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

(cd server/web && { [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error; } && npm run build --silent)

mkdir -p "$build"
/usr/share/cmake/debtoolchainfilegen arm64 >"$build/toolchain.cmake"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export DEB_HOST_ARCH=arm64
cflags() { dpkg-buildflags --get "$1" | sed -e 's/\(^\| \)-g\( \|$\)/\1/'; }
# The XMRig archive is chosen afresh for the target (none for Linux arm64)
# unless the arguments give one: a value cached by an earlier configure of
# this folder must not stay.
targets=(--target tolva-miner tolva-service tolva-packaging-files)
case "${TOLVA_ARM64_TESTS:-}" in
  all|1) targets=() ;;
  "") ;;
  *) read -r -a tests <<<"$TOLVA_ARM64_TESTS"; targets+=("${tests[@]}") ;;
esac
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DTOLVA_SANITIZE=OFF \
  -UTOLVA_XMRIG_URL -UTOLVA_XMRIG_SHA256 \
  -DCMAKE_TOOLCHAIN_FILE="$build/toolchain.cmake" \
  -DCPACK_DEBIAN_PACKAGE_ARCHITECTURE=arm64 \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  -DTOLVA_SERVICE_WEB_ROOT=/usr/share/tolva-service/web \
  "-DCMAKE_CXX_FLAGS=$(cflags CPPFLAGS) $(cflags CXXFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(cflags LDFLAGS)" \
  "$@" >/dev/null
cmake --build "$build" -j "$(nproc)" "${targets[@]}"

# The screenshots, by the arm64 application under emulation (it starts no
# child process while it renders them, which Debian 12's qemu-user cannot do).
file "$build/tolva-miner-arm" | grep -q "ARM aarch64" || { echo "not an arm64 build: $build/tolva-miner-arm" >&2; exit 1; }
rm -rf "$build/screenshots"
QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software QEMU_LD_PREFIX=/ \
  qemu-aarch64-static "$build/tolva-miner-arm" --screenshot "$build/screenshots" >/dev/null
native=${TOLVA_PACKAGE_BUILD_DIR:-$top/build-package}/screenshots
if [ ! -d "$native" ] && [ "${TOLVA_ARM64_COMPARE:-}" = required ]; then
  echo "package-arm64: no native screenshots in $native to compare with (scripts/package.sh renders them)" >&2
  exit 1
fi
if [ -d "$native" ]; then
  # The first start's install card names the platform and what it offers there.
  python3 scripts/compare-screenshots.py --skip dashboard-first-start "$native" "$build/screenshots"
fi

rm -rf "$build/cpack"
(cd "$build" && cpack -G DEB --config CPackConfig.cmake >/dev/null)
mkdir -p "$dist"
rm -f "$dist"/tolva-miner-arm_*_arm64.deb "$dist"/tolva-service_*_arm64.deb
cp "$build"/cpack/*_arm64.deb "$dist"/
echo "Packages in $dist:"
ls -1 "$dist"
