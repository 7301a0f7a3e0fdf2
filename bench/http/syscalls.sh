#!/usr/bin/env bash
# System calls per request of the web binary: wrk keeps CONNECTIONS
# keep-alive connections busy on one path while perf counts the server's
# calls by kind (tracepoints, so the server runs at nearly full speed, which
# strace would not let it). Run it in a private network namespace, as root:
#
#   unshare -n bash -c 'ip link set lo up; bash bench/http/syscalls.sh [BUILD_DIR] [PATH]'
#
# SERVER_CPUS (default 2,3), LOAD_CPUS (default 6-9), CONNECTIONS (64) and
# SECONDS_PER_RUN (5) as in vs_nginx.sh. PATH defaults to a 404.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
readonly ROOT
BUILD="$(realpath "${1:-$ROOT/build}")"
readonly WEB="$BUILD/cmd/web/web"
readonly TARGET="${2:-/nonexistent/path/x}"
readonly SERVER_CPUS="${SERVER_CPUS:-2,3}"
readonly LOAD_CPUS="${LOAD_CPUS:-6-9}"
readonly CONNECTIONS="${CONNECTIONS:-64}"
readonly SECONDS_PER_RUN="${SECONDS_PER_RUN:-5}"
readonly CALLS=(recvfrom sendto sendmsg writev epoll_wait epoll_ctl poll futex timerfd_settime)

command -v perf >/dev/null || { echo "syscalls: perf is missing (apt-get install linux-perf)" >&2; exit 1; }
[[ -x "$WEB" ]] || { echo "syscalls: build the site first ($WEB)" >&2; exit 1; }
work="$(mktemp -d /tmp/syscalls.XXXXXX)"
(cd "$ROOT" && exec taskset -c "$SERVER_CPUS" "$WEB" >/dev/null 2>&1) &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; rm -rf -- "$work"' EXIT
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:8080/" && break; sleep 0.05; done
threads=$(($(taskset -c "$LOAD_CPUS" nproc)))
taskset -c "$LOAD_CPUS" wrk -t "$threads" -c "$CONNECTIONS" -d 1s "http://127.0.0.1:8080$TARGET" >/dev/null  # warm-up

events="raw_syscalls:sys_enter"
for call in "${CALLS[@]}"; do events+=",syscalls:sys_enter_$call"; done
events+=",syscalls:sys_exit_recvfrom"
perf stat -x, -e "$events" -p "$server_pid" -o "$work/perf" &
perf_pid=$!
sleep 0.2
taskset -c "$LOAD_CPUS" wrk -t "$threads" -c "$CONNECTIONS" -d "${SECONDS_PER_RUN}s" "http://127.0.0.1:8080$TARGET" >"$work/wrk"
sleep 0.2
kill -INT "$perf_pid"
wait "$perf_pid" || true
requests="$(awk '/requests in/ { print $1 }' "$work/wrk")"
echo "$WEB $TARGET, $CONNECTIONS connections: $(awk '/^Requests\/sec:/ { print $2 }' "$work/wrk") req/s, $requests requests"
awk -F, -v r="$requests" '/^[0-9]/ { sub(/^(raw_)?syscalls:/, "", $3); if ($1 > 0) printf "  %-26s %6.2f per request\n", $3, $1 / r }' "$work/perf"
