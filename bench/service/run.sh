#!/usr/bin/env bash
# Rig reports per second and their latency, against tolva-service with SQLite
# and with PostgreSQL, on 127.0.0.1 only.
#
#   bench/service/run.sh [BUILD_DIR] [sqlite|postgres|both] [driver options...]
#
# BUILD_DIR (default build-bench) is configured as a Release build and only
# tolva-service and the driver are built in it. PostgreSQL runs through
# scripts/pg-test.sh (a throw-away server). Driver options: see driver.cpp
# (--rigs, --accounts, --connections, --rate, --seconds, --max-seconds).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-build-bench}
WHICH=${2:-both}
shift $(( $# >= 2 ? 2 : $# ))
[[ "$BUILD" = /* ]] || BUILD="$ROOT/$BUILD"

if [[ "${TOLVA_BENCH_INNER:-}" != 1 ]]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVA_SANITIZE=OFF >/dev/null
    ninja -C "$BUILD" tolva-service tolva-bench-service >/dev/null
fi

run_one() {  # $1: label; service arguments follow after --
    local label=$1; shift
    local dir; dir=$(mktemp -d /tmp/tolva-bench.XXXXXX)
    "$BUILD/server/tolva-service" --port 0 --data "$dir/data" --fee-user tolva-fee.bench --max-rigs 100000 "$@" \
        >"$dir/port" 2>"$dir/service.log" &
    local pid=$!
    for _ in $(seq 100); do [[ -s "$dir/port" ]] && break; sleep 0.1; done
    local port; port=$(head -1 "$dir/port")
    echo "== $label (tolva-service pid $pid, port $port; load average $(cut -d' ' -f1-3 /proc/loadavg))"
    timeout 900 "$BUILD/bin/tolva-bench-service" --port "$port" --pid "$pid" "${DRIVER_ARGS[@]}" || echo "driver failed: $?"
    kill "$pid"; wait "$pid" || true
    [[ "$label" == sqlite ]] && du -sh "$dir/data" | awk '{print "database size: " $1}'
    rm -rf "$dir"
}

DRIVER_ARGS=("$@")
case "$WHICH" in
    sqlite) run_one sqlite ;;
    postgres)
        if [[ -z "${TOLVA_TEST_PG_URL:-}" ]]; then
            TOLVA_BENCH_INNER=1 exec "$ROOT/scripts/pg-test.sh" "$0" "$BUILD" postgres "$@"
        fi
        run_one postgres --database "$TOLVA_TEST_PG_URL" ;;
    both)
        "$0" "$BUILD" sqlite "$@"
        TOLVA_BENCH_INNER=1 "$0" "$BUILD" postgres "$@" ;;
    *) echo "usage: $0 [BUILD_DIR] [sqlite|postgres|both] [driver options]" >&2; exit 2 ;;
esac
