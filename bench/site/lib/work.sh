# shellcheck shell=bash
# The work directory and its clean-up: every process the harness starts ends with it.

WORK="$(mktemp -d /tmp/site-bench.XXXXXX)"
chmod 755 "$WORK"
mkdir -p "$WORK/slices"
readonly WORK
readonly CLUSTER="$WORK/pg"
server_pid="" nginx_pid="" background_pids=()
stop_pid() {
  local pid="$1" i
  [[ -n "$pid" ]] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  local pid
  for pid in "${background_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  stop_pid "$server_pid"
  stop_pid "$nginx_pid"
  bash "$ROOT/scripts/pg-cluster.sh" stop "$CLUSTER" >/dev/null 2>&1 || true
  rm -rf -- "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
