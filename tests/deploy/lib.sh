# Helpers for the deployment tests, sourced by each test script. Every test
# runs in a network namespace of its own (the scripts re-exec themselves
# under `unshare -n`), so the fixed ports 5432, 8080 and 80 are private.
set -euo pipefail

readonly REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
readonly PG_BIN=/usr/lib/postgresql/15/bin
readonly APP_PASSWORD="deploy test pass: 'quoted' \\ and more"

FAILURES=0
PIDS_TO_STOP=()
CLEANUPS=()

log() { echo "== $*"; }
fail() {
  echo "FAIL: $*" >&2
  FAILURES=$((FAILURES + 1))
}
check() {  # check DESCRIPTION COMMAND...
  local what="$1"
  shift
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}
die() {
  echo "FATAL: $*" >&2
  exit 1
}

# Re-runs the calling script in a private network namespace with loopback up.
in_private_network() {
  if [[ "${DEPLOY_TEST_NETNS:-}" != 1 ]]; then
    [[ "$(id -u)" -eq 0 ]] || die "needs root (network namespaces, the postgres user)"
    exec env DEPLOY_TEST_NETNS=1 unshare -n -- bash -c 'ip link set lo up && exec "$@"' bash "$0" "$@"
  fi
}

cleanup() {
  local i
  for ((i = ${#PIDS_TO_STOP[@]} - 1; i >= 0; i--)); do
    kill "${PIDS_TO_STOP[i]}" 2>/dev/null || true
    wait "${PIDS_TO_STOP[i]}" 2>/dev/null || true
  done
  for ((i = ${#CLEANUPS[@]} - 1; i >= 0; i--)); do
    eval "${CLEANUPS[i]}" || true
  done
}
trap cleanup EXIT

# systemd-nspawn keeps state under /run/systemd/nspawn and leaves folders
# there when /run is not a tmpfs; in the test's own mount namespace a tmpfs
# of its own takes them.
private_nspawn_state() {
  mkdir -p /run/systemd/nspawn
  mount -t tmpfs -o mode=755 tmpfs /run/systemd/nspawn
}

finish() {
  if ((FAILURES > 0)); then
    echo "$FAILURES check(s) failed"
    exit 1
  fi
  echo "all checks passed"
}

# Sets VARIABLE to a new directory removed at exit, which the postgres user
# may enter. Called as a command, not in $(...): a subshell's clean-up list
# would be lost with it.
scratch_dir() {  # scratch_dir VARIABLE
  local made
  made="$(mktemp -d /tmp/tabloteka-deploy-test.XXXXXX)"
  chmod 755 "$made"
  CLEANUPS+=("rm -rf '$made'")
  printf -v "$1" '%s' "$made"
}

wait_for_port() {  # wait_for_port HOST PORT SECONDS
  local deadline=$((SECONDS + $3))
  until (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# A PostgreSQL cluster on localhost:5432 shaped as a deployment has it: the
# collector's role owns the database and the articles table, and the site's
# role tabloteka comes from deploy/postgresql/tabloteka-web.sql.
start_database() {  # start_database DIR
  local dir="$1/pg"
  install -d -o postgres -m 700 "$dir"
  runuser -u postgres -- "$PG_BIN/initdb" -D "$dir" -U postgres -E UTF8 --locale=C.UTF-8 \
    --auth-local=trust --auth-host=scram-sha-256 >"$1/initdb.log" 2>&1 || { cat "$1/initdb.log"; die "initdb"; }
  cat >>"$dir/postgresql.conf" <<CONF
listen_addresses = 'localhost'
port = 5432
unix_socket_directories = '$dir'
fsync = off
synchronous_commit = off
full_page_writes = off
CONF
  runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$dir" -l "$dir/server.log" -w -t 60 start >/dev/null ||
    { cat "$dir/server.log"; die "PostgreSQL did not start"; }
  CLEANUPS+=("runuser -u postgres -- '$PG_BIN/pg_ctl' -D '$dir' -m immediate -w stop >/dev/null 2>&1")
  PGHOST_DIR="$dir"
  superuser_sql postgres <<'SQL'
CREATE ROLE collector LOGIN;
CREATE DATABASE tablotekaweb OWNER collector;
SQL
  runuser -u postgres -- "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir" -U collector -d tablotekaweb \
    <"$REPO/db/schema.sql"
  TABLOTEKA_DB_PASSWORD="$APP_PASSWORD" runuser -u postgres -- "$PG_BIN/psql" -X -q -h "$dir" -U postgres \
    -d tablotekaweb <"$REPO/deploy/postgresql/tabloteka-web.sql" >/dev/null
}

superuser_sql() {  # superuser_sql DATABASE [PSQL-ARGS...]  (SQL on standard input)
  local db="$1"
  shift
  runuser -u postgres -- "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$PGHOST_DIR" -U postgres -d "$db" "$@"
}

collector_sql() {  # [PSQL-ARGS...]  SQL on standard input, as the articles' owner
  runuser -u postgres -- "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$PGHOST_DIR" -U collector -d tablotekaweb "$@"
}

# libpq's password-file line for the site's fixed connection; ':' and '\'
# in the password are escaped as the file format asks.
pgpass_line() {
  local pw="${APP_PASSWORD//\\/\\\\}"
  pw="${pw//:/\\:}"
  printf 'localhost:5432:tablotekaweb:tabloteka:%s\n' "$pw"
}

# The site from the build tree in DIR (which gets web/tpl), reading the
# password from a libpq password file, as the service does.
start_site() {  # start_site BINARY DIR
  local binary="$1" dir="$2"
  mkdir -p "$dir/site/web/tpl" "$dir/site/web/data"
  cp "$REPO"/web/tpl/*.html "$dir/site/web/tpl/"
  (umask 077 && pgpass_line >"$dir/pgpass")
  (cd "$dir/site" && exec env -u TABLOTEKA_DB_PASSWORD PGPASSFILE="$dir/pgpass" "$binary" \
    >"$dir/site.out" 2>"$dir/site.err") &
  SITE_PID=$!
  PIDS_TO_STOP+=("$SITE_PID")
  wait_for_port 127.0.0.1 8080 20 || { cat "$dir/site.err"; die "the site did not listen"; }
}

status_of() {  # status_of URL [CURL-ARGS...]
  local url="$1"
  shift
  curl -s -o /dev/null -w '%{http_code}' "$@" "$url"
}

# nginx with the site file of deploy/nginx on port 80, its error pages taken
# from the repository instead of the package's /usr/share. A command prefix
# after DIR runs it elsewhere (nsenter -t PID -n --: another network).
start_nginx() {  # start_nginx DIR [PREFIX...]
  local dir="$1"
  shift
  local -a run=("$@")
  mkdir -p "$dir/nginx/tmp"
  sed "s#alias /usr/share/tabloteka-web/errors/;#alias $REPO/deploy/nginx/errors/;#" \
    "$REPO/deploy/nginx/tabloteka-web.conf" >"$dir/nginx/site.conf"
  grep -q "alias $REPO/deploy/nginx/errors/;" "$dir/nginx/site.conf" || die "site file: no error page alias"
  cat >"$dir/nginx/nginx.conf" <<CONF
daemon off;
user root root;
worker_processes 2;
pid $dir/nginx/nginx.pid;
error_log $dir/nginx/error.log warn;
events { worker_connections 1024; }
http {
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    access_log $dir/nginx/access.log;
    client_body_temp_path $dir/nginx/tmp/body;
    proxy_temp_path $dir/nginx/tmp/proxy;
    fastcgi_temp_path $dir/nginx/tmp/fastcgi;
    uwsgi_temp_path $dir/nginx/tmp/uwsgi;
    scgi_temp_path $dir/nginx/tmp/scgi;
    include $dir/nginx/site.conf;
}
CONF
  "${run[@]}" /usr/sbin/nginx -t -q -c "$dir/nginx/nginx.conf" -p "$dir/nginx" || die "nginx -t"
  "${run[@]}" /usr/sbin/nginx -c "$dir/nginx/nginx.conf" -p "$dir/nginx" &
  NGINX_PID=$!
  PIDS_TO_STOP+=("$NGINX_PID")
  "${run[@]}" bash -c "$(declare -f wait_for_port); wait_for_port 127.0.0.1 80 20" ||
    { cat "$dir/nginx/error.log"; die "nginx did not listen"; }
}
