#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs the whole product on
# this machine: the Tolva service (SQLite) on 127.0.0.1 with its website, and
# the application pointed at it.
#
# The miner: unless TOLVA_REAL_XMRIG=1, the service's release mirror holds the
# project's XMRig stand-in packed as the release archive, and the application
# is given its digest. "Install XMRig" then installs the stand-in, and mining
# is simulated (no pool is contacted). With TOLVA_REAL_XMRIG=1 the application
# downloads the real XMRig release and checks it against the built-in digest.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build=${TOLVA_BUILD_DIR:-$top/build-release}
port=${TOLVA_LOCAL_PORT:-8787}
stack=${TOLVA_LOCAL_STACK_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/tolva-local-stack}

bash scripts/deps.sh run

if [ ! -f "$build/build.ninja" ]; then
  echo "First build of the application, the service and the website: about 3 minutes on an idle"
  echo "2-core machine (6 minutes of CPU time), longer on a busy one."
  echo "Later runs rebuild only what changed."
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

# The companion website.
if [ -f server/web/package.json ]; then
  (cd server/web && { [ -d node_modules ] || npm ci --no-audit --no-fund; } && npm run build --silent)
fi

mkdir -p "$stack/service" "$stack/mirror" "$stack/support"
. scripts/local-stack.sh
# The service's request log and the application's output go to files, so the
# terminal ends with the website's address.
stack_service_log=$stack/service.log
app_log=$stack/application.log

service_args=()
app_env=(
  TOLVA_API_BASE="http://127.0.0.1:$port/api"
  TOLVA_WEBSITE_HOST="127.0.0.1:$port"
  TOLVA_SUPPORT_DIR="$stack/support"
)
if [ "${TOLVA_REAL_XMRIG:-0}" != 1 ]; then
  sha=$(stack_pack_standin "$build/bin/fake-xmrig" "$stack/mirror")
  app_env+=(
    TOLVA_XMRIG_URL="http://127.0.0.1:$port$stack_release_path/$stack_archive"
    TOLVA_XMRIG_SHA256="$sha"
    # What the stand-in reports as its speed.
    FAKE_XMRIG_HASHRATE="${FAKE_XMRIG_HASHRATE:-850}"
  )
  # A fee account, so that the fee periods show as well.
  service_args+=(--fee-user "${TOLVA_FEE_USER:-tolva-fee.local}" --fee-pct "${TOLVA_FEE_PCT:-2}")
  echo "Local stack: XMRig is the project's stand-in; mining is simulated."
fi

trap stack_stop_service EXIT
stack_start_service "$build/server/tolva-service" "$port" --data "$stack/service" \
  --web-root "$top/server/web/dist" --mirror "$stack/mirror" "${service_args[@]}" ||
  echo "The service does not answer on port $port yet (see $stack_service_log)." >&2

app=("$build/tolva-miner-arm")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running the window under Xvfb."
  app=(xvfb-run -a -s "-screen 0 1280x900x24" "${app[@]}")
fi
echo "Logs: the service in $stack_service_log, the application in $app_log."
echo "Tolva service and website: http://127.0.0.1:$port/"
status=0
env "${app_env[@]}" "${app[@]}" >>"$app_log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "The application ended with status $status; the end of its log:" >&2
  tail -n 20 "$app_log" >&2
fi
exit "$status"
