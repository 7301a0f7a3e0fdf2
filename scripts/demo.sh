#!/usr/bin/env bash
# Runs the site locally with demo articles: installs what is missing, builds
# the server, starts a private PostgreSQL cluster on localhost:5432 in a new
# folder /tmp/arhivnik-demo.XXXXXX, fills it with scripts/demo-data.sql and
# serves http://127.0.0.1:8080/ until Ctrl-C. However the demo ends (Ctrl-C,
# closing the terminal, kill, an error), the site and the cluster stop and
# the folder is removed.
#
#   bash scripts/demo.sh         run the demo
#   bash scripts/demo.sh stop    stop and remove what an earlier demo left
#
# For the tests of this script: ARHIVNIK_DEMO_BINARY=path serves that binary
# and installs and builds nothing; ARHIVNIK_DEMO_TMP=dir keeps the demo
# folders in dir instead of /tmp.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readonly ROOT
cd "$ROOT"

readonly DB_PORT=5432
readonly SITE_PORT=8080
readonly SITE_URL="http://127.0.0.1:${SITE_PORT}/"
readonly DEMO_PREFIX="${ARHIVNIK_DEMO_TMP:-/tmp}/arhivnik-demo."
readonly PG_CLUSTER="$ROOT/scripts/pg-cluster.sh"
# A pass phrase with spaces, like the deployed one.
export TABLOTEKA_DB_PASSWORD="${TABLOTEKA_DB_PASSWORD:-arhivnik demo lozinka 2024}"

say() {
  echo "demo: $*" 2>/dev/null || true
}

die() {
  echo "demo: $*" >&2 2>/dev/null || true
  exit 1
}

port_in_use() {
  local port="$1" addr
  if command -v ss >/dev/null 2>&1 && [[ -n "$(ss -Hltn "( sport = :$port )" 2>/dev/null)" ]]; then
    return 0
  fi
  for addr in 127.0.0.1 ::1; do
    if timeout 2 bash -c "exec 3<>/dev/tcp/$addr/$port" 2>/dev/null; then
      return 0
    fi
  done
  return 1
}

# The PostgreSQL tools run as the postgres user when we are root; from /
# they never meet a directory that user cannot enter.
pg_cluster() {
  (cd / && bash "$PG_CLUSTER" "$@")
}

# Folders of earlier demos whose database server still runs: "FOLDER PID PORT".
earlier_demos() {
  local pidfile folder pid port
  for pidfile in "$DEMO_PREFIX"*/pg/postmaster.pid; do
    [[ -r "$pidfile" ]] || continue
    folder="${pidfile%/pg/postmaster.pid}"
    pid="$(sed -n 1p "$pidfile")"
    port="$(sed -n 4p "$pidfile")"
    [[ -n "$pid" && -d "/proc/$pid" ]] && echo "$folder $pid $port"
  done
}

# Stops what earlier demos left running and removes their folders, also
# those whose database server is gone already (a demo killed with its
# terminal may leave its folder behind). A folder whose demo script still
# runs belongs to that demo, which is asked to stop and removes it itself.
stop_earlier_demos() {
  local folder pid port demo found=0
  while read -r folder pid port; do
    found=1
    if [[ -f "$folder/demo.pid" ]] && kill -0 "$(cat "$folder/demo.pid")" 2>/dev/null; then
      say "stopping the demo that still runs as process $(cat "$folder/demo.pid")"
      kill "$(cat "$folder/demo.pid")" 2>/dev/null || true
      for _ in $(seq 100); do [[ -d "$folder" ]] || break; sleep 0.1; done
    fi
    if [[ -d "$folder" ]]; then
      say "stopping the database of an earlier demo (server process $pid, port $port) and removing $folder"
      pg_cluster stop "$folder/pg"
      rm -rf -- "$folder"
    fi
  done < <(earlier_demos)
  for folder in "$DEMO_PREFIX"*; do
    [[ -d "$folder" ]] || continue
    demo="$(cat "$folder/demo.pid" 2>/dev/null || true)"
    if [[ -n "$demo" ]] && kill -0 "$demo" 2>/dev/null; then
      found=1
      say "stopping the demo that still runs as process $demo"
      kill "$demo" 2>/dev/null || true
      for _ in $(seq 100); do [[ -d "$folder" ]] || break; sleep 0.1; done
      [[ -d "$folder" ]] || continue
    fi
    found=1
    say "removing $folder, left by an earlier demo whose database is gone"
    rm -rf -- "$folder"
  done
  ((found)) || say "no earlier demo is running"
}

