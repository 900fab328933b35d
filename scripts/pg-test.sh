#!/usr/bin/env bash
# Starts a throw-away PostgreSQL server on 127.0.0.1 for tests and benchmarks,
# runs a command with TOLVA_TEST_PG_URL set to a fresh database on it, then
# stops the server and removes it.
#
#   scripts/pg-test.sh ctest --test-dir build -R server_ --output-on-failure
#   scripts/pg-test.sh                  # no command: print the URL, wait for Ctrl-C
#
# Installs Debian's postgresql package when no PostgreSQL is installed (as
# root). The cluster lives in a temporary folder owned by the postgres user
# (or by the caller, when not root), listens only on 127.0.0.1 on a free port
# and has a random password. The command's exit code is the script's.
set -euo pipefail

log() { echo "pg-test: $*" >&2; }

find_bindir() {
    local d
    for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
        if [[ -x "$d/initdb" && -x "$d/pg_ctl" ]]; then
            echo "$d"
            return 0
        fi
    done
    return 1
}

BINDIR=$(find_bindir || true)
if [[ -z "$BINDIR" ]]; then
    if [[ $(id -u) -ne 0 ]]; then
        log "PostgreSQL is not installed and we are not root to install it (apt-get install -y postgresql)"
        exit 1
    fi
    log "installing postgresql"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y postgresql >/dev/null || { apt-get update >/dev/null && apt-get install -y postgresql >/dev/null; }
    BINDIR=$(find_bindir) || { log "no initdb after installing postgresql"; exit 1; }
fi

# Run a PostgreSQL program as the cluster's owner.
if [[ $(id -u) -eq 0 ]]; then
    OWNER=postgres
    as_owner() { runuser -u postgres -- "$@"; }
else
    OWNER=$(id -un)
    as_owner() { "$@"; }
fi

WORK=$(mktemp -d /tmp/tolva-pg.XXXXXX)
chmod 755 "$WORK"
mkdir -p "$WORK/data" "$WORK/sock"
chown -R "$OWNER" "$WORK"
STARTED=0

cleanup() {
    local rc=$?
    if [[ $STARTED -eq 1 ]]; then
        as_owner "$BINDIR/pg_ctl" -D "$WORK/data" -m fast -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$WORK"
    exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT TERM

PASSWORD=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
printf '%s\n' "$PASSWORD" >"$WORK/pw"
chown "$OWNER" "$WORK/pw"
chmod 600 "$WORK/pw"
as_owner "$BINDIR/initdb" -D "$WORK/data" -U tolva --pwfile="$WORK/pw" -A scram-sha-256 \
    -E UTF8 --locale=C.UTF-8 >"$WORK/initdb.log" 2>&1 || { cat "$WORK/initdb.log" >&2; exit 1; }
rm -f "$WORK/pw"

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

for attempt in 1 2 3 4 5; do
    PORT=$((20000 + RANDOM % 20000))
    port_free "$PORT" || continue
    if as_owner "$BINDIR/pg_ctl" -D "$WORK/data" -l "$WORK/server.log" -w -t 30 \
        -o "-c listen_addresses=127.0.0.1 -p $PORT -k $WORK/sock" start >/dev/null; then
        STARTED=1
        break
    fi
done
if [[ $STARTED -ne 1 ]]; then
    log "the server did not start"
    cat "$WORK/server.log" >&2 || true
    exit 1
fi

PGPASSWORD="$PASSWORD" "$BINDIR/psql" -h 127.0.0.1 -p "$PORT" -U tolva -d postgres -qAt \
    -c "CREATE DATABASE tolva_test" >/dev/null

export TOLVA_TEST_PG_URL="postgres://tolva:$PASSWORD@127.0.0.1:$PORT/tolva_test"
log "PostgreSQL $("$BINDIR/pg_ctl" --version | awk '{print $3}') on 127.0.0.1:$PORT"
echo "TOLVA_TEST_PG_URL=$TOLVA_TEST_PG_URL"

if [[ $# -eq 0 ]]; then
    log "no command given: the server runs until Ctrl-C"
    while true; do sleep 3600; done
fi

set +e
"$@"
rc=$?
set -e
exit $rc
