#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite through CTest:
# the application's tests, the service's tests on SQLite and on a throw-away
# PostgreSQL server, the website's browser tests, and then a bounded fuzzing
# run of the service (scripts/fuzz.sh, with clang), the Debian packages
# (scripts/package-test.sh) and the arm64 packages with the arm64 smoke set
# under emulation (scripts/test-arm64.sh --smoke). TOLVA_TEST_ARM64=0 leaves
# the arm64 part out.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build=${TOLVA_TEST_BUILD_DIR:-$top/build-test}

# How long each part took, printed at the end (CI's figures in the README).
times=()
mark=$SECONDS
phase() {
  times+=("$(printf '%-34s %4d:%02d' "$1" $(((SECONDS - mark) / 60)) $(((SECONDS - mark) % 60)))")
  mark=$SECONDS
}
report_times() {
  printf '\n== time per part\n'
  printf '%s\n' "${times[@]}"
  printf '%-34s %4d:%02d\n' "in all" $((SECONDS / 60)) $((SECONDS % 60))
}
trap report_times EXIT

bash scripts/deps.sh test
# The website's build and browser tests use its node modules and Debian's
# chromium (installed above); nothing is fetched once the tests run.
(cd server/web && npm ci --no-audit --no-fund --loglevel=error)
export TOLVA_WEB_MODULES_READY=1
phase "packages installed"

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVA_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
phase "native build (ASan+UBSan)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen

# The service's suite runs a second time against PostgreSQL when the helper
# can start a throw-away server; it stops it again on exit.
run_ctest() { ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"; }
if [ -x scripts/pg-test.sh ]; then
  bash scripts/pg-test.sh ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
else
  run_ctest
fi
phase "native tests (CTest)"

# The service's parser and endpoints under libFuzzer, about a minute in all.
bash scripts/fuzz.sh
phase "fuzzing"

# The Debian packages: a Release build of their own (build-package/), checked
# with lintian and the desktop, AppStream and systemd validators, then
# installed, started and removed again (scripts/package-test.sh).
bash scripts/package-test.sh
phase "native packages, checked"

# The arm64 packages, cross-built with the smoke set's tests in one tree,
# checked with lintian, their screenshots compared with the native ones, and
# the smoke set run under qemu (scripts/test-arm64.sh without --smoke runs
# the whole suite, on demand).
if [ "${TOLVA_TEST_ARM64:-1}" != 0 ]; then
  bash scripts/test-arm64.sh --smoke
  phase "arm64 packages and smoke set"
fi
