#!/usr/bin/env bash
# Checks the Debian packages in dist/ (scripts/package.sh builds them first):
# lintian reports no errors; the desktop entry, the AppStream data (offline,
# naming only public https addresses) and the systemd unit validate, every
# icon size is there; then both packages are installed with apt-get, the
# installed application answers --help and --version without a display and
# refuses an unknown option, starts (offscreen) and quits on SIGTERM, its window
# under Xvfb has the desktop entry's class and an icon, the installed
# service answers on 127.0.0.1 with its website and the screenshots the
# AppStream data names, and both packages are removed and purged again.
#
#   scripts/package-test.sh            build, then check
#   scripts/package-test.sh --no-build check what is in dist/
#
# Installing needs root (or sudo). When either package is already installed
# from elsewhere, the install steps are skipped rather than replacing it.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
dist=$top/dist
id=app.corvane.arm

[ "${1:-}" = "--no-build" ] || bash scripts/package.sh

step() { printf '\n== %s\n' "$*"; }
fail() { echo "package-test: $*" >&2; exit 1; }

# This machine's architecture (dist/ may hold the arm64 packages too).
arch=$(dpkg --print-architecture)
app_deb=$(ls "$dist"/tolva-miner-arm_*_"$arch".deb)
svc_deb=$(ls "$dist"/tolva-service_*_"$arch".deb)

work=$(mktemp -d)
pids=()
installed_here=0
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ "$installed_here" = 1 ]; then
    $SUDO dpkg --purge tolva-miner-arm tolva-service >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

step "lintian"
# Errors fail the check; warnings are shown.
lintian --tag-display-limit 0 "$app_deb" "$svc_deb" | tee "$work/lintian.txt" || true
if grep -q '^E: ' "$work/lintian.txt"; then fail "lintian reports errors"; fi

step "desktop entry, AppStream data, systemd unit (from the packages)"
dpkg-deb -x "$app_deb" "$work/app"
dpkg-deb -x "$svc_deb" "$work/svc"
desktop-file-validate "$work/app/usr/share/applications/$id.desktop"
# Offline (nothing is fetched), and even a hint such as an http address fails.
metainfo=$work/app/usr/share/metainfo/$id.metainfo.xml
appstreamcli validate --no-net --strict "$metainfo"
# Every address in it is public https; a loopback host is only this machine's.
if grep -Eo '(https?|ftp)://[^<" ]*' "$metainfo" | grep -Ev '^https://' ; then
  fail "AppStream data names an address that is not https"
fi
if grep -Eo 'https://[^/<" ]*' "$metainfo" | grep -Ei '//(([^@]*@)?(127\.|localhost|\[::1\]))'; then
  fail "AppStream data names a loopback address"
fi
homepage=$(sed -n 's#.*<url type="homepage">\(.*\)</url>.*#\1#p' "$metainfo")
[ -n "$homepage" ] || fail "AppStream data names no home page"
for deb in "$app_deb" "$svc_deb"; do
  [ "$(dpkg-deb -f "$deb" Homepage)" = "$homepage" ] || fail "$(basename "$deb"): Homepage is not $homepage"
done
# The same id everywhere: the entry's icon and the metainfo's launchable.
grep -qx "Icon=$id" "$work/app/usr/share/applications/$id.desktop" || fail "desktop entry icon is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" \
  || fail "metainfo does not launch $id.desktop"
