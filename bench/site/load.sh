#!/usr/bin/env bash
# Load benchmark of the whole site: starts a private PostgreSQL cluster on
# localhost:5432 with the demo articles, runs the built web binary on
# 127.0.0.1:8080 and drives it with wrk (loopback only, fixed durations).
# Prints requests per second, latency and the count of failed answers for
# the front page, a day page and an article page.
#
#   bash bench/site/load.sh [BUILD_DIR] [SECONDS] [CONNECTIONS]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
readonly ROOT
readonly BUILD="${1:-$ROOT/build}"
readonly SECONDS_PER_RUN="${2:-10}"
readonly CONNECTIONS="${3:-200}"
readonly WEB="$BUILD/cmd/web/web"
export TABLOTEKA_DB_PASSWORD="bench pass phrase 'x' \\ y"

command -v wrk >/dev/null || { echo "load: wrk is missing (apt-get install wrk)" >&2; exit 1; }
[[ -x "$WEB" ]] || { echo "load: build the site first ($WEB)" >&2; exit 1; }

cluster="$(mktemp -d /tmp/arhivnik-bench.XXXXXX)"
chmod 755 "$cluster"
web_pid=""
cleanup() {
  if [[ -n "$web_pid" ]]; then
    kill "$web_pid" 2>/dev/null || true
    wait "$web_pid" 2>/dev/null || true
  fi
  bash "$ROOT/scripts/pg-cluster.sh" stop "$cluster/pg" >/dev/null 2>&1 || true
  rm -rf -- "$cluster"
}
trap cleanup EXIT

bash "$ROOT/scripts/pg-cluster.sh" start "$cluster/pg" 5432 >/dev/null
bash "$ROOT/scripts/pg-cluster.sh" psql "$cluster/pg" 5432 -q <"$ROOT/scripts/demo-data.sql" >/dev/null
psql_value() {
  bash "$ROOT/scripts/pg-cluster.sh" psql "$cluster/pg" 5432 -d tablotekaweb -Atc "$1"
}
article="$(psql_value "select '/' || id || '/' || slug from articles where slug ~ '^[a-z0-9-]+$' order by id desc limit 1 offset 10")"
yesterday="$(date -d yesterday +%F)"
echo "articles: $(psql_value 'select count(*) from articles'), today: $(psql_value "select count(*) from articles where created_at > current_date and length(content) > 10")"

(cd "$ROOT" && exec "$WEB" >/dev/null) &
web_pid=$!
for _ in $(seq 50); do
  curl -fs -o /dev/null http://127.0.0.1:8080/ 2>/dev/null && break
  sleep 0.1
done

for target in / "/dan/$yesterday" "$article"; do
  bytes="$(curl -s -o /dev/null -w '%{size_download}' "http://127.0.0.1:8080$target")"
  echo "== GET $target ($bytes bytes), $CONNECTIONS connections, ${SECONDS_PER_RUN}s"
  wrk -t4 -c"$CONNECTIONS" -d"${SECONDS_PER_RUN}s" --latency "http://127.0.0.1:8080$target" |
    grep -E 'Requests/sec|Transfer/sec|Latency |50%|99%|Non-2xx|Socket errors|requests in'
done
echo "== resident memory of the site after the runs: $(ps -o rss= -p "$web_pid") KiB"
