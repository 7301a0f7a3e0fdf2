#!/usr/bin/env bash
# The package on a fresh Debian 12: a minimal bookworm system (debootstrap,
# cached between runs) boots under systemd-nspawn with its own systemd as
# PID 1, its own PostgreSQL and no network beyond its loopback. Installing
# the .deb there with dpkg must give a running, sandboxed service on
# 127.0.0.1:8080 that serves the site once the database role and the
# password file are in place, shows a broken template override in its
# journal, drops no request through nginx while it restarts, is upgraded or
# is killed, and goes away on purge, nginx's link to its site file with it.
#   debian_install_test.sh BUILD_DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
readonly BUILD="$(realpath "$1")"

# The cached root: only what a fresh Debian 12 server has, plus the
# package's dependencies and PostgreSQL, since the container has no network
# to fetch them. Made once (it needs Debian's archive), reused afterwards.
readonly ROOT_CACHE="${DEBIAN_TEST_ROOT:-/var/cache/tabloteka-web-tests/bookworm}"
readonly ROOT_PACKAGES=systemd,systemd-sysv,dbus,adduser,libpq5,libsystemd0,libstdc++6,libjemalloc2,postgresql-15
readonly MIRROR="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"

prepare_root() {
  mkdir -p "$(dirname "$ROOT_CACHE")"
  exec 9>"$ROOT_CACHE.lock"
  flock 9
  if [[ "$(cat "$ROOT_CACHE/.tabloteka-root" 2>/dev/null)" == "$ROOT_PACKAGES" ]]; then
    return
  fi
  log "debootstrap bookworm into $ROOT_CACHE (once)"
  rm -rf "$ROOT_CACHE"
  debootstrap --variant=minbase --include="$ROOT_PACKAGES" bookworm "$ROOT_CACHE" "$MIRROR" \
    >"$ROOT_CACHE.log" 2>&1 || { tail -20 "$ROOT_CACHE.log"; die "debootstrap failed"; }
  echo "$ROOT_PACKAGES" >"$ROOT_CACHE/.tabloteka-root"
}

if [[ "${DEPLOY_TEST_NETNS:-}" != 1 ]]; then
  [[ "$(id -u)" -eq 0 ]] || die "needs root"
  prepare_root
  # A private mount namespace too: the container wants a cgroup2 hierarchy
  # at /sys/fs/cgroup, which this host may only have in hybrid form.
  exec env DEPLOY_TEST_NETNS=1 unshare -m -n -- bash -c \
    'ip link set lo up && mount --make-rprivate / && exec "$@"' bash "$0" "$@"
fi

