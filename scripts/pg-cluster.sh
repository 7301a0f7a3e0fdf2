#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for tests and demos.
#
#   pg-cluster.sh start DIR PORT       create a cluster in DIR, serve it on localhost:PORT
#   pg-cluster.sh stop DIR             stop the cluster in DIR and remove DIR
#   pg-cluster.sh restart DIR          restart it (fast), cutting every connection
#   pg-cluster.sh psql DIR PORT ARGS   run psql as the superuser against it (database
#                                      tablotekaweb); feed files on standard input, since
#                                      under root psql runs as postgres
#
# start creates the role tabloteka (password from TABLOTEKA_DB_PASSWORD), the
# database tablotekaweb owned by it, and applies db/schema.sql as tabloteka over
# TCP, so a finished start also proves that password login works.
set -euo pipefail

readonly SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly SCHEMA="${SCRIPT_DIR}/../db/schema.sql"
readonly APP_ROLE=tabloteka
readonly APP_DB=tablotekaweb
readonly SUPERUSER=postgres
# The server refuses to run as root; root hands the cluster to this user.
readonly SERVER_USER=postgres
readonly TMP_PREFIX=/tmp/pg-cluster.
# A unix socket path holds at most 107 bytes; ".s.PGSQL.65535.lock" follows DIR.
readonly MAX_SOCKET_DIR=80

die() {
  echo "pg-cluster: $*" >&2
  exit 1
}

usage() {
  cat >&2 <<'EOF'
usage: pg-cluster.sh start DIR PORT
       pg-cluster.sh stop DIR
       pg-cluster.sh restart DIR
       pg-cluster.sh psql DIR PORT [PSQL-ARGS...]
EOF
  exit 2
}

find_bindir() {
  local dir
  for dir in "${PG_BINDIR:-}" /usr/lib/postgresql/15/bin; do
    if [[ -n "$dir" && -x "$dir/pg_ctl" ]]; then
      echo "$dir"
      return
    fi
  done
  dir="$(dirname "$(command -v pg_ctl 2>/dev/null || echo /nonexistent/pg_ctl)")"
  [[ -x "$dir/pg_ctl" ]] || die "cannot find the PostgreSQL programs (set PG_BINDIR)"
  echo "$dir"
}
readonly BINDIR="$(find_bindir)"

if [[ "$(id -u)" -eq 0 ]] && ! id "$SERVER_USER" >/dev/null 2>&1; then
  die "running as root needs the system user $SERVER_USER (the postgresql package creates it)"
fi

# Runs a command as the user that owns the cluster; the environment is kept so
# that the password reaches psql without appearing on a command line. It runs
# from / because that user may not enter the caller's directory (a checkout
# under /root), which the PostgreSQL programs would complain about.
as_server_user() {
  if [[ "$(id -u)" -eq 0 ]]; then
    (cd / && runuser -u "$SERVER_USER" -- "$@")
  else
    "$@"
  fi
}

check_port() {
  local port="$1"
  [[ "$port" =~ ^[0-9]+$ ]] && ((port >= 1 && port <= 65535)) || die "bad port: $port"
}

port_in_use() {
  local port="$1"
  if command -v ss >/dev/null 2>&1; then
    [[ -n "$(ss -Hltn "( sport = :$port )" 2>/dev/null)" ]] && return 0
  fi
  local addr
  for addr in 127.0.0.1 ::1; do
    if timeout 2 bash -c "exec 3<>/dev/tcp/$addr/$port" 2>/dev/null; then
      return 0
    fi
  done
  return 1
}

# Stops a server left running in DIR by an earlier run and removes DIR (and
# the directory it links to, see place_cluster).
remove_cluster() {
  local dir="$1" data
  if [[ -L "$dir" ]]; then
    data="$(readlink -f -- "$dir")"
    [[ "$data" == "$TMP_PREFIX"* ]] || die "$dir links outside $TMP_PREFIX*; refusing to touch it"
    if [[ -e "$data" ]]; then
      remove_cluster "$data"
    fi
    rm -f -- "$dir"
  elif [[ -f "$dir/PG_VERSION" ]]; then
    if [[ -f "$dir/postmaster.pid" ]]; then
      as_server_user "$BINDIR/pg_ctl" -D "$dir" -m fast -w stop >/dev/null 2>&1 || true
    fi
    rm -rf -- "$dir"
  elif [[ -e "$dir" ]]; then
    # Only an empty directory may be taken over; anything else is not ours.
    rmdir -- "$dir" 2>/dev/null || die "$dir exists and is not a cluster; refusing to touch it"
  fi
}

