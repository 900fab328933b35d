#!/usr/bin/env bash
# Builds the service's libFuzzer targets with Debian's clang (AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each for a bounded time, starting
# from the seed corpus in server/fuzz/corpus. Any crash, hang, leak of the
# time limit or sanitizer report fails the script; the input that caused it is
# kept in artifacts/fuzz/.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET]      (default 30; TOLVA_FUZZ_SECONDS too)
#
# Environment: TOLVA_FUZZ_BUILD_DIR (default build-fuzz). New inputs found
# during a run go to a temporary folder, never into the repository; to keep an
# interesting one, copy it into server/fuzz/corpus/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build=${TOLVA_FUZZ_BUILD_DIR:-$top/build-fuzz}
seconds=${1:-${TOLVA_FUZZ_SECONDS:-30}}
artifacts=$top/artifacts/fuzz

for tool in clang clang++; do
  command -v "$tool" >/dev/null || { echo "fuzz: $tool is missing (scripts/deps.sh test installs it)" >&2; exit 1; }
done

CC=clang CXX=clang++ cmake -S server/fuzz -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

mkdir -p "$artifacts"
work=$(mktemp -d /tmp/tolva-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_LOGGING_RULES=${QT_LOGGING_RULES:-"*.debug=false;*.warning=false"}

status=0
run() {  # $1: target, $2: seed folder and dictionary, $3: largest input in bytes
  local target=$1 seeds=$top/server/fuzz/corpus/$2 dict=$top/server/fuzz/$2.dict max=$3
  mkdir -p "$work/$target"
  echo "== $target: $seconds s from $(ls "$seeds" | wc -l) seeds"
  if ! "$build/$target" "$work/$target" "$seeds" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len="$max" -dict="$dict" -print_final_stats=1 \
      -artifact_prefix="$artifacts/$target-" 2>"$work/$target.log"; then
    tail -n 60 "$work/$target.log" >&2
    echo "fuzz: $target failed; the input is in $artifacts/" >&2
    status=1
  else
    grep -E "^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb)" "$work/$target.log" || true
  fi
}

run fuzz_http_request http 20000
run fuzz_api_json api 70000
exit $status