scratch_dir dir
(cd "$BUILD" && cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$dir/package" >"$dir/cpack.log") ||
  { cat "$dir/cpack.log"; die "cpack failed"; }
deb="$(ls "$dir"/package/tabloteka-web_*_amd64.deb)"
# The same build under a later version, to upgrade to.
next_version="$(dpkg-deb -f "$deb" Version)+upgrade"
(cd "$BUILD" && cpack -G DEB --config "$BUILD/CPackConfig.cmake" -D CPACK_PACKAGE_VERSION="$next_version" \
  -B "$dir/next" >"$dir/cpack-next.log") || { cat "$dir/cpack-next.log"; die "cpack of the next version failed"; }
next_deb="$(ls "$dir"/next/tabloteka-web_*_amd64.deb)"
check "the version is in the file name" grep -qF "_${next_version}_amd64.deb" <<<"$next_deb"

if [[ "$(stat -f -c %T /sys/fs/cgroup)" != cgroup2fs ]]; then
  umount -R /sys/fs/cgroup
  mount -t cgroup2 cgroup2 /sys/fs/cgroup
fi
private_nspawn_state

log "boot the fresh system"
systemd-nspawn --quiet -D "$ROOT_CACHE" --volatile=overlay --register=no --keep-unit --private-network \
  --bind-ro="$deb:/root/tabloteka-web.deb" --bind-ro="$next_deb:/root/tabloteka-web-next.deb" \
  -b >"$dir/console.log" 2>&1 </dev/null &
nspawn=$!
PIDS_TO_STOP+=("$nspawn")
leader=""
for _ in $(seq 100); do
  leader="$(pgrep -P "$nspawn" -x systemd || true)"
  [[ -n "$leader" ]] && break
  sleep 0.1
done
[[ -n "$leader" ]] || { cat "$dir/console.log"; die "the container did not start systemd"; }
# -r -w: the container's own root and folder, also when this runs in a chroot,
# where the root of the container's mount namespace is another.
inside() { nsenter -t "$leader" -a -r -w -- "$@"; }
on_loopback() { nsenter -t "$leader" -n -- "$@"; }  # the host's tools, the container's network
# Until its manager answers on the bus, systemctl inside cannot even ask.
state=""
for _ in $(seq 300); do
  state="$(timeout 90 nsenter -t "$leader" -a -r -w -- systemctl is-system-running --wait 2>/dev/null || true)"
  [[ -n "$state" ]] && break
  sleep 0.2
done
echo "container system state: $state"
[[ "$state" == running || "$state" == degraded ]] || die "the container did not boot"
check "PostgreSQL runs in the container" inside systemctl is-active --quiet postgresql@15-main

log "dpkg -i"
inside dpkg -i /root/tabloteka-web.deb >"$dir/dpkg.log" 2>&1 || { cat "$dir/dpkg.log"; die "dpkg -i failed"; }
check "service active after install" inside systemctl is-active --quiet tabloteka-web
check "socket unit active after install" inside systemctl is-active --quiet tabloteka-web.socket
check "service enabled" inside systemctl is-enabled --quiet tabloteka-web
check "systemd-analyze verify" inside systemd-analyze verify tabloteka-web.service
echo "systemd-analyze security: $(inside systemd-analyze security tabloteka-web.service 2>&1 | grep -o 'Overall exposure.*')"
check "404 path answers without a database" \
  [ "$(on_loopback curl -s http://127.0.0.1:8080/healthz)" = "404 page not found" ]
check "no password yet: pages say so" grep -q 'no password supplied' <(on_loopback curl -s http://127.0.0.1:8080/)

pid="$(inside systemctl show -P MainPID tabloteka-web)"
status="$(inside cat "/proc/$pid/status")"
check "runs as tabloteka-web" [ "$(inside stat -c %U "/proc/$pid")" = tabloteka-web ]
check "no new privileges" grep -qP '^NoNewPrivs:\t1' <<<"$status"
check "system-call filter" grep -qP '^Seccomp:\t2' <<<"$status"
check "no capabilities" grep -qP '^CapEff:\t0+$' <<<"$status"
check "password file is root's alone" [ "$(inside stat -c '%U %a' /etc/tabloteka-web/pgpass)" = "root 600" ]
# The file system as the service sees it.
service_view() { inside nsenter -t "$pid" -m -r -w -- "$@"; }
check "system read-only to the service" grep -qw ro <(service_view findmnt -n -o OPTIONS /)
check "home directories hidden from it" [ "$(service_view stat -c %a /root)" = 0 ]
inside touch /tmp/outside-marker
check "a /tmp of its own" bash -c "! nsenter -t '$leader' -a -r -w -- nsenter -t '$pid' -m -r -w -- test -e /tmp/outside-marker"
check "template lines in the journal" grep -q 'Template found:  web/tpl/home.html' \
  <(inside journalctl -u tabloteka-web --no-pager -o cat)

log "database role, password file, restart"
inside runuser -u postgres -- psql -X -q -v ON_ERROR_STOP=1 -c "CREATE ROLE collector LOGIN" \
  -c "CREATE DATABASE tablotekaweb OWNER collector" >/dev/null
# As the steps of docs/operations.md have it: the table and the demo articles the package ships.
inside runuser -u postgres -- psql -X -q -v ON_ERROR_STOP=1 -d tablotekaweb -c "SET ROLE collector" \
  -f /usr/share/tabloteka-web/postgresql/schema.sql -f /usr/share/tabloteka-web/postgresql/demo-data.sql >/dev/null
inside env TABLOTEKA_DB_PASSWORD="$APP_PASSWORD" runuser -u postgres -- psql -X -q -d tablotekaweb \
  -f /usr/share/tabloteka-web/postgresql/tabloteka-web.sql >/dev/null
# The package's script writes the file (and restarts the service); the
# password has ':' and '\', which the file format wants escaped.
[[ "$APP_PASSWORD" == *:* && "$APP_PASSWORD" == *\\* ]] || die "the test password lacks ':' or '\'"
printf '%s\n' "$APP_PASSWORD" | inside tabloteka-web-password 2>"$dir/password.err" ||
  { cat "$dir/password.err"; fail "tabloteka-web-password"; }
check "password file line escaped" [ "$(inside cat /etc/tabloteka-web/pgpass)" = "$(pgpass_line)" ]
check "password file still root's alone" [ "$(inside stat -c '%U %a' /etc/tabloteka-web/pgpass)" = "root 600" ]
check "front page served" grep -q 'Današnje vijesti' <(on_loopback curl -s http://127.0.0.1:8080/)
check "front page 200" [ "$(on_loopback curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:8080/)" = 200 ]
check "password not in the environment" bash -c "! nsenter -t '$leader' -a -r -w -- \
  cat /proc/\$(nsenter -t '$leader' -a -r -w -- systemctl show -P MainPID tabloteka-web)/environ | grep -qa 'deploy test pass'"

log "a broken template override"
# The {{end}} on line 6 closes the {{with}} of line 3, so the define of
# line 1 stays open: the set fails to parse and every page answers 500.
printf '%s\n' '{{define "articleHTML"}}' '<main>' '{{with .article}}' '<h1>{{.Title}}</h1>' '</main>' '{{end}}' |
  inside tee /etc/tabloteka-web/templates/article.html >/dev/null
inside systemctl restart tabloteka-web
check "broken override: the service still runs" inside systemctl is-active --quiet tabloteka-web
check "broken override: pages answer 500" \
  [ "$(on_loopback curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:8080/)" = 500 ]
pid="$(inside systemctl show -P MainPID tabloteka-web)"
fault='web/data/article.html:3: template: article.html:3: unexpected EOF'
journal_has() {  # journal_has TEXT [JOURNALCTL-ARGS...]: within a few seconds
  local text="$1"
  shift
  for _ in $(seq 50); do
    inside journalctl -u tabloteka-web --no-pager -o cat "$@" | grep -qF "$text" && return 0
    sleep 0.1
  done
  return 1
}
check "broken override: the site names the file and line" journal_has "$fault" "_PID=$pid"
check "broken override: the check before start reports it" journal_has 'The site starts all the same'
check "broken override: systemctl status shows it" grep -qF "$fault" \
  <(inside systemctl status tabloteka-web --no-pager -n 30 2>&1)
inside rm /etc/tabloteka-web/templates/article.html
inside systemctl restart tabloteka-web
check "override removed: front page 200" \
  [ "$(on_loopback curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:8080/)" = 200 ]

log "64 readers through nginx while the site restarts, is upgraded, is killed"
start_nginx "$dir" nsenter -t "$leader" -n --
# 64 readers for 8 s; COMMAND runs 3 s in. Sets LOAD_FAILED (answers other
# than 2xx/3xx: nginx's 502 for a refused or cut connection) and
# LOAD_ERRORS (wrk's socket errors: connect, read, write, timeout).
under_load() {  # under_load NAME COMMAND...
  local name="$1" log="$dir/wrk-$1.log"
  shift
  on_loopback wrk -t 4 -c 64 -d 8s --timeout 20s --latency -H 'Host: arhivnik.example' \
    http://127.0.0.1/ >"$log" 2>&1 &
  local load=$!
  sleep 3
  "$@" >"$dir/action-$name.log" 2>&1 || { cat "$dir/action-$name.log"; fail "$name: $*"; }
  wait "$load" || true
  local requests
  requests="$(awk '/requests in/ { print $1 }' "$log")"
  LOAD_FAILED="$(awk '/Non-2xx/ { print $NF }' "$log")"
  LOAD_FAILED="${LOAD_FAILED:-0}"
  LOAD_ERRORS="$(sed -n 's/^ *Socket errors: //p' "$log")"
  LOAD_ERRORS="${LOAD_ERRORS:-none}"
  echo "$name: ${requests:-no} requests, $LOAD_FAILED failed, socket errors: $LOAD_ERRORS;" \
    "latency $(awk '/^    Latency/ { print "mean " $2 ", max " $4 }' "$log"), 99% $(awk '/^ +99%/ { print $2 }' "$log")"
  [[ -n "$requests" ]] || { cat "$log"; fail "$name: wrk gave no figures"; }
}
no_failure() { [ "$LOAD_FAILED" = 0 ] && [ "$LOAD_ERRORS" = none ]; }
# After a kill -9 only the requests the killed process was answering are cut
# (nginx's 502 for those); a refused connection would show in nginx's error
# log, written since byte $1 of it.
none_refused() {
  ! grep -qE 'connect [1-9]' <<<"$LOAD_ERRORS" &&
    ! tail -c +"$(($1 + 1))" "$dir/nginx/error.log" | grep -q 'Connection refused'
}
under_load restart inside systemctl restart tabloteka-web
check "restart: no failed request" no_failure
under_load upgrade inside dpkg -i /root/tabloteka-web-next.deb
check "upgrade: no failed request" no_failure
check "upgraded to $next_version" [ "$(inside dpkg-query -W -f '${Version}' tabloteka-web)" = "$next_version" ]
check "upgrade kept the password file" [ "$(inside cat /etc/tabloteka-web/pgpass)" = "$(pgpass_line)" ]
error_log_before_kill="$(stat -c %s "$dir/nginx/error.log")"
under_load kill-9 inside systemctl kill -s SIGKILL tabloteka-web
# Readers wait for the restarted process instead of being refused.
check "kill -9: no refused connection ($LOAD_FAILED cut in flight)" none_refused "$error_log_before_kill"
kill "$NGINX_PID" 2>/dev/null || true
wait "$NGINX_PID" 2>/dev/null || true

log "requests waiting in the backlog when the stop comes"
# 8 requests for the largest day page at once; the stop 200 ms later.
day="$(inside runuser -u postgres -- psql -X -At -d tablotekaweb -c "SELECT created_at::date FROM articles
  WHERE length(content) > 10 GROUP BY 1 ORDER BY count(*) DESC LIMIT 1")"
readers=()
for i in $(seq 8); do
  on_loopback curl -s -o /dev/null -m 30 -w '%{http_code}\n' "http://127.0.0.1:8080/dan/$day" >"$dir/backlog-$i" &
  readers+=($!)
done
sleep 0.2
inside systemctl kill -s SIGTERM --kill-whom=main tabloteka-web
wait "${readers[@]}" || true
answered="$(cat "$dir"/backlog-* | grep -c '^200$' || true)"
echo "backlog: $answered of 8 answered"
check "backlog: 8 of 8 answered" [ "$answered" = 8 ]
# Stopped with status 0, the site stays down until the socket has a reader.
check "the socket's next connection starts the site again" \
  [ "$(on_loopback curl -s -o /dev/null -w '%{http_code}' -m 20 http://127.0.0.1:8080/)" = 200 ]

log "restart on failure, stop"
before="$(inside systemctl show -P MainPID tabloteka-web)"
inside systemctl kill -s SIGKILL tabloteka-web
restarted=""
for _ in $(seq 100); do
  now="$(inside systemctl show -P MainPID tabloteka-web)"
  if [[ "$now" != 0 && "$now" != "$before" ]] && inside systemctl is-active --quiet tabloteka-web; then
    restarted=1
    break
  fi
  sleep 0.1
done
check "restarted after SIGKILL" [ -n "$restarted" ]
check "serving again" [ "$(on_loopback curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:8080/)" = 200 ]
inside systemctl stop tabloteka-web.socket tabloteka-web
check "stopped by systemctl stop" bash -c "! nsenter -t '$leader' -a -r -w -- systemctl is-active --quiet tabloteka-web"
check "nothing listens once the socket is stopped" bash -c "! nsenter -t '$leader' -n -- curl -s http://127.0.0.1:8080/"

log "purge"
# The link step 6 of docs/operations.md makes, and another site's, which must stay.
inside mkdir -p /etc/nginx/sites-enabled
inside ln -s ../sites-available/tabloteka-web /etc/nginx/sites-enabled/
inside touch /etc/nginx/sites-available/other
inside ln -s /etc/nginx/sites-available/other /etc/nginx/sites-enabled/other
inside dpkg --purge tabloteka-web >"$dir/purge.log" 2>&1 || { cat "$dir/purge.log"; fail "dpkg --purge"; }
check "unit gone" bash -c "! nsenter -t '$leader' -a -r -w -- systemctl cat tabloteka-web >/dev/null 2>&1"
check "socket unit gone" bash -c "! nsenter -t '$leader' -a -r -w -- systemctl cat tabloteka-web.socket >/dev/null 2>&1"
check "site's sites-enabled link gone" bash -c "! nsenter -t '$leader' -a -r -w -- test -L /etc/nginx/sites-enabled/tabloteka-web"
check "another site's link stays" inside test -L /etc/nginx/sites-enabled/other
check "password file gone" bash -c "! nsenter -t '$leader' -a -r -w -- test -e /etc/tabloteka-web/pgpass"

inside systemctl poweroff >/dev/null 2>&1 || true
timeout 30 tail --pid="$nspawn" -f /dev/null || true
finish
