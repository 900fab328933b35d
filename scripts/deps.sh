#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, only those missing.
#   scripts/deps.sh run    what building and running the application needs
#   scripts/deps.sh package  that plus what building the Debian packages needs
#   scripts/deps.sh test   that plus what the test suite needs (which checks the packages)
#   scripts/deps.sh bench  that plus what the benchmarks need
set -euo pipefail

build_pkgs=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-declarative-dev qt6-httpserver-dev qcoro-qt6-dev libgl-dev
  qml6-module-qtquick qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qtquick-shapes
  libqt6sql6-sqlite libqt6sql6-psql libsodium-dev libcurl4-openssl-dev
  qt6-tools-dev qt6-l10n-tools
  libxss-dev libxi-dev
  nodejs xvfb xauth fonts-dejavu-core
)
package_pkgs=(dpkg-dev file)
# nginx and openssl: the TLS proxy test; clang and its runtime: the fuzzers;
# librsvg2-bin: packaging/icons/render.sh; the rest checks the Debian packages.
test_pkgs=(postgresql chromium nginx openssl clang libclang-rt-14-dev
  "${package_pkgs[@]}" lintian desktop-file-utils appstream systemd x11-utils librsvg2-bin)
# The accessibility test.
test_pkgs+=(dbus-daemon at-spi2-core python3-pyatspi)
# The service's metrics test (server/tests/tst_ops.cpp).
test_pkgs+=(prometheus)
# The service's e-mail alerts test (server/tests/smtp_sink.py).
test_pkgs+=(python3-aiosmtpd)
# The X11 idle-time test.
test_pkgs+=(xdotool)
bench_pkgs=(postgresql curl xdotool dbus-daemon python3-gi)

want=("${build_pkgs[@]}")
[ "${1:-run}" = "package" ] && want+=("${package_pkgs[@]}")
[ "${1:-run}" = "test" ] && want+=("${test_pkgs[@]}")
[ "${1:-run}" = "bench" ] && want+=("${bench_pkgs[@]}")

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Some Node.js builds carry npm inside the nodejs package.
command -v npm >/dev/null 2>&1 || missing+=(npm)
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# Another apt run may hold the lock for a while: wait for it.
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
