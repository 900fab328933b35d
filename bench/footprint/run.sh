#!/usr/bin/env bash
# The window's footprint while it mines, for each Qt Quick renderer in turn.
#
# Usage: bench/footprint/run.sh [SECONDS]        (default 60)
#   TOLVA_BUILD_DIR     Release build folder (default ./build-release)
#   TOLVA_BENCH_SETTLE  seconds from Start to the measured window (default 35)
#
# Starts the local stack (the service on 127.0.0.1 with the XMRig stand-in as
# its release), then, for the default renderer and for OpenGL
# (QSG_RHI_BACKEND=opengl), runs the application under its own Xvfb with a
# temporary support folder holding a signed-in account, settings and the
# installed stand-in, presses Start, lets it settle, and measures over SECONDS
# while the stand-in mines the way XMRig does (FAKE_XMRIG_LIVELY: the RandomX
# dataset first, then a speed that moves on every poll, shares now and then,
# a new job every 30 s and the speed line every minute):
#   renderer=<name> rss_kB=<N> pss_kB=<N> cpu_pct=<X> sched_pct=<X> quit_s=<X> xmrig_exit_s=<X>
#   process=xmrig-stand-in renderer=<name> rss_kB=<N> pss_kB=<N> cpu_pct=<X>
#   renderer=<name> state=stopped cpu_pct=<X> sched_pct=<X>
#   renderer=<name> stall_ms=<N> stalls_over_100ms=<N>
# cpu_pct is CPU time (user + system) as a share of one core over the window,
# in clock ticks; sched_pct the same from the scheduler's nanoseconds;
# RSS and PSS are read at its end. quit_s is SIGTERM to the application's exit,
# xmrig_exit_s SIGTERM to the stand-in's exit. The renderer's name is read
# from the libraries the process has mapped, not taken from the setting.
# The stopped line is the same share over SECONDS with the window open before
# Start is pressed. stall_ms is the longest time the window's thread spent on
# one event over the whole run (start-up and quit included; the application
# times its events with TOLVA_LOOP_WATCH=1), and the events that took 100 ms
# or more are listed after it.
#   TOLVA_BENCH_RENDERERS  "default opengl" (default), or either alone
#   TOLVA_BENCH_PERF       a folder: `perf record -g` of the application over
#                          each window, saved there as perf-<label>-<state>.data
#   TOLVA_BENCH_STRACE     a folder: `strace -f -tt` of the application over
#                          each window, saved there as strace-<label>-<state>.txt
#                          (the CPU figures of such a run count strace's cost)
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
seconds=${1:-60}
# Until XMRig hashes and its 10-s speed is there: the dataset (about 21 s in
# fast mode, as recorded from a real XMRig) and the first 10-s window.
settle=${TOLVA_BENCH_SETTLE:-35}
build=${TOLVA_BUILD_DIR:-$top/build-release}

bash scripts/deps.sh bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null 2>&1
cmake --build "$build" --target tolva-miner fake-xmrig tolva-service >/dev/null

. scripts/local-stack.sh
work=$(mktemp -d)
xvfb_pid=
app_pid=
panel_pid=
bus_pid=
cleanup() {
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null || true
  [ -n "$panel_pid" ] && kill "$panel_pid" 2>/dev/null || true
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null || true
  stack_stop_service
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "footprint: $*" >&2; exit 1; }

# A free port on loopback for the service.
port=
for p in $(shuf -i 20000-40000 -n 20); do
  if ! (exec 3<>/dev/tcp/127.0.0.1/"$p") 2>/dev/null; then port=$p; break; fi
done
[ -n "$port" ] || fail "no free port found"

stack_pack_standin "$build/bin/fake-xmrig" "$work/mirror" >/dev/null
mkdir -p "$work/service" "$work/web"
stack_start_service "$build/server/tolva-service" "$port" --data "$work/service" \
  --web-root "$work/web" --mirror "$work/mirror" --fee-user tolva-fee.local --fee-pct 2 2>/dev/null ||
  fail "the service did not start"