# Creates DIR for the cluster and prints where its data really lives. When the
# server's user cannot reach DIR (under root's home) or DIR is too long for a
# unix socket path, the data goes to a directory under /tmp and DIR links to it.
place_cluster() {
  local dir="$1" data="$1"
  mkdir -m 700 -- "$dir"
  if [[ "$(id -u)" -eq 0 ]]; then
    chown "$SERVER_USER:" "$dir"
    runuser -u "$SERVER_USER" -- test -w "$dir" 2>/dev/null || data=""
  fi
  if [[ -z "$data" || ${#data} -gt $MAX_SOCKET_DIR ]]; then
    rmdir -- "$dir"
    data="$(mktemp -d "${TMP_PREFIX}XXXXXX")"
    [[ "$(id -u)" -ne 0 ]] || chown "$SERVER_USER:" "$data"
    ln -s -- "$data" "$dir"
  fi
  echo "$data"
}

cmd_start() {
  [[ $# -eq 2 ]] || usage
  local dir="$1" port="$2"
  check_port "$port"
  [[ -f "$SCHEMA" ]] || die "schema not found: $SCHEMA"
  [[ -n "${TABLOTEKA_DB_PASSWORD:-}" ]] || die "TABLOTEKA_DB_PASSWORD must be set to the password for role $APP_ROLE"

  mkdir -p -- "$(dirname -- "$dir")"
  dir="$(cd "$(dirname -- "$dir")" && pwd)/$(basename -- "$dir")"
  remove_cluster "$dir"

  if port_in_use "$port"; then
    echo "port $port is already in use on localhost; stop that server first" >&2
    exit 1
  fi

  local link="$dir"
  dir="$(place_cluster "$link")"

  # Local (socket) access is trust: the socket lives in DIR, mode 0700, so only
  # the owner reaches it. TCP needs a scram-sha-256 password.
  as_server_user "$BINDIR/initdb" -D "$dir" -U "$SUPERUSER" -E UTF8 --locale=C.UTF-8 \
    --auth-local=trust --auth-host=scram-sha-256 >"$dir.initdb.log" 2>&1 ||
    { cat "$dir.initdb.log" >&2; rm -f "$dir.initdb.log"; die "initdb failed"; }
  rm -f "$dir.initdb.log"

  cat >>"$dir/postgresql.conf" <<EOF

# pg-cluster.sh
listen_addresses = 'localhost'
port = $port
unix_socket_directories = '$dir'
password_encryption = 'scram-sha-256'
fsync = off
synchronous_commit = off
full_page_writes = off
log_min_messages = warning
EOF

  if ! as_server_user "$BINDIR/pg_ctl" -D "$dir" -l "$dir/server.log" -w -t 60 start >/dev/null; then
    if grep -q "could not bind\|Address already in use" "$dir/server.log" 2>/dev/null; then
      echo "port $port is already in use on localhost; stop that server first" >&2
    else
      cat "$dir/server.log" >&2 || true
    fi
    remove_cluster "$link"
    exit 1
  fi

  # \getenv keeps the password off every command line; :'pw' quotes it as a
  # literal whatever it holds.
  as_server_user "$BINDIR/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir" -p "$port" -U "$SUPERUSER" -d postgres <<EOF ||
\getenv pw TABLOTEKA_DB_PASSWORD
CREATE ROLE $APP_ROLE LOGIN PASSWORD :'pw';
CREATE DATABASE $APP_DB OWNER $APP_ROLE;
EOF
    { remove_cluster "$link"; die "creating role $APP_ROLE and database $APP_DB failed"; }

  PGPASSWORD="$TABLOTEKA_DB_PASSWORD" "$BINDIR/psql" -X -q -v ON_ERROR_STOP=1 \
    -h localhost -p "$port" -U "$APP_ROLE" -d "$APP_DB" -f "$SCHEMA" ||
    { remove_cluster "$link"; die "applying $SCHEMA as $APP_ROLE failed"; }

  echo "cluster in $dir listening on localhost:$port"
}

absolute() {
  local dir="$1"
  [[ "$dir" == /* ]] && echo "$dir" || echo "$PWD/$dir"
}

# The data directory of the cluster at DIR: DIR itself or where it links to.
data_dir() {
  local dir
  dir="$(absolute "$1")"
  [[ -L "$dir" ]] && readlink -f -- "$dir" || echo "$dir"
}

cmd_stop() {
  [[ $# -eq 1 ]] || usage
  local dir data
  dir="$(absolute "$1")"
  [[ -e "$dir" || -L "$dir" ]] || return 0
  data="$(data_dir "$dir")"
  if [[ -f "$data/PG_VERSION" && -f "$data/postmaster.pid" ]]; then
    as_server_user "$BINDIR/pg_ctl" -D "$data" -m fast -w -t 60 stop >/dev/null ||
      die "stopping the server in $data failed"
  fi
  [[ ! -e "$data" || -f "$data/PG_VERSION" ]] || die "$data is not a cluster; refusing to remove it"
  remove_cluster "$dir"
}

# Fast restart: every open connection is cut, as in a server restart.
cmd_restart() {
  [[ $# -eq 1 ]] || usage
  local data
  data="$(data_dir "$1")"
  [[ -f "$data/PG_VERSION" ]] || die "$1 is not a cluster"
  as_server_user "$BINDIR/pg_ctl" -D "$data" -l "$data/server.log" -m fast -w -t 60 restart >/dev/null ||
    die "restarting the server in $data failed"
}

cmd_psql() {
  [[ $# -ge 2 ]] || usage
  local data port="$2"
  data="$(data_dir "$1")"
  shift 2
  check_port "$port"
  as_server_user "$BINDIR/psql" -X -v ON_ERROR_STOP=1 -h "$data" -p "$port" -U "$SUPERUSER" -d "$APP_DB" "$@"
}

[[ $# -ge 1 ]] || usage
command="$1"
shift
case "$command" in
  start) cmd_start "$@" ;;
  stop) cmd_stop "$@" ;;
  restart) cmd_restart "$@" ;;
  psql) cmd_psql "$@" ;;
  *) usage ;;
esac