[ -s "$work/app/usr/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "icon scalable/apps/$id.svg missing"
for n in 16 24 32 48 64 128 256 512; do
  f=$work/app/usr/share/icons/hicolor/${n}x${n}/apps/$id.png
  [ -s "$f" ] || fail "icon ${n}x${n}/apps/$id.png missing"
  file -b "$f" | grep -q "^PNG image data, $n x $n," || fail "${n}x${n} icon is $(file -b "$f")"
done
unit=$work/svc/lib/systemd/system/tolva-service.service
[ -f "$unit" ] || fail "no systemd unit in tolva-service"
# verify checks ExecStart's binary: point it at the unpacked one.
sed "s#^ExecStart=/usr/bin/#ExecStart=$work/svc/usr/bin/#" "$unit" > "$work/tolva-service.service"
systemd-analyze verify --man=no "$work/tolva-service.service"
# The sandboxing, scored the way "systemd-analyze security" scores it (0 is
# best, 10 worst): at most 2.0 ("OK").
systemd-analyze security --offline=true --threshold=20 --no-pager "$work/tolva-service.service" | tail -1

if dpkg-query -W -f='${Status}' tolva-miner-arm tolva-service 2>/dev/null | grep -q "install ok installed"; then
  step "tolva-miner-arm or tolva-service is installed already: install checks skipped"
  exit 0
fi
if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
  step "not root and no sudo: install checks skipped"
  exit 0
fi

step "apt-get install ./dist/*.deb"
export DEBIAN_FRONTEND=noninteractive
installed_here=1
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "$app_deb" "$svc_deb" >/dev/null
[ -x /usr/bin/tolva-miner-arm ] && [ -x /usr/bin/tolva-service ] || fail "binaries not installed"

step "the installed service answers on 127.0.0.1"
port=""
if [ -d /run/systemd/system ]; then
  $SUDO systemctl restart tolva-service.service
  port=8787
  base=http://127.0.0.1:$port
else
  # No systemd here: run the installed binary the way the unit does, with a
  # state folder of its own.
  mkdir -p "$work/state"
  /usr/bin/tolva-service --port 0 --data "$work/state" > "$work/service.out" 2> "$work/service.err" &
  svc_pid=$!
  pids+=("$svc_pid")
  for _ in $(seq 1 100); do
    port=$(head -n1 "$work/service.out" 2>/dev/null || true)
    [ -n "$port" ] && break
    kill -0 "$svc_pid" 2>/dev/null || { cat "$work/service.err" >&2; fail "tolva-service exited"; }
    sleep 0.1
  done
  [ -n "$port" ] || fail "tolva-service printed no port"
fi

# GET path -> status line and body in $work/reply
get() {
  local path=$1
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' "$path" >&3
  cat <&3 > "$work/reply"
  exec 3<&-
  head -n1 "$work/reply" | tr -d '\r'
}
for _ in $(seq 1 50); do (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done
status=$(get /)
echo "GET / -> $status"
[[ $status == *" 200 "* ]] || fail "website: $status"
grep -q '<html' "$work/reply" || fail "GET / is not the website"
status=$(get /api/estimate)
echo "GET /api/estimate -> $status"
[[ $status == *" 200 "* ]] || fail "API: $status"
# Every screenshot the AppStream data names is on the installed website.
for shot in $(grep -o 'screenshots/[^<]*\.png' /usr/share/metainfo/$id.metainfo.xml); do
  status=$(get "/$shot")
  echo "GET /$shot -> $status"
  [[ $status == *" 200 "* ]] || fail "screenshot $shot: $status"
done
if [ -n "${svc_pid:-}" ]; then
  kill -TERM "$svc_pid"
  rc=0; wait "$svc_pid" || rc=$?
  [ "$rc" = 0 ] || fail "tolva-service exited with $rc on SIGTERM"
  echo "tolva-service: SIGTERM -> exit 0"
fi

step "the installed programs' command lines"
# --help and --version with no display at all; each option --help names is
# in the installed manual page.
bare=(env -i PATH=/usr/bin:/bin HOME="$work/bare")
version=$("${bare[@]}" /usr/bin/tolva-miner-arm --version) || fail "--version failed"
echo "--version -> $version"
[ "$version" = "Tolva Miner ARM $(dpkg-deb -f "$app_deb" Version | cut -d- -f1)" ] || fail "--version: $version"
"${bare[@]}" /usr/bin/tolva-miner-arm --help > "$work/help.txt" || fail "--help failed"
svc_version=$("${bare[@]}" /usr/bin/tolva-service --version) || fail "tolva-service --version failed"
echo "tolva-service --version -> $svc_version"
[ "$svc_version" = "tolva-service $(dpkg-deb -f "$svc_deb" Version | cut -d- -f1)" ] || fail "tolva-service --version: $svc_version"
zcat /usr/share/man/man1/tolva-miner-arm.1.gz | sed 's/\\-/-/g' > "$work/man.txt"
for opt in $(grep -Eo '^  -[^ ].*' "$work/help.txt" | sed 's/  .*//' | grep -Eo -- '--?[a-z][a-z-]*'); do
  grep -q -e "^\.[A-Z]* *$opt\b" -e "^\.[A-Z]* .* $opt\b" "$work/man.txt" || fail "$opt is not in tolva-miner-arm(1)"
done
echo "--help: $(grep -c '^  -' "$work/help.txt") options, all in tolva-miner-arm(1)"
rc=0; "${bare[@]}" QT_QPA_PLATFORM=offscreen /usr/bin/tolva-miner-arm --no-such-option 2> "$work/bad.txt" || rc=$?
[ "$rc" = 2 ] && grep -q "^tolva-miner-arm: Unknown option 'no-such-option'" "$work/bad.txt" \
  || fail "an unknown option: exit $rc, $(cat "$work/bad.txt")"
echo "--no-such-option -> exit 2: $(grep -m1 '^tolva-miner-arm:' "$work/bad.txt")"

step "the installed application starts offscreen and quits on SIGTERM"
home=$work/home
mkdir -p "$home/run" && chmod 700 "$home/run"
app_log=$work/app.log
env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" TMPDIR="$home" \
  QT_QPA_PLATFORM=offscreen TOLVA_API_BASE="http://127.0.0.1:$port/api" TOLVA_WEBSITE_HOST="127.0.0.1:$port" \
  /usr/bin/tolva-miner-arm > "$app_log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
# Up once the model has made its support folder and the window is built
# (a few seconds at most); a crash ends the wait early.
support="$home/.local/share/Corvane ARM"
for _ in $(seq 1 100); do
  [ -d "$support" ] && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
sleep 2
kill -0 "$app_pid" 2>/dev/null || { cat "$app_log" >&2; fail "tolva-miner-arm exited by itself"; }
[ -d "$support" ] || { cat "$app_log" >&2; fail "tolva-miner-arm made no support folder"; }
kill -TERM "$app_pid"
rc=0; wait "$app_pid" || rc=$?
[ "$rc" = 0 ] || { cat "$app_log" >&2; fail "tolva-miner-arm exited with $rc on SIGTERM"; }
[ -f "$support/settings.json" ] || fail "tolva-miner-arm saved no settings on quitting"
echo "tolva-miner-arm: started, SIGTERM -> exit 0, settings saved"

step "the installed window: its class and icon match the desktop entry (Xvfb)"
wm_class=$(sed -n 's/^StartupWMClass=//p' /usr/share/applications/$id.desktop)
cat > "$work/x11-check.sh" <<'EOS'
# Runs inside xvfb-run: starts the application, waits for its window and
# prints the window's WM_CLASS and the first line of its _NET_WM_ICON. The
# server runs with -noreset: an X server that resets when its last client
# leaves also drops a client still connecting, and xwininfo comes and goes
# while the application connects.
"$@" > "$APP_LOG" 2>&1 &
pid=$!
# The window with a class is the one a panel shows (Qt's own helper windows
# carry the title but no class); its icon may follow its class by a moment.
win=""
for _ in $(seq 1 100); do
  win=$(xwininfo -root -tree | awk '/"Tolva Miner ARM": \("/ {print $1; exit}')
  [ -n "$win" ] && xprop -id "$win" _NET_WM_ICON 2>/dev/null | grep -q '^_NET_WM_ICON(CARDINAL)' && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$win" ] && { xprop -id "$win" WM_CLASS; xprop -id "$win" _NET_WM_ICON | head -n1; }
kill -TERM "$pid" 2>/dev/null
wait "$pid"
EOS
rm -rf "$home/.local/share/Corvane ARM"
x11=$(env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home/run" TMPDIR="$home" APP_LOG="$app_log" \
  QT_QUICK_BACKEND=software TOLVA_API_BASE="http://127.0.0.1:$port/api" \
  xvfb-run -a -s "-screen 0 1280x900x24 -noreset" bash "$work/x11-check.sh" /usr/bin/tolva-miner-arm) \
  || { cat "$app_log" >&2; fail "tolva-miner-arm under Xvfb: exit status $?"; }
echo "$x11"
grep -q "^WM_CLASS(STRING) = .*\"$wm_class\"" <<<"$x11" || fail "window class is not StartupWMClass=$wm_class"
grep -q "^_NET_WM_ICON(CARDINAL) = " <<<"$x11" || fail "window has no icon"

step "apt-get remove, then purge"
$SUDO apt-get -o DPkg::Lock::Timeout=600 remove -y -qq tolva-miner-arm tolva-service >/dev/null
[ ! -e /usr/bin/tolva-miner-arm ] && [ ! -e /usr/bin/tolva-service ] || fail "binaries left after remove"
[ -f /etc/default/tolva-service ] || fail "remove took the conffile (only purge should)"
# The application has no configuration files: removing it purged it already.
$SUDO apt-get -o DPkg::Lock::Timeout=600 purge -y -qq tolva-service >/dev/null
installed_here=0
[ ! -e /etc/default/tolva-service ] || fail "/etc/default/tolva-service left after purge"
for p in tolva-miner-arm tolva-service; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q .; then
    st=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)
    [ "$st" = "unknown ok not-installed" ] || fail "$p still known to dpkg: $st"
  fi
done
[ ! -e /usr/share/applications/$id.desktop ] || fail "desktop entry left after purge"
echo "both removed and purged"
