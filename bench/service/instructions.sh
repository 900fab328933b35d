#!/usr/bin/env bash
# Instructions tolva-service runs per rig report, counted by callgrind: a
# figure that does not move with the machine's speed or load, unlike the
# rates of run.sh.
#
#   bench/service/instructions.sh [BUILD_DIR] [sqlite|postgres]
#
# The service (BUILD_DIR's Release build, as run.sh makes it) runs under
# valgrind --tool=callgrind; the driver's 3,000 rigs report once, the
# counters are zeroed, and the rigs then report as fast as the service
# answers for 30 s over 64 connections (batches as large as in run.sh's max
# phase). Prints the reports sent and the instructions per report, counted
# over every thread of the service. PostgreSQL runs through
# scripts/pg-test.sh. Needs valgrind; only 127.0.0.1 is used.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-build-bench}
WHICH=${2:-sqlite}
[[ "$BUILD" = /* ]] || BUILD="$ROOT/$BUILD"

if [[ "$WHICH" == postgres && -z "${TOLVA_TEST_PG_URL:-}" ]]; then
    TOLVA_BENCH_INNER=1 exec "$ROOT/scripts/pg-test.sh" "$0" "$BUILD" postgres
fi
if [[ "${TOLVA_BENCH_INNER:-}" != 1 ]]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVA_SANITIZE=OFF >/dev/null
    ninja -C "$BUILD" tolva-service tolva-bench-service >/dev/null
fi
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }

dir=$(mktemp -d /tmp/tolva-instructions.XXXXXX)
trap 'rm -rf "$dir"' EXIT
db=()
[[ "$WHICH" == postgres ]] && db=(--database "$TOLVA_TEST_PG_URL")
valgrind --tool=callgrind --callgrind-out-file="$dir/callgrind.out" \
    "$BUILD/server/tolva-service" --port 0 --data "$dir/data" --fee-user tolva-fee.bench --signup-limit 0 \
    --max-rigs 100000 "${db[@]}" >"$dir/port" 2>"$dir/service.log" &
pid=$!
for _ in $(seq 300); do [[ -s "$dir/port" ]] && break; sleep 0.2; done
[[ -s "$dir/port" ]] || { echo "the service did not start under valgrind" >&2; kill "$pid"; exit 1; }
"$BUILD/bin/tolva-bench-service" --port "$(head -1 "$dir/port")" --rigs 3000 --accounts 30 --connections 64 \
    --rate 50 --seconds 1 --max-seconds 30 >"$dir/driver.out" 2>&1 &
driver=$!
# Counting starts with the steady phase: the fill creates the rigs.
for _ in $(seq 1200); do grep -q '^steady ' "$dir/driver.out" && break; sleep 0.25; done
callgrind_control -z "$pid" >/dev/null 2>&1
wait "$driver"
callgrind_control -d "$pid" >/dev/null 2>&1
kill "$pid"
wait "$pid" || true
reports=$(awk '/^(steady|max) / {n += $2} END {print n}' "$dir/driver.out")
errors=$(awk '/^(steady|max) / {n += $4} END {print n}' "$dir/driver.out")
# The dump after zeroing is the file with the suffix .1.
total=$(callgrind_annotate "$dir/callgrind.out.1" | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
echo "$WHICH: $reports reports ($errors errors), $((total / reports)) instructions a report"
