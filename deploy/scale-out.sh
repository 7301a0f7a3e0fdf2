#!/usr/bin/env bash
# The site past one machine, built from stock Debian parts and run here in
# network namespaces that stand for hosts on one LAN:
#
#   client ──> lb (HAProxy :80, health checks)
#                ├──> web1 (nginx :80 ─> site 127.0.0.1:8080 ─> PgBouncer localhost:5432) ─┐
#                └──> web2 (the same)                                                         ├─> db2 replica
#   collector ─────────────────────────────────────────────> db1 primary ── streaming ──> db2 ┘
#
#   scale-out.sh up      build the hosts and start everything
#   scale-out.sh down    stop everything and remove the hosts
#   scale-out.sh demo    up, then under load: stop one web host, bring it back,
#                        stop one host's PgBouncer, bring it back; report what
#                        readers saw and how fast it recovered; then down
#
# Needs root, the site binary (WEB_BINARY, default build/cmd/web/web), and
# Debian's postgresql-15, pgbouncer, nginx, haproxy, wrk, curl and iproute2.
# The hosts get addresses of 198.18.0.0/24, the range set aside for network
# benchmarks; they live on a bridge inside a namespace of their own, so no
# packet leaves this machine. SCALE_OUT_NAME (default tabloteka) prefixes the
# namespaces, SCALE_OUT_DIR (default /tmp/<name>-scale-out) holds the data.
set -euo pipefail

readonly REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readonly NAME="${SCALE_OUT_NAME:-tabloteka}"
readonly STATE="${SCALE_OUT_DIR:-/tmp/$NAME-scale-out}"
readonly WEB_BINARY="${WEB_BINARY:-$REPO/build/cmd/web/web}"
readonly PG_BIN=/usr/lib/postgresql/15/bin
readonly SUBNET=198.18.0
readonly SERVER_TIMEOUT_MS=1000
readonly -A ADDRESS=([db1]=$SUBNET.11 [db2]=$SUBNET.12 [web1]=$SUBNET.21 [web2]=$SUBNET.22
  [lb]=$SUBNET.30 [client]=$SUBNET.40)
readonly HOSTS=(db1 db2 web1 web2 lb client)
# Pass phrases with spaces, as deployed ones have; never on a command line.
readonly APP_PASSWORD="scale out reader pass phrase"
readonly REPLICATION_PASSWORD="scale out replication phrase"

log() { echo "[$(date +%T)] $*"; }
die() {
  echo "scale-out: $*" >&2
  exit 1
}
ns() { echo "$NAME-$1"; }
on() {  # on HOST COMMAND...: run in that host's network namespace
  local host="$1"
  shift
  ip netns exec "$(ns "$host")" "$@"
}
as_postgres() { runuser -u postgres -- "$@"; }


# Starts a long-running process on HOST, remembering its PID for `down`.
spawn() {  # spawn HOST NAME COMMAND...
  local host="$1" name="$2"
  shift 2
  # A simple command, so that the PID is the server's own once ip and
  # setpriv have exec'd it.
  ip netns exec "$(ns "$host")" "$@" >>"$STATE/logs/$name.log" 2>&1 </dev/null &
  echo $! >"$STATE/pids/$name"
}
stop_spawned() {  # stop_spawned NAME: SIGTERM, then SIGKILL after 5 s
  local file="$STATE/pids/$1" pid
  [[ -f "$file" ]] || return 0
  pid="$(cat "$file")"
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$file"
}
wait_for() {  # wait_for HOST ADDRESS PORT SECONDS
  local deadline=$((SECONDS + $4))
  until on "$1" bash -c "exec 3<>/dev/tcp/$2/$3" 2>/dev/null; do
    ((SECONDS < deadline)) || die "nothing listens on $2:$3 on $1 after $4 s (logs in $STATE/logs)"
    sleep 0.1
  done
}

# ---- hosts and the LAN ----

