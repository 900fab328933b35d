# The local stack's pieces, shared by scripts/run.sh and bench/footprint/run.sh.
# Source this file; it defines functions only.

# Where the service's release mirror serves the XMRig archive, and its name.
stack_release_path=/xmrig/xmrig/releases/download/v6.27.0
stack_archive=xmrig-6.27.0-linux-static-x64.tar.gz

# stack_pack_standin FAKE_XMRIG MIRROR_DIR
# Packs the XMRig stand-in as the release archive in MIRROR_DIR and prints the
# archive's SHA-256.
stack_pack_standin() {
  local fake=$1 mirror=$2 pack
  pack=$(mktemp -d)
  mkdir -p "$pack/xmrig-6.27.0" "$mirror"
  cp "$fake" "$pack/xmrig-6.27.0/xmrig"
  tar -czf "$mirror/$stack_archive" -C "$pack" xmrig-6.27.0
  rm -rf "$pack"
  sha256sum "$mirror/$stack_archive" | cut -d' ' -f1
}

# stack_start_service SERVICE PORT [service options...]
# Starts the service on 127.0.0.1:PORT in the background, sets
# stack_service_pid and returns once the port answers (1 when it never does).
# With stack_service_log set to a file, the service's output (its request log
# and any error; it writes both to standard error) is appended there instead
# of reaching the terminal.
stack_start_service() {
  local service=$1 port=$2
  shift 2
  if [ -n "${stack_service_log:-}" ]; then
    "$service" --port "$port" "$@" >>"$stack_service_log" 2>&1 &
  else
    "$service" --port "$port" "$@" >/dev/null &
  fi
  stack_service_pid=$!
  for _ in $(seq 1 100); do
    (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null && return 0
    kill -0 "$stack_service_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# stack_stop_service: ends the service started by stack_start_service.
stack_stop_service() {
  if [ -n "${stack_service_pid:-}" ]; then
    kill "$stack_service_pid" 2>/dev/null || true
    wait "$stack_service_pid" 2>/dev/null || true
    stack_service_pid=
  fi
}
