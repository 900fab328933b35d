#!/usr/bin/env bash
# The arm64 build, tested on a Debian 12 x86-64 machine:
#   1. cross-builds everything for arm64 with the test suite
#      (scripts/package-arm64.sh with TOLVA_ARM64_TESTS=1: the packages, their
#      screenshots rendered under emulation and compared with the native ones);
#   2. checks both arm64 packages with lintian (errors fail);
#   3. runs the test suite's arm64 binaries through CTest under qemu's
#      user-mode emulation, on SQLite and on a throw-away PostgreSQL server.
#
#   scripts/test-arm64.sh [CMake arguments, as for scripts/package-arm64.sh]
#   TOLVA_ARM64_CTEST_ARGS="-R test_window" scripts/test-arm64.sh   # a part of the suite
#
# The tests start arm64 children (the XMRig stand-in, the service), so the
# emulator must be the kernel's binfmt_misc handler for arm64, and it must be
# the qemu-user of bookworm-backports: Debian 12's own (7.2) refuses the clone
# call QProcess starts children with. The script installs it and registers
# it (root, or sudo) unless a handler is registered already. Native helpers
# the tests use (PostgreSQL, nginx, Xvfb, Chromium, Python) stay native.
#
# Not part of the test command's run (see the README's "Tests"): on two cores
# it takes longer than CI's time allows.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build=${TOLVA_ARM64_BUILD_DIR:-$top/build-arm64}
dist=$top/dist

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

bash scripts/deps.sh test

# qemu-user from bookworm-backports; apt prefers bookworm's packages for
# everything else (backports are never taken unless asked for).
if ! dpkg --compare-versions "$(dpkg-query -W -f='${Version}' qemu-user-static 2>/dev/null || echo 0)" ge 1:8; then
  list=/etc/apt/sources.list.d/bookworm-backports.list
  grep -rqs "bookworm-backports" /etc/apt/sources.list /etc/apt/sources.list.d/ \
    || echo "deb http://deb.debian.org/debian bookworm-backports main" | $SUDO tee "$list" >/dev/null
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
    -t bookworm-backports qemu-user-static >/dev/null
fi

TOLVA_ARM64_TESTS=1 bash scripts/package-arm64.sh "$@"

printf '\n== lintian (arm64)\n'
lint=$(mktemp)
trap 'rm -f "$lint"' EXIT
lintian --tag-display-limit 0 "$dist"/tolva-miner-arm_*_arm64.deb "$dist"/tolva-service_*_arm64.deb | tee "$lint" || true
if grep -q '^E: ' "$lint"; then echo "test-arm64: lintian reports errors" >&2; exit 1; fi

# The kernel runs arm64 programs through qemu: binfmt_misc, with the
# interpreter opened once at registration (the F flag), so it works in any
# mount namespace or chroot the tests use.
binfmt=/proc/sys/fs/binfmt_misc
mountpoint -q "$binfmt" || $SUDO mount -t binfmt_misc binfmt_misc "$binfmt"
if [ ! -e "$binfmt/qemu-aarch64" ]; then
  $SUDO sh -c "cat /usr/lib/binfmt.d/qemu-aarch64.conf > $binfmt/register"
fi
"$build/tolva-miner-arm" --version >/dev/null \
  || { echo "test-arm64: arm64 programs do not run here (binfmt_misc)" >&2; exit 1; }

printf '\n== the test suite, arm64 under emulation\n'
export QT_QPA_PLATFORM=offscreen
# shellcheck disable=SC2086
bash scripts/pg-test.sh ctest --test-dir "$build" --output-on-failure -j "$(nproc)" \
  ${TOLVA_ARM64_CTEST_ARGS:-}