make_network() {
  local sw host
  sw="$(ns switch)"
  ip netns add "$sw"
  ip -n "$sw" link add lan type bridge
  ip -n "$sw" link set lan up
  for host in "${HOSTS[@]}"; do
    ip netns add "$(ns "$host")"
    ip -n "$sw" link add "$host" type veth peer name eth0 netns "$(ns "$host")"
    ip -n "$sw" link set "$host" master lan up
    on "$host" ip link set lo up
    on "$host" ip addr add "${ADDRESS[$host]}/24" dev eth0
    on "$host" ip link set eth0 up
  done
}

# ---- the databases ----

pg_conf() {  # pg_conf DATADIR ADDRESS SOCKETDIR
  cat >>"$1/postgresql.conf" <<EOF

# scale-out.sh
listen_addresses = '$2'
port = 5432
unix_socket_directories = '$3'
max_connections = 200
wal_level = replica
max_wal_senders = 4
hot_standby = on
fsync = off
full_page_writes = off
log_min_messages = warning
EOF
}

start_primary() {
  local data="$STATE/db1"
  install -d -o postgres -m 700 "$data" "$STATE/run/db1"
  as_postgres "$PG_BIN/initdb" -D "$data" -U postgres -E UTF8 --locale=C.UTF-8 \
    --auth-local=trust --auth-host=scram-sha-256 >"$STATE/logs/initdb.log"
  pg_conf "$data" "${ADDRESS[db1]}" "$STATE/run/db1"
  cat >"$data/pg_hba.conf" <<EOF
local all all trust
host replication replicator ${ADDRESS[db2]}/32 scram-sha-256
host tablotekaweb tabloteka $SUBNET.0/24 scram-sha-256
EOF
  on db1 runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$data" -l "$STATE/logs/db1.log" -w start >/dev/null
  primary_sql postgres <<'EOF'
\getenv pw REPLICATION_PASSWORD
CREATE ROLE replicator REPLICATION LOGIN PASSWORD :'pw';
CREATE ROLE collector LOGIN;
CREATE DATABASE tablotekaweb OWNER collector;
EOF
  # The collector's table, as the program that fills it keeps it, with the
  # demo articles; then the site's read-only role.
  primary_sql tablotekaweb -c "SET ROLE collector" -f - <"$REPO/db/schema.sql"
  primary_sql tablotekaweb -c "SET ROLE collector" -f - <"$REPO/scripts/demo-data.sql" >/dev/null
  primary_sql tablotekaweb -f - <"$REPO/deploy/postgresql/tabloteka-web.sql" >/dev/null
}

primary_sql() {  # primary_sql DATABASE [PSQL-ARGS...]
  local db="$1"
  shift
  on db1 env REPLICATION_PASSWORD="$REPLICATION_PASSWORD" TABLOTEKA_DB_PASSWORD="$APP_PASSWORD" \
    runuser -u postgres -- "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$STATE/run/db1" -U postgres -d "$db" "$@"
}
replica_sql() {
  on db2 runuser -u postgres -- "$PG_BIN/psql" -X -q -At -v ON_ERROR_STOP=1 -h "$STATE/run/db2" -U postgres \
    -d tablotekaweb "$@"
}

start_replica() {
  local data="$STATE/db2"
  install -d -o postgres -m 700 "$data" "$STATE/run/db2"
  # A base backup streamed from the primary; -R makes it a standby that
  # follows the primary's WAL and answers read-only queries (hot standby).
  on db2 env PGPASSWORD="$REPLICATION_PASSWORD" runuser -u postgres -- "$PG_BIN/pg_basebackup" \
    -h "${ADDRESS[db1]}" -U replicator -D "$data" -X stream -R --checkpoint=fast
  sed -i "s#^listen_addresses = .*#listen_addresses = '${ADDRESS[db2]}'#; s#^unix_socket_directories = .*#unix_socket_directories = '$STATE/run/db2'#" \
    "$data/postgresql.conf"
  on db2 runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$data" -l "$STATE/logs/db2.log" -w start >/dev/null
  [[ "$(replica_sql -c 'SELECT pg_is_in_recovery()')" == t ]] || die "db2 is not a standby"
}

