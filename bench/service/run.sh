#!/usr/bin/env bash
# Rig reports per second and their latency, against tolva-service with SQLite,
# with PostgreSQL, and with two instances on one PostgreSQL database, on
# 127.0.0.1 only.
#
#   bench/service/run.sh [BUILD_DIR] [sqlite|postgres|postgres2|both|all|slow|slow-postgres] [driver options...]
#
# both: sqlite and postgres; all: those and postgres2. slow, slow-postgres:
# the steady phase again while one account lists its rigs on 50 connections
# that never read (SQLite, PostgreSQL).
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

run_one() {  # $1: label; service arguments follow
    local label=$1; shift
    local dir; dir=$(mktemp -d /tmp/tolva-bench.XXXXXX)
    local extra=()
    if [[ "$label" == slow* ]]; then
        # The driver moves the service's clock to lay down a day of history.
        extra=(--clock-file "$dir/clock")
        DRIVER_ARGS=(--slow-readers 50 --clock-file "$dir/clock" "${DRIVER_ARGS[@]}")
        date +%s >"$dir/clock"
    fi
    "$BUILD/server/tolva-service" --port 0 --data "$dir/data" --fee-user tolva-fee.bench --signup-limit 0 --max-rigs 100000 \
        "${extra[@]}" "$@" >"$dir/port" 2>"$dir/service.log" &
    local pid=$!
    for _ in $(seq 100); do [[ -s "$dir/port" ]] && break; sleep 0.1; done
    local port; port=$(head -1 "$dir/port")
    echo "== $label (tolva-service pid $pid, port $port; load average $(cut -d' ' -f1-3 /proc/loadavg))"
    timeout 900 "$BUILD/bin/tolva-bench-service" --port "$port" --pid "$pid" "${DRIVER_ARGS[@]}" || echo "driver failed: $?"
    kill "$pid"; wait "$pid" || true
    [[ "$label" == sqlite ]] && du -sh "$dir/data" | awk '{print "database size: " $1}'
    if [[ "$label" == slow* ]]; then
        # What the service did with the rig lists (its request log).
        echo "rig lists answered, by status: $(grep -o 'GET /api/rigs [0-9]*' "$dir/service.log" | sort | uniq -c \
            | awk '{printf "%s %s  ", $4, $1}')"
    fi
    rm -rf "$dir"
}

# Two instances on one PostgreSQL database; the driver spreads its
# connections over both and counts the CPU time of both.
run_two() {
    local dir; dir=$(mktemp -d /tmp/tolva-bench.XXXXXX)
    local pids=() ports=() i
    for i in 1 2; do
        TOLVA_DATABASE_URL=$TOLVA_TEST_PG_URL "$BUILD/server/tolva-service" --port 0 --data "$dir/data$i" --max-rigs 100000 \
            --fee-user tolva-fee.bench --signup-limit 0 >"$dir/port$i" 2>"$dir/service$i.log" &
        pids+=($!)
    done
    for i in 1 2; do
        for _ in $(seq 100); do [[ -s "$dir/port$i" ]] && break; sleep 0.1; done
        ports+=("$(head -1 "$dir/port$i")")
    done
    echo "== postgres, two instances (pids ${pids[*]}, ports ${ports[*]}; load average $(cut -d' ' -f1-3 /proc/loadavg))"
    timeout 900 "$BUILD/bin/tolva-bench-service" --port "${ports[0]},${ports[1]}" --pid "${pids[0]},${pids[1]}" \
        "${DRIVER_ARGS[@]}" || echo "driver failed: $?"
    kill "${pids[@]}"; wait "${pids[@]}" || true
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
    postgres2)
        if [[ -z "${TOLVA_TEST_PG_URL:-}" ]]; then
            TOLVA_BENCH_INNER=1 exec "$ROOT/scripts/pg-test.sh" "$0" "$BUILD" postgres2 "$@"
        fi
        run_two ;;
    both)
        "$0" "$BUILD" sqlite "$@"
        TOLVA_BENCH_INNER=1 "$0" "$BUILD" postgres "$@" ;;
    all)
        "$0" "$BUILD" sqlite "$@"
        TOLVA_BENCH_INNER=1 "$0" "$BUILD" postgres "$@"
        TOLVA_BENCH_INNER=1 "$0" "$BUILD" postgres2 "$@" ;;
    slow) run_one slow ;;
    slow-postgres)
        if [[ -z "${TOLVA_TEST_PG_URL:-}" ]]; then
            TOLVA_BENCH_INNER=1 exec "$ROOT/scripts/pg-test.sh" "$0" "$BUILD" slow-postgres "$@"
        fi
        run_one slow-postgres --database "$TOLVA_TEST_PG_URL" ;;
    *) echo "usage: $0 [BUILD_DIR] [sqlite|postgres|postgres2|both|all|slow|slow-postgres] [driver options]" >&2; exit 2 ;;
esac
