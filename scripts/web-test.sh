#!/usr/bin/env bash
# Builds the companion website (server/web) and runs its browser tests in
# headless Chromium against a real tolva-service on 127.0.0.1. Screenshots of
# the desktop and phone layouts, and of the fleet view with a few rigs
# (fleet-light.png, fleet-dark.png), land in artifacts/web/.
#
#   scripts/web-test.sh
#
# Environment:
#   TOLVA_WEB_MODULES_READY=1  node modules are already installed (npm ci ran)
#   TOLVA_SERVICE_BIN   the tolva-service to test against. Unset: the one in
#                       build-server/, built there first if it is not there yet.
#   TOLVA_WEB_ARTIFACTS where the screenshots go (default artifacts/web).
#
# Installs what is missing (Debian's chromium, Node.js and npm) with apt-get;
# never downloads a browser of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
web=$top/server/web

step() { printf '\n== %s\n' "$*"; }

apt_install() {
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "$@"
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

missing=()
[ -x /usr/bin/chromium ] || missing+=(chromium)
# Without recommended packages Chromium may come with no font to draw text in.
installed fonts-dejavu-core || missing+=(fonts-dejavu-core)
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  step "Installing ${missing[*]}"
  apt_install "${missing[@]}"
fi

if [ -n "${TOLVA_SERVICE_BIN:-}" ]; then
  service=$TOLVA_SERVICE_BIN
else
  service=""
  for candidate in "$top/build-server/server/tolva-service" "$top/build-server/bin/tolva-service"; do
    if [ -x "$candidate" ]; then service=$candidate; break; fi
  done
  if [ -z "$service" ]; then
    step "Building tolva-service in build-server/"
    [ -f scripts/deps.sh ] && bash scripts/deps.sh run
    cmake -S "$top" -B "$top/build-server" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVA_SANITIZE=ON >/dev/null
    cmake --build "$top/build-server" --target tolva-service
    for candidate in "$top/build-server/server/tolva-service" "$top/build-server/bin/tolva-service"; do
      if [ -x "$candidate" ]; then service=$candidate; break; fi
    done
  fi
fi
if [ ! -x "$service" ]; then
  echo "web-test: no tolva-service executable found (${service:-none}); set TOLVA_SERVICE_BIN" >&2
  exit 1
fi
export TOLVA_SERVICE_BIN=$service
# A sanitizer build of the service may report leaks when it is stopped; that
# is the C++ suite's business, not the website's.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

cd "$web"
# scripts/test.sh installs the modules before the tests run, so that nothing
# is fetched from inside the test suite.
if [ "${TOLVA_WEB_MODULES_READY:-0}" != 1 ]; then
  step "Installing the website's node modules"
  npm ci --no-audit --no-fund --loglevel=error
fi

step "Building the website"
npm run build --silent

export TOLVA_WEB_ARTIFACTS=${TOLVA_WEB_ARTIFACTS:-$top/artifacts/web}
mkdir -p "$TOLVA_WEB_ARTIFACTS"
rm -f "$TOLVA_WEB_ARTIFACTS"/*.png

step "Browser tests against $TOLVA_SERVICE_BIN (screenshots go to $TOLVA_WEB_ARTIFACTS)"
echo "node $(node --version), $(/usr/bin/chromium --version 2>/dev/null || echo 'chromium: version unknown')"
npm test --silent