# ---- the web hosts ----

# libpq's password file for the site: the unit hands it over the same way.
pgpass_line() {
  local pw="${APP_PASSWORD//\\/\\\\}"
  printf 'localhost:5432:tablotekaweb:tabloteka:%s\n' "${pw//:/\\:}"
}

pgbouncer_conf() {  # pgbouncer_conf HOST MODE
  local dir="$STATE/$1"
  cat >"$dir/pgbouncer.ini" <<EOF
[databases]
; The site's fixed localhost:5432 leads here, and from here to the replica.
; PgBouncer passes no "options" startup parameter, so the date style the
; site asks for with it is set on the server connections instead.
tablotekaweb = host=${ADDRESS[db2]} port=5432 dbname=tablotekaweb datestyle=ISO

[pgbouncer]
listen_addr = 127.0.0.1,::1
listen_port = 5432
unix_socket_dir =
auth_type = scram-sha-256
auth_file = $dir/userlist.txt
pool_mode = $2
; The site keeps up to 2 connections per core (4 to 64) open; PgBouncer
; holds as many towards the replica, plus room for a restart overlap.
default_pool_size = 80
max_client_conn = 400
ignore_startup_parameters = options
server_connect_timeout = 2
server_login_retry = 1
pidfile = $dir/pgbouncer.pid
EOF
}

start_pgbouncer() {  # start_pgbouncer HOST
  rm -f "$STATE/$1/pgbouncer.pid"
  spawn "$1" "pgbouncer-$1" setpriv --reuid=postgres --regid=postgres --init-groups -- \
    pgbouncer "$STATE/$1/pgbouncer.ini"
  wait_for "$1" 127.0.0.1 5432 10
}

