#!/usr/bin/env bash
# The web binary's 404 path against nginx serving a 19-byte static file (the
# size of "404 page not found\n") on the same cores, with wrk on other cores.
# Prints requests/s of both and the ratio, per connection count. Run it in a
# private network namespace: both servers take 127.0.0.1:8080 in turn.
#
#   unshare -n bash -c 'ip link set lo up; bash bench/http/vs_nginx.sh [BUILD_DIR]'
#
# SERVER_CPUS (default 0-3) and LOAD_CPUS (default 8-11) pick the cores;
# SECONDS_PER_RUN (default 10) and CONNECTIONS (default "64 256") the runs.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
readonly ROOT
BUILD="$(realpath "${1:-$ROOT/build}")"
readonly BUILD
readonly WEB="$BUILD/cmd/web/web"
readonly SERVER_CPUS="${SERVER_CPUS:-0-3}"
readonly LOAD_CPUS="${LOAD_CPUS:-8-11}"
readonly SECONDS_PER_RUN="${SECONDS_PER_RUN:-10}"
readonly CONNECTIONS="${CONNECTIONS:-64 256}"
readonly URL_404="http://127.0.0.1:8080/nonexistent/path/x"

command -v wrk >/dev/null || { echo "vs_nginx: wrk is missing (apt-get install wrk)" >&2; exit 1; }
command -v nginx >/dev/null || { echo "vs_nginx: nginx is missing (apt-get install nginx-light)" >&2; exit 1; }
[[ -x "$WEB" ]] || { echo "vs_nginx: build the site first ($WEB)" >&2; exit 1; }

count_cpus() {
  local total=0 part
  IFS=',' read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ "$part" == *-* ]]; then total=$((total + ${part#*-} - ${part%-*} + 1)); else total=$((total + 1)); fi
  done
  echo "$total"
}
readonly SERVER_CORES="$(count_cpus "$SERVER_CPUS")"
readonly LOAD_THREADS="$(count_cpus "$LOAD_CPUS")"

work="$(mktemp -d /tmp/vs-nginx.XXXXXX)"
chmod 755 "$work"
server_pid=""
stop_server() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}
cleanup() {
  stop_server
  rm -rf -- "$work"
}
trap cleanup EXIT

wait_listening() {
  for _ in $(seq 100); do
    curl -s -o /dev/null "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "vs_nginx: nothing answers at $1" >&2
  return 1
}

# Requests/s of one wrk run.
rate() {
  taskset -c "$LOAD_CPUS" wrk -t "$LOAD_THREADS" -c "$1" -d "${SECONDS_PER_RUN}s" "$2" |
    awk '/^Requests\/sec:/ { print $2 }'
}

mkdir -p "$work/html" "$work/site"
printf '404 page not found\n' >"$work/html/file.txt"
chmod -R a+rX "$work"
cat >"$work/nginx.conf" <<EOF
daemon off;
worker_processes $SERVER_CORES;
worker_cpu_affinity auto;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  open_file_cache max=16;
  keepalive_requests 100000000;
  keepalive_timeout 15s;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  server {
    listen 127.0.0.1:8080;
    root $work/html;
  }
}
EOF

echo "server cores $SERVER_CPUS, wrk on $LOAD_CPUS ($LOAD_THREADS threads), ${SECONDS_PER_RUN}s per run"
printf '%-12s %14s %14s %8s\n' connections "web 404 req/s" "nginx req/s" ratio
for connections in $CONNECTIONS; do
  (cd "$work/site" && exec taskset -c "$SERVER_CPUS" "$WEB" >/dev/null 2>&1) &
  server_pid=$!
  wait_listening "$URL_404"
  web_rate="$(rate "$connections" "$URL_404")"
  stop_server

  taskset -c "$SERVER_CPUS" nginx -c "$work/nginx.conf" &
  server_pid=$!
  wait_listening "http://127.0.0.1:8080/file.txt"
  nginx_rate="$(rate "$connections" "http://127.0.0.1:8080/file.txt")"
  stop_server

  awk -v c="$connections" -v w="$web_rate" -v n="$nginx_rate" \
    'BEGIN { printf "%-12s %14s %14s %7.0f%%\n", c, w, n, 100 * w / n }'
done
