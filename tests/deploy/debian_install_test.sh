#!/usr/bin/env bash
# The package on a fresh Debian 12: a minimal bookworm system (debootstrap,
# cached between runs) boots under systemd-nspawn with its own systemd as
# PID 1, its own PostgreSQL and no network beyond its loopback. Installing
# the .deb there with dpkg must give a running, sandboxed service on
# 127.0.0.1:8080 that serves the site once the database role and the
# password file are in place, restarts when killed, and goes away on purge.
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

if [[ "$(stat -f -c %T /sys/fs/cgroup)" != cgroup2fs ]]; then
  umount -R /sys/fs/cgroup
  mount -t cgroup2 cgroup2 /sys/fs/cgroup
fi
private_nspawn_state

log "boot the fresh system"
systemd-nspawn --quiet -D "$ROOT_CACHE" --volatile=overlay --register=no --keep-unit --private-network \
  --bind-ro="$deb:/root/tabloteka-web.deb" --bind-ro="$REPO/db/schema.sql:/srv/schema.sql" \
  --bind-ro="$REPO/scripts/demo-data.sql:/srv/demo-data.sql" -b >"$dir/console.log" 2>&1 </dev/null &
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
inside runuser -u postgres -- psql -X -q -v ON_ERROR_STOP=1 -d tablotekaweb \
  -c "SET ROLE collector" -f /srv/schema.sql -f /srv/demo-data.sql >/dev/null
inside env TABLOTEKA_DB_PASSWORD="$APP_PASSWORD" runuser -u postgres -- psql -X -q -d tablotekaweb \
  -f /usr/share/tabloteka-web/postgresql/tabloteka-web.sql >/dev/null
pgpass_line | inside tee /etc/tabloteka-web/pgpass >/dev/null
inside systemctl restart tabloteka-web
check "front page served" grep -q 'Današnje vijesti' <(on_loopback curl -s http://127.0.0.1:8080/)
check "front page 200" [ "$(on_loopback curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:8080/)" = 200 ]
check "password not in the environment" bash -c "! nsenter -t '$leader' -a -r -w -- \
  cat /proc/\$(nsenter -t '$leader' -a -r -w -- systemctl show -P MainPID tabloteka-web)/environ | grep -qa 'deploy test pass'"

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
inside systemctl stop tabloteka-web
check "stopped by systemctl stop" bash -c "! nsenter -t '$leader' -a -r -w -- systemctl is-active --quiet tabloteka-web"

log "purge"
inside dpkg --purge tabloteka-web >"$dir/purge.log" 2>&1 || { cat "$dir/purge.log"; fail "dpkg --purge"; }
check "unit gone" bash -c "! nsenter -t '$leader' -a -r -w -- systemctl cat tabloteka-web >/dev/null 2>&1"
check "password file gone" bash -c "! nsenter -t '$leader' -a -r -w -- test -e /etc/tabloteka-web/pgpass"

inside systemctl poweroff >/dev/null 2>&1 || true
timeout 30 tail --pid="$nspawn" -f /dev/null || true
finish