start_web_host() {  # start_web_host HOST
  local host="$1" dir="$STATE/$1"
  install -d -o postgres -m 755 "$dir"
  # PgBouncer's own user list: what the site logs in with, and what it
  # uses towards the replica.
  printf '"tabloteka" "%s"\n' "${APP_PASSWORD//\"/\"\"}" >"$dir/userlist.txt"
  chown postgres: "$dir/userlist.txt"
  chmod 600 "$dir/userlist.txt"
  pgbouncer_conf "$host" session
  start_pgbouncer "$host"

  mkdir -p "$dir/site/web/tpl" "$dir/site/web/data" "$dir/errors" "$dir/nginx/tmp"
  cp "$REPO"/web/tpl/*.html "$dir/site/web/tpl/"
  cp "$REPO"/deploy/nginx/errors/*.html "$dir/errors/"
  (umask 077 && pgpass_line >"$dir/pgpass")
  chown nobody: "$dir/pgpass"
  start_site "$host"

  # nginx with the site file as shipped; only the error pages' folder moves.
  sed "s#alias /usr/share/tabloteka-web/errors/;#alias $dir/errors/;#" \
    "$REPO/deploy/nginx/tabloteka-web.conf" >"$dir/nginx/site.conf"
  cat >"$dir/nginx/nginx.conf" <<EOF
daemon off;
user nobody nogroup;
worker_processes 2;
pid $dir/nginx/nginx.pid;
error_log $STATE/logs/nginx-$host.log warn;
events { worker_connections 4096; }
http {
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    access_log off;
    client_body_temp_path $dir/nginx/tmp/body;
    proxy_temp_path $dir/nginx/tmp/proxy;
    fastcgi_temp_path $dir/nginx/tmp/fastcgi;
    uwsgi_temp_path $dir/nginx/tmp/uwsgi;
    scgi_temp_path $dir/nginx/tmp/scgi;
    include $dir/nginx/site.conf;
}
EOF
  spawn "$host" "nginx-$host" /usr/sbin/nginx -c "$dir/nginx/nginx.conf" -p "$dir/nginx"
  wait_for "$host" "${ADDRESS[$host]}" 80 10
}

start_site() {  # start_site HOST
  local dir="$STATE/$1"
  spawn "$1" "site-$1" bash -c "cd '$dir/site' && exec env -u TABLOTEKA_DB_PASSWORD PGPASSFILE='$dir/pgpass' \
    setpriv --reuid=nobody --regid=nogroup --init-groups -- '$STATE/bin/web'"
  wait_for "$1" 127.0.0.1 8080 10
}

# ---- the load balancer ----

start_lb() {
  local dir="$STATE/lb"
  mkdir -p "$dir"
  cat >"$dir/haproxy.cfg" <<EOF
global
    user haproxy
    group haproxy
    log stdout format short local0 info

defaults
    mode http
    log global
    option httplog
    # Hosts on one LAN connect in well under a millisecond.
    timeout connect 300ms
    timeout client 30s
    # Pages take milliseconds; a host that stopped answering is given up on
    # after this and the request goes to the other one, within the 2 s a
    # reader (or wrk) waits. A deployment whose largest pages take longer
    # to start than this raises it.
    timeout server ${SERVER_TIMEOUT_MS}ms
    timeout check 500ms
    # The site only reads, so a request that failed on one host is safe to
    # send to the other: refused or lost connections, 5xx answers, and 404,
    # since a host whose database path broke answers 500 for listings but
    # 404 for article pages (the site answers any failed article lookup so).
    # A page that is really missing costs one more try on the other host.
    retries 2
    option redispatch 1
    retry-on conn-failure empty-response response-timeout 404 500 502 503 504

frontend public
    bind ${ADDRESS[lb]}:80
    default_backend web

backend web
    balance roundrobin
    # Liveness of each host's nginx and site without a database query: an
    # address no route matches is answered 404 by the site itself.
    option httpchk
    http-check send meth GET uri /healthz ver HTTP/1.1 hdr Host arhivnik.example
    http-check expect status 404
    # Two failed checks 250 ms apart take a cut host out of rotation.
    default-server check inter 500ms fastinter 250ms downinter 1s fall 2 rise 2
    http-response set-header X-Served-By %s
    server web1 ${ADDRESS[web1]}:80
    server web2 ${ADDRESS[web2]}:80

listen stats
    bind 127.0.0.1:8404
    stats enable
    stats uri /stats
EOF
  haproxy -c -q -f "$dir/haproxy.cfg" || die "haproxy configuration"
  spawn lb haproxy haproxy -db -f "$dir/haproxy.cfg"
  wait_for lb "${ADDRESS[lb]}" 80 10
}

# ---- up, down ----

cmd_up() {
  [[ "$(id -u)" -eq 0 ]] || die "needs root"
  [[ -x "$WEB_BINARY" ]] || die "no site binary at $WEB_BINARY (build first, or set WEB_BINARY)"
  for tool in pgbouncer nginx haproxy wrk curl ip "$PG_BIN/initdb"; do
    command -v "$tool" >/dev/null || die "missing $tool (bash scripts/install-deps.sh)"
  done
  ip netns list | grep -q "^$(ns switch)\b" && die "already up (scale-out.sh down first)"
  rm -rf "$STATE"
  mkdir -p "$STATE/logs" "$STATE/pids" "$STATE/bin"
  chmod 755 "$STATE"
  chmod 1777 "$STATE/logs"  # the servers write their logs as their own users
  # Where the site's unprivileged user can run it from, wherever the build is.
  install -m 755 "$WEB_BINARY" "$STATE/bin/web"
  log "hosts ${HOSTS[*]} on $SUBNET.0/24"
  make_network
  log "db1: primary with the demo articles"
  start_primary
  log "db2: streaming replica (pg_basebackup, hot standby)"
  start_replica
  for host in web1 web2; do
    log "$host: PgBouncer -> db2, site on 127.0.0.1:8080, nginx on ${ADDRESS[$host]}:80"
    start_web_host "$host"
  done
  log "lb: HAProxy on ${ADDRESS[lb]}:80"
  start_lb
  local status
  status="$(on client curl -s -o /dev/null -w '%{http_code}' "http://${ADDRESS[lb]}/")"
  [[ "$status" == 200 ]] || die "the front page through the load balancer answered $status"
  log "up: http://${ADDRESS[lb]}/ from the client host (ip netns exec $(ns client) curl ...)"
}

cmd_down() {
  local name host
  if [[ -d "$STATE/pids" ]]; then
    for name in haproxy nginx-web1 nginx-web2 site-web1 site-web2 pgbouncer-web1 pgbouncer-web2; do
      stop_spawned "$name"
    done
  fi
  for host in db2 db1; do
    if [[ -f "$STATE/$host/postmaster.pid" ]]; then
      as_postgres "$PG_BIN/pg_ctl" -D "$STATE/$host" -m immediate -w stop >/dev/null 2>&1 || true
    fi
  done
  for host in "${HOSTS[@]}" switch; do
    ip netns del "$(ns "$host")" 2>/dev/null || true
  done
  [[ -n "${SCALE_OUT_KEEP:-}" ]] || rm -rf "$STATE"
}

# ---- demo ----

# One reader polling the front page ten times a second: time, status,
# which host served it (HAProxy's X-Served-By), seconds taken.
start_probe() {
  spawn client probe bash -c "while :; do
      curl -s -o /dev/null -D - --max-time 10 -w 'STATUS %{http_code} %{time_total}\n' 'http://${ADDRESS[lb]}/' |
        awk -v t=\"\$(date +%s.%N)\" 'tolower(\$1) == \"x-served-by:\" { host = \$2; sub(/\r/, \"\", host) }
          \$1 == \"STATUS\" { printf \"%.3f %s %s %s\n\", t, \$2, host == \"\" ? \"-\" : host, \$3 }'
      sleep 0.1
    done"
}

# The load balancer's view of both hosts, logged whenever it changes.
start_watch() {
  spawn lb watch bash -c "last=''; while :; do
      now=\$(curl -s 'http://127.0.0.1:8404/stats;csv' | awk -F, '\$1 == \"web\" && \$2 ~ /^web/ { printf \"%s=%s \", \$2, \$18 }')
      if [[ \"\$now\" != \"\$last\" ]]; then echo \"\$(date +%s.%N) \$now\"; last=\$now; fi
      sleep 0.1
    done"
}
# Seconds from FROM until the load balancer first showed HOST as STATE.
state_after() {  # state_after FROM HOST STATE
  awk -v a="$1" -v want="$2=$3" '$1 >= a { for (i = 2; i <= NF; i++) if ($i == want) { printf "%.1f s", $1 - a; found = 1; exit } }
    END { if (!found) print "never" }' "$STATE/logs/watch.log"
}

event() {  # event TEXT: the time of an event in the demo
  printf '%s %s\n' "$(date +%s.%N)" "$*" >>"$STATE/events"
  log "$*"
}

# What the probe saw between two times: requests, failures, slowest.
window() {  # window FROM TO
  awk -v a="$1" -v b="$2" '$1 >= a && $1 < b { n++; if ($2 != 200) bad++; if ($4 > max) max = $4 }
    END { printf "%d requests, %d not 200, slowest %.2f s", n, bad, max }' "$STATE/logs/probe.log"
}
# Seconds from FROM until the probe first saw HOST serve again.
back_after() {  # back_after FROM HOST
  awk -v a="$1" -v h="$2" '$1 >= a && $2 == 200 && $3 == h { printf "%.1f s", $1 - a; found = 1; exit }
    END { if (!found) print "not within the run" }' "$STATE/logs/probe.log"
}
event_time() { awk -v e="$1" 'index($0, e) { print $1; exit }' "$STATE/events"; }

haproxy_state() {  # the health-check state of both web hosts
  on lb curl -s 'http://127.0.0.1:8404/stats;csv' | awk -F, '$1 == "web" && $2 ~ /^web/ { printf "%s %s  ", $2, $18 }'
}

# The same load straight at one host's nginx with its PgBouncer in MODE:
# the share of failed pages, and the site's own error text for one of them.
pool_mode_check() {  # pool_mode_check MODE
  pgbouncer_conf web1 "$1"
  stop_spawned pgbouncer-web1
  start_pgbouncer web1
  stop_spawned site-web1  # fresh connections, so every one goes through the new mode
  start_site web1
  on client wrk -t 2 -c 16 -d 4s -s "$STATE/paths.lua" "http://${ADDRESS[web1]}" >"$STATE/logs/wrk-$1.log" 2>&1 &
  local wrk_pid=$! text=""
  for _ in $(seq 100); do
    text="$(on web1 curl -s "http://127.0.0.1:8080/dan/$(date -d '-3 day' +%F)" | grep -m1 -o '^pq: .*' || true)"
    [[ -n "$text" ]] && break
    sleep 0.03
  done
  wait "$wrk_pid" || true
  local total bad
  total="$(awk '/requests in/ { print $1 }' "$STATE/logs/wrk-$1.log")"
  bad="$(awk '/Non-2xx/ { print $NF }' "$STATE/logs/wrk-$1.log")"
  echo "pool_mode = $1: ${bad:-0} of $total pages failed${text:+; the site said: $text}"
}

cmd_demo() {
  trap cmd_down EXIT
  cmd_up
  local today day article
  today="$(date +%F)"
  day="$(date -d '-2 day' +%F)"
  article="$(replica_sql -c "SELECT '/' || id || '/' || slug FROM articles ORDER BY id DESC LIMIT 1 OFFSET 5")"
  # wrk's readers: the front page, two day pages and an article page in turn.
  cat >"$STATE/paths.lua" <<EOF
local paths = { "/", "/dan/$day", "/dan/$(date -d '-5 day' +%F)", "$article" }
local i = 0
request = function()
  i = i + 1
  return wrk.format("GET", paths[i % #paths + 1])
end
EOF
  echo
  log "replication: an article written to the primary, seen on the public page"
  local start_ns seen=""
  start_ns="$(date +%s%N)"
  primary_sql tablotekaweb -c "SET ROLE collector" -c "INSERT INTO articles VALUES (9000001,
    'Vijest upisana na primarni server', 'Tekst nove vijesti, dovoljno dug za listu.', 'nova-vijest',
    'https://example.com/nova', 1, now()::timestamp)"
  for _ in $(seq 200); do
    if on client curl -s "http://${ADDRESS[lb]}/" | grep -q 'Vijest upisana na primarni server'; then
      seen="$((($(date +%s%N) - start_ns) / 1000000)) ms"
      break
    fi
    sleep 0.02
  done
  echo "new article on the front page through lb, web and replica after ${seen:-more than 4 s}"
  echo "replica lag now: $(replica_sql -c "SELECT coalesce(round(extract(epoch FROM now() - pg_last_xact_replay_timestamp()) * 1000), 0) || ' ms'")"

  echo
  log "load: wrk, 2 threads, 32 connections, 60 s, through lb; one reader probing / ten times a second"
  start_probe
  start_watch
  on client wrk -t 2 -c 32 -d 60s --latency -s "$STATE/paths.lua" "http://${ADDRESS[lb]}" >"$STATE/logs/wrk.log" 2>&1 &
  local wrk_pid=$!
  sleep 8
  event "web1 fails: its network link goes down"
  on web1 ip link set eth0 down
  sleep 2.5
  log "health checks: $(haproxy_state)"
  sleep 9.5
  event "web1 back: link up"
  on web1 ip link set eth0 up
  sleep 10
  event "web2's PgBouncer stops"
  stop_spawned pgbouncer-web2
  sleep 2.5
  log "health checks: $(haproxy_state)"
  sleep 9.5
  event "web2's PgBouncer starts again"
  start_pgbouncer web2
  wait "$wrk_pid" || true
  stop_spawned probe
  stop_spawned watch

  echo
  echo "== what readers saw (the probe, through lb)"
  local t0 t1 t2 t3 end
  t0="$(event_time 'web1 fails')"
  t1="$(event_time 'web1 back')"
  t2="$(event_time 'PgBouncer stops')"
  t3="$(event_time 'PgBouncer starts')"
  end="$(date +%s.%N)"
  echo "before the faults:           $(window 0 "$t0")"
  echo "web1 down (link cut):        $(window "$t0" "$t1")"
  echo "  first 3 s of it:           $(window "$t0" "$(awk -v t="$t0" 'BEGIN { printf "%.3f", t + 3 }')")"
  echo "web1 back:                   $(window "$t1" "$t2"); web1 serving again after $(back_after "$t1" web1)"
  echo "web2 without PgBouncer:      $(window "$t2" "$t3")"
  echo "web2's PgBouncer back:       $(window "$t3" "$end"); web2 serving again after $(back_after "$t3" web2)"
  echo "lb marked web1 DOWN after $(state_after "$t0" web1 DOWN), UP again $(state_after "$t1" web1 UP) after its link came back"
  echo "lb kept web2 $(awk -v a="$t2" -v b="$t3" '$1 >= a && $1 < b && /web2=DOWN/ { d = 1 } END { print d ? "partly DOWN" : "UP" }' "$STATE/logs/watch.log") while its PgBouncer was stopped (the health check does not touch the database)"
  echo "requests that waited out the $SERVER_TIMEOUT_MS ms server time-out on web1, then went to web2: $(awk -v limit="$SERVER_TIMEOUT_MS" '$4 == "web/web2" { split($5, t, "/"); if (t[3] + 0 >= limit || t[5] + 0 >= limit) n++ } END { print n + 0 }' "$STATE/logs/haproxy.log")"
  echo "who served while web1 was down: $(awk -v a="$t0" -v b="$t1" '$1 >= a && $1 < b { c[$3]++ }
    END { for (h in c) printf "%s %d  ", h, c[h] }' "$STATE/logs/probe.log")"
  echo "who served while web2 had no PgBouncer: $(awk -v a="$t2" -v b="$t3" '$1 >= a && $1 < b { c[$3]++ }
    END { for (h in c) printf "%s %d  ", h, c[h] }' "$STATE/logs/probe.log")"
  # httplog's "actconn/feconn/beconn/srv_conn/retries" field: retries > 0,
  # a leading + when the retry went to the other host.
  echo "requests lb retried: $(awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+\/[0-9]+\/[0-9]+\/[0-9]+\/\+?[0-9]+$/ && $(i + 1) ~ /^[0-9]+\/[0-9]+$/) {
      split($i, f, "/"); if (f[5] + 0 > 0 || f[5] ~ /^\+/) n++ } } END { print n + 0 }' "$STATE/logs/haproxy.log")"
  echo
  echo "== the load (wrk, through lb, all 60 s)"
  grep -E 'requests in|Requests/sec|Non-2xx|Socket errors|Latency  |  50%|  99%' "$STATE/logs/wrk.log" | sed 's/^ */  /'

  echo
  echo "== PgBouncer pool mode and the site's named prepared statements (web1 alone)"
  pool_mode_check transaction
  pool_mode_check session
  pgbouncer_conf web1 session
  echo
  log "demo done"
}

case "${1:-}" in
  up) cmd_up ;;
  down) cmd_down ;;
  demo) cmd_demo ;;
  *)
    sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
