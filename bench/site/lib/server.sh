# shellcheck shell=bash
# The server and nginx: starting, stopping and their memory.

mkdir -p "$WORK/site/web/data"
cp -R "$ROOT/web/tpl" "$WORK/site/web/tpl"

wait_for_http() {
  local i
  for ((i = 0; i < 200; i++)); do
    [[ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "$URL/nonexistent" 2>/dev/null)" != 000 ]] && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
start_server() {  # [BINARY]
  (cd "$WORK/site" && exec taskset -c "$SERVER_CPUS" "${1:-$WEB}") >>"$WORK/server.log" 2>&1 &
  server_pid=$!
  wait_for_http "$server_pid" || { tail -20 "$WORK/server.log" >&2; die "the server did not start"; }
}
stop_server() {
  stop_pid "$server_pid"
  server_pid=""
}
status_kb() { awk -v key="$2:" '$1 == key {print $2}' "/proc/$1/status"; }
mb() { awk -v kb="$1" 'BEGIN {printf "%.1f", kb / 1024}'; }

mkdir -p "$WORK/static"
printf '404 page not found\n' >"$WORK/static/nonexistent"
chmod -R a+rX "$WORK/static"
cat >"$WORK/nginx.conf" <<EOF
worker_processes $SERVER_CPU_COUNT;
worker_cpu_affinity auto;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 100000000;
  keepalive_timeout 60s;
  default_type text/plain;
  server {
    listen 127.0.0.1:8080;
    root $WORK/static;
  }
}
EOF
start_nginx() {
  taskset -c "$SERVER_CPUS" "$NGINX" -p "$WORK" -c "$WORK/nginx.conf" -e "$WORK/nginx-error.log" -g 'daemon off;' \
    >>"$WORK/nginx.log" 2>&1 &
  nginx_pid=$!
  wait_for_http "$nginx_pid" || { cat "$WORK/nginx-error.log" >&2; die "nginx did not start"; }
}
stop_nginx() {
  stop_pid "$nginx_pid"
  nginx_pid=""
}
