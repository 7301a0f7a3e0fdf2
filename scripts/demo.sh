#!/usr/bin/env bash
# Runs the site locally with demo articles: installs what is missing, builds,
# starts a private PostgreSQL cluster on localhost:5432, fills it with
# scripts/demo-data.sql and serves http://127.0.0.1:8080/ until Ctrl-C. The
# cluster and its data are removed when the site stops.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readonly ROOT
cd "$ROOT"

readonly DB_PORT=5432
readonly SITE_PORT=8080
readonly SITE_URL="http://127.0.0.1:${SITE_PORT}/"
readonly WEB="$ROOT/build/cmd/web/web"
# A pass phrase with spaces, like the deployed one.
export TABLOTEKA_DB_PASSWORD="${TABLOTEKA_DB_PASSWORD:-arhivnik demo lozinka 2024}"

say() {
  echo "demo: $*"
}

die() {
  echo "demo: $*" >&2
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

bash scripts/install-deps.sh
bash scripts/build.sh

if port_in_use "$DB_PORT"; then
  die "port $DB_PORT on localhost is taken (another PostgreSQL server?); stop it and run the demo again"
fi
if port_in_use "$SITE_PORT"; then
  die "port $SITE_PORT on 127.0.0.1 is taken; stop whatever listens there and run the demo again"
fi

# As root the cluster belongs to the postgres user, which must be able to
# reach it; a checkout under a private home directory gets a directory in /tmp.
demo_dir="$ROOT/.demo"
own_tmp_dir=""
if [[ "$(id -u)" -eq 0 ]] && ! runuser -u postgres -- test -x "$ROOT"; then
  own_tmp_dir="$(mktemp -d "${TMPDIR:-/tmp}/arhivnik-demo.XXXXXX")"
  chmod 755 "$own_tmp_dir"
  demo_dir="$own_tmp_dir"
  say "postgres cannot enter $ROOT; keeping the demo cluster in $demo_dir"
fi
readonly CLUSTER_DIR="$demo_dir/pg"

web_pid=""
# Called from the traps below.
# shellcheck disable=SC2317
cleanup() {
  trap - EXIT INT TERM
  if [[ -n "$web_pid" ]] && kill -0 "$web_pid" 2>/dev/null; then
    kill "$web_pid" 2>/dev/null || true
    wait "$web_pid" 2>/dev/null || true
  fi
  say "stopping the demo database"
  bash "$ROOT/scripts/pg-cluster.sh" stop "$CLUSTER_DIR" || true
  if [[ -n "$own_tmp_dir" ]]; then
    rm -rf -- "$own_tmp_dir"
  else
    rmdir -- "$demo_dir" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

say "starting PostgreSQL on localhost:$DB_PORT (cluster in $CLUSTER_DIR)"
bash scripts/pg-cluster.sh start "$CLUSTER_DIR" "$DB_PORT"

say "loading the demo articles"
bash scripts/pg-cluster.sh psql "$CLUSTER_DIR" "$DB_PORT" -q <scripts/demo-data.sql

[[ -x "$WEB" ]] || die "$WEB was not built; nothing to serve"

say "serving $SITE_URL (Ctrl-C stops the site and the database)"
# In the background so that a signal to this script is handled at once; the
# site reads ./web/tpl and ./web/data relative to the repository root.
"$WEB" &
web_pid=$!
status=0
wait "$web_pid" || status=$?
web_pid=""
exit "$status"
