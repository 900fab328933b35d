#!/usr/bin/env bash
# The arm64 build, tested on a Debian 12 x86-64 machine:
#   1. cross-builds the arm64 packages and the tests to run, in one tree
#      (scripts/package-arm64.sh: the packages, their screenshots rendered
#      under emulation and compared with the native ones);
#   2. checks both arm64 packages with lintian (errors fail), and that the
#      application's description says where its XMRig comes from there;
#   3. runs the tests' arm64 binaries through CTest under qemu's user-mode
#      emulation, on SQLite and on a throw-away PostgreSQL server.
#
#   scripts/test-arm64.sh [CMake arguments, as for scripts/package-arm64.sh]
#       the whole suite (on demand: about an hour on two cores, see the README)
#   scripts/test-arm64.sh --smoke [CMake arguments]
#       the smoke set only: the tests whose result can differ by architecture
#       (scripts/test.sh, and so CI, runs this)
#   TOLVA_ARM64_CTEST_ARGS="-R test_window" scripts/test-arm64.sh   # a part of the suite
#
# The tests start arm64 children (the XMRig stand-in, the service), so the
# emulator must be the kernel's binfmt_misc handler for arm64, and it must be
# the qemu-user of bookworm-backports: Debian 12's own (7.2) refuses the clone
# call QProcess starts children with. The script installs it and registers
# it (root, or sudo) unless a handler is registered already. Native helpers
# the tests use (PostgreSQL, nginx, Xvfb, Chromium, Python) stay native.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build=${TOLVA_ARM64_BUILD_DIR:-$top/build-arm64}
dist=$top/dist

smoke=0
if [ "${1:-}" = "--smoke" ]; then
  smoke=1
  shift
fi

# The smoke set: what can differ by architecture, not what only repeats the
# native run slowly (password hashing, TLS, the service's own suites).
#   test_platform     the platform's words and the archive this build downloads
#   test_probes       /proc and /sys as this processor's kernel shows them
#   test_installer    unpacking, permissions and the digest check of an archive
#   test_systemxmrig  the system's XMRig, asked through its package manager
#   test_settings     settings.json, read and written
#   test_fee          the fee ledger's state file across restarts
#   test_fakexmrig    the XMRig stand-in's API and log, as XMRig's
#   test_steer        pause, resume and a new configuration through XMRig's API
#   test_poll         the statistics poll
#   test_logtail      the XMRig log's tail
#   test_window       the window, its install card among it
#   test_children     no process a test starts outlives it
smoke_tests=(test_platform test_probes test_installer test_systemxmrig test_settings test_fee
  test_fakexmrig test_steer test_poll test_logtail test_window test_children)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
step() { printf '\n== %s (%d s in)\n' "$*" "$SECONDS"; }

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

# The packages and the tests to run, from one build; the screenshots are
# compared with the native ones (rendered first when they are not there yet).
[ -d "${TOLVA_PACKAGE_BUILD_DIR:-$top/build-package}/screenshots" ] || bash scripts/package.sh
if [ "$smoke" = 1 ]; then
  tests="${smoke_tests[*]} children-helper"
else
  tests=all
fi
TOLVA_ARM64_TESTS=$tests TOLVA_ARM64_COMPARE=required bash scripts/package-arm64.sh "$@"

step "lintian (arm64)"
app_deb=$(ls "$dist"/tolva-miner-arm_*_arm64.deb)
svc_deb=$(ls "$dist"/tolva-service_*_arm64.deb)
lint=$(mktemp)
trap 'rm -f "$lint"' EXIT
lintian --tag-display-limit 0 "$app_deb" "$svc_deb" | tee "$lint" || true
if grep -q '^E: ' "$lint"; then echo "test-arm64: lintian reports errors" >&2; exit 1; fi

# XMRig publishes no arm64 build: the package must not promise a download and
# a digest check, and says the system's XMRig is what it runs, unless the
# build was given a distributor's archive.
step "the arm64 application's description"
description=$(dpkg-deb -f "$app_deb" Description)
echo "$description"
if ! grep -q "^TOLVA_XMRIG_URL:STRING=.\+" "$build/CMakeCache.txt"; then
  grep -q "system's package" <<<"$description" || { echo "test-arm64: the description does not name the system's XMRig" >&2; exit 1; }
  if grep -qi "SHA-256\|downloads" <<<"$description"; then
    echo "test-arm64: the description promises a download that this build does not make" >&2
    exit 1
  fi
fi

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

export QT_QPA_PLATFORM=offscreen
if [ "$smoke" = 1 ]; then
  step "the smoke set, arm64 under emulation"
  pattern="^($(IFS='|'; echo "${smoke_tests[*]}"))\$"
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -R "$pattern" ${TOLVA_ARM64_CTEST_ARGS:-}
else
  step "the test suite, arm64 under emulation"
  # shellcheck disable=SC2086
  bash scripts/pg-test.sh ctest --test-dir "$build" --output-on-failure -j "$(nproc)" \
    ${TOLVA_ARM64_CTEST_ARGS:-}
fi