api=http://127.0.0.1:$port/api

token=$(curl -sf -H 'Content-Type: application/json' \
  -d '{"email":"bench@example.com","password":"footprint-bench","krx":"krxBENCH1"}' \
  "$api/signup" | sed -n 's/.*"token" *: *"\([0-9a-f]*\)".*/\1/p')
[ ${#token} -eq 64 ] || fail "could not make the account"

# One X server for every run; the display number is the first free one.
exec 4> "$work/display"
Xvfb -displayfd 4 -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec 4>&-
for _ in $(seq 1 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || fail "Xvfb did not start"
display=:$(head -n1 "$work/display")

# /proc helpers. Ticks are user + system CPU time in clock ticks.
hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
pss_kb() { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup"; }
now() { awk '{print $1}' /proc/uptime; }
# Gone: no such process, or a zombie waiting for its parent.
alive() { [ -r "/proc/$1/stat" ] && [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]; }
renderer_of() {
  if grep -qE 'libLLVM|swrast_dri|libgallium|libGLX_mesa' "/proc/$1/maps"; then echo opengl; else echo software; fi
}
pct() { awk -v t="$1" -v s="$2" -v hz="$hz" 'BEGIN { printf "%.3f", 100 * t / hz / s }'; }
# Run time in nanoseconds of the process's threads alive now (schedstat):
# finer than the clock ticks, but a thread that ends in between is lost.
sched_ns() { awk '{ s += $1 } END { printf "%.0f", s }' /proc/"$1"/task/*/schedstat 2>/dev/null; }
pct_ns() { awk -v t="$1" -v s="$2" 'BEGIN { printf "%.3f", 100 * t / 1e9 / s }'; }

# run_one LABEL [VAR=VALUE...]: one application run with the given renderer setting.
run_one() {
  local label=$1
  shift
  local support=$work/support-$label home=$work/home-$label
  mkdir -p "$support/xmrig" "$home/run"
  chmod 700 "$home/run"
  cp "$build/bin/fake-xmrig" "$support/xmrig/xmrig"
  printf '%s\n' "$token" > "$support/account.token"
  printf '{"user":"krxBENCH1","worker":"bench"}\n' > "$support/settings.json"

  env -u QT_QUICK_BACKEND -u QSG_RHI_BACKEND -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY \
    DISPLAY="$display" HOME="$home" XDG_RUNTIME_DIR="$home/run" \
    XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" \
    TOLVA_API_BASE="$api" TOLVA_WEBSITE_HOST="127.0.0.1:$port" TOLVA_SUPPORT_DIR="$support" \
    FAKE_XMRIG_HASHRATE=850 FAKE_XMRIG_LIVELY=1 TOLVA_LOOP_WATCH=1 "$@" \
    "$build/tolva-miner-arm" >"$work/app-$label.log" 2>&1 &
  app_pid=$!

  local win=
  for _ in $(seq 1 100); do
    win=$(DISPLAY=$display xdotool search --onlyvisible --name '^Tolva Miner ARM$' 2>/dev/null | head -n1) || true
    [ -n "$win" ] && break
    alive "$app_pid" || fail "the application ended at start ($work/app-$label.log)"
    sleep 0.1
  done
  [ -n "$win" ] || fail "no window appeared"

  # The window open, mining not started.
  DISPLAY=$display xdotool mousemove 1279 899
  sleep 5
  local s0 sa0 sn0 s1 sa1 sn1 sspan stopped_line
  s0=$(now); sa0=$(ticks "$app_pid"); sn0=$(sched_ns "$app_pid")
  measure "$label" stopped
  s1=$(now); sa1=$(ticks "$app_pid"); sn1=$(sched_ns "$app_pid")
  sspan=$(awk -v a="$s0" -v b="$s1" 'BEGIN { print b - a }')
  stopped_line="renderer=$(renderer_of "$app_pid") state=stopped cpu_pct=$(pct $((sa1 - sa0)) "$sspan") sched_pct=$(pct_ns $((sn1 - sn0)) "$sspan")"

  # Start sits at the right end of the header, 16 px in from the window's
  # edges; the header's middle is 33 px from the top.
  local w miner=
  w=$(DISPLAY=$display xdotool getwindowgeometry --shell "$win" | sed -n 's/^WIDTH=//p')
  for _ in 1 2 3; do
    sleep 1
    DISPLAY=$display xdotool mousemove --window "$win" $((w - 45)) 33 click 1
    for _ in $(seq 1 50); do
      miner=$(pgrep -P "$app_pid" -x xmrig || true)
      [ -n "$miner" ] && break 2
      sleep 0.1
    done
  done
  [ -n "$miner" ] || fail "mining did not start ($work/app-$label.log)"
  DISPLAY=$display xdotool mousemove 1279 899  # no hover over the button

  sleep "$settle"
  local t0 a0 m0 t1 a1 m1
  local n0 n1
  t0=$(now); a0=$(ticks "$app_pid"); m0=$(ticks "$miner"); n0=$(sched_ns "$app_pid")
  measure "$label" mining
  t1=$(now); a1=$(ticks "$app_pid"); m1=$(ticks "$miner"); n1=$(sched_ns "$app_pid")
  [ "$(pgrep -P "$app_pid" -x xmrig || true)" = "$miner" ] || fail "the miner was restarted during the window"
  local span name app_line miner_line
  span=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  name=$(renderer_of "$app_pid")
  app_line="renderer=$name rss_kB=$(rss_kb "$app_pid") pss_kB=$(pss_kb "$app_pid") cpu_pct=$(pct $((a1 - a0)) "$span") sched_pct=$(pct_ns $((n1 - n0)) "$span")"
  miner_line="process=xmrig-stand-in renderer=$name rss_kB=$(rss_kb "$miner") pss_kB=$(pss_kb "$miner") cpu_pct=$(pct $((m1 - m0)) "$span")"

  # Quit: SIGTERM, then watch both processes go.
  local q0 q_app= q_miner=
  q0=$(now)
  kill -TERM "$app_pid"
  for _ in $(seq 1 2000); do
    [ -z "$q_miner" ] && ! alive "$miner" && q_miner=$(now)
    if ! alive "$app_pid"; then q_app=$(now); break; fi
    sleep 0.005
  done
  [ -n "$q_app" ] || fail "the application did not quit within 10 s"
  [ -n "$q_miner" ] || q_miner=$q_app
  wait "$app_pid" || true
  app_pid=
  echo "$app_line quit_s=$(awk -v a="$q0" -v b="$q_app" 'BEGIN { printf "%.2f", b - a }')" \
    "xmrig_exit_s=$(awk -v a="$q0" -v b="$q_miner" 'BEGIN { printf "%.2f", b - a }')"
  echo "$miner_line"
  echo "$stopped_line"
  local longest
  longest=$(sed -n 's/^event loop: longest stall \([0-9]*\) ms.*/\1/p' "$work/app-$label.log")
  echo "renderer=$name stall_ms=${longest:-?} stalls_over_100ms=$(grep -c '^event loop: [0-9]* ms on' "$work/app-$label.log" || true)"
  grep '^event loop: ' "$work/app-$label.log" | sed 's/^/  /' || true
}

# measure LABEL STATE: waits SECONDS, under `perf record` when asked.
measure() {
  if [ -n "${TOLVA_BENCH_STRACE:-}" ]; then
    mkdir -p "$TOLVA_BENCH_STRACE"
    timeout -s INT "$seconds" strace -f -tt -qq -o "$TOLVA_BENCH_STRACE/strace-$1-$2.txt" -p "$app_pid" \
      >/dev/null 2>&1 || true
  elif [ -n "${TOLVA_BENCH_PERF:-}" ]; then
    mkdir -p "$TOLVA_BENCH_PERF"
    perf record -q -g -F 999 -p "$app_pid" -o "$TOLVA_BENCH_PERF/perf-$1-$2.data" -- sleep "$seconds" >/dev/null 2>&1
  else
    sleep "$seconds"
  fi
}

# run_hidden: the application started at log-in without a window (--hidden
# --start-mining), a panel showing its icon, measured while it mines.
run_hidden() {
  local support=$work/support-hidden home=$work/home-hidden
  mkdir -p "$support/xmrig" "$home/run"
  chmod 700 "$home/run"
  cp "$build/bin/fake-xmrig" "$support/xmrig/xmrig"
  printf '%s\n' "$token" > "$support/account.token"
  printf '{"user":"krxBENCH1","worker":"bench"}\n' > "$support/settings.json"
  dbus-daemon --session --nofork --print-address=5 5>"$work/bus" >/dev/null 2>&1 &
  bus_pid=$!
  for _ in $(seq 1 100); do [ -s "$work/bus" ] && break; sleep 0.05; done
  local bus
  bus=$(head -n1 "$work/bus")
  DBUS_SESSION_BUS_ADDRESS=$bus /usr/bin/python3 "$top/bench/footprint/panel.py" >/dev/null 2>&1 &
  panel_pid=$!
  sleep 1
  env -u QT_QUICK_BACKEND -u QSG_RHI_BACKEND -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY \
    DISPLAY="$display" HOME="$home" XDG_RUNTIME_DIR="$home/run" DBUS_SESSION_BUS_ADDRESS="$bus" \
    XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" \
    TOLVA_API_BASE="$api" TOLVA_WEBSITE_HOST="127.0.0.1:$port" TOLVA_SUPPORT_DIR="$support" \
    FAKE_XMRIG_HASHRATE=850 FAKE_XMRIG_LIVELY=1 \
    "$build/tolva-miner-arm" --hidden --start-mining >"$work/app-hidden.log" 2>&1 &
  app_pid=$!
  local miner=
  for _ in $(seq 1 200); do
    miner=$(pgrep -P "$app_pid" -x xmrig || true)
    [ -n "$miner" ] && break
    alive "$app_pid" || fail "the hidden application ended ($work/app-hidden.log)"
    sleep 0.1
  done
  [ -n "$miner" ] || fail "the hidden start did not mine ($work/app-hidden.log)"
  sleep "$settle"
  if DISPLAY=$display xdotool search --onlyvisible --name '^Tolva Miner ARM$' >/dev/null 2>&1; then
    fail "the window showed although a panel shows the icon"
  fi
  local t0 a0 n0 t1 a1 n1 span
  t0=$(now); a0=$(ticks "$app_pid"); n0=$(sched_ns "$app_pid")
  measure hidden mining
  t1=$(now); a1=$(ticks "$app_pid"); n1=$(sched_ns "$app_pid")
  span=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  echo "state=hidden rss_kB=$(rss_kb "$app_pid") pss_kB=$(pss_kb "$app_pid") cpu_pct=$(pct $((a1 - a0)) "$span") sched_pct=$(pct_ns $((n1 - n0)) "$span")"
  kill -TERM "$app_pid"
  wait "$app_pid" || true
  app_pid=
  kill "$panel_pid" "$bus_pid" 2>/dev/null || true
  wait "$panel_pid" "$bus_pid" 2>/dev/null || true
  panel_pid= bus_pid=
}

echo "footprint: ${seconds} s windows while mining, ${settle} s after Start; Xvfb $display"
run_hidden
for r in ${TOLVA_BENCH_RENDERERS:-default opengl}; do
  case $r in
    default) run_one default ;;
    opengl) run_one opengl QSG_RHI_BACKEND=opengl ;;
    *) fail "unknown renderer $r" ;;
  esac
done