if [[ "${1:-}" == "stop" ]]; then
  stop_earlier_demos
  exit 0
fi
[[ $# -eq 0 ]] || die "usage: bash scripts/demo.sh [stop]"

if [[ -n "${ARHIVNIK_DEMO_BINARY:-}" ]]; then
  web="$ARHIVNIK_DEMO_BINARY"
else
  bash scripts/install-deps.sh
  say "building the server into ./build (the first time takes a few minutes)"
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build --target tabloteka_web -j "$(nproc)"
  web="$ROOT/build/cmd/web/web"
fi

if port_in_use "$DB_PORT"; then
  while read -r folder pid port; do
    [[ "$port" == "$DB_PORT" ]] || continue
    if [[ -f "$folder/demo.pid" ]] && kill -0 "$(cat "$folder/demo.pid")" 2>/dev/null; then
      die "port $DB_PORT is taken by the database of a demo that is still running (process $(cat "$folder/demo.pid")); stop it with Ctrl-C in its terminal, or run: bash scripts/demo.sh stop"
    fi
    die "port $DB_PORT is taken by the database an earlier demo left running in $folder (server process $pid); stop it with: bash scripts/demo.sh stop"
  done < <(earlier_demos)
  die "port $DB_PORT on localhost is taken (another PostgreSQL server?); stop it and run the demo again"
fi
if port_in_use "$SITE_PORT"; then
  die "port $SITE_PORT on 127.0.0.1 is taken; stop whatever listens there and run the demo again"
fi

demo_dir="$(mktemp -d "${DEMO_PREFIX}XXXXXX")"
chmod 755 "$demo_dir"
readonly demo_dir
readonly CLUSTER_DIR="$demo_dir/pg"
echo $$ >"$demo_dir/demo.pid"

web_pid=""
# Runs once, on every way out: the signal traps below end the script through
# exit, which runs it. Errors here must not stop it half-way, and output may
# fail when the terminal is gone.
# shellcheck disable=SC2317
cleanup() {
  trap - EXIT HUP INT TERM
  set +e
  if [[ -n "$web_pid" ]] && kill -0 "$web_pid" 2>/dev/null; then
    kill "$web_pid" 2>/dev/null
    wait "$web_pid" 2>/dev/null
  fi
  say "stopping the demo database and removing $demo_dir"
  # A Ctrl-C reaches the server too, which may be exiting as the first try
  # stops it; the second finds it gone.
  pg_cluster stop "$CLUSTER_DIR" 2>/dev/null || pg_cluster stop "$CLUSTER_DIR"
  rm -rf -- "$demo_dir"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

say "starting PostgreSQL on localhost:$DB_PORT (database in $CLUSTER_DIR)"
pg_cluster start "$CLUSTER_DIR" "$DB_PORT" >/dev/null

say "loading the demo articles"
pg_cluster psql "$CLUSTER_DIR" "$DB_PORT" -q <scripts/demo-data.sql

[[ -x "$web" ]] || die "$web was not built; nothing to serve"

say "serving $SITE_URL (Ctrl-C stops the site and the database)"
# In the background so that a signal to this script is handled at once; the
# site reads ./web/tpl and ./web/data relative to the repository root.
"$web" &
web_pid=$!
status=0
wait "$web_pid" || status=$?
web_pid=""
exit "$status"
