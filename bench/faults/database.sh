#!/usr/bin/env bash
# Database faults against the real server: each binary given is measured in
# the same run, one after another, against the same throwaway cluster.
#
#   bash bench/faults/database.sh [--seconds N] [--sections budget,stopped,restart] LABEL=WEB-BINARY...
#
#   budget    no limit, the role's CONNECTION LIMIT, then max_connections
#             below the pools' size; 16 clients on the front, day and article
#             pages for N seconds (default 20), while 4 more on one loop ask
#             for article pages: requests and failed answers
#   rate      (only when asked for) the budget's load without a limit, for
#             comparing binaries: give them several times, alternating
#   stopped   every backend of the site stopped (SIGSTOP): how long each page
#             takes, its status and its text
#   restart   PostgreSQL restarted (fast) under 16 clients, a fresh-connection
#             probe every 5 ms: the last failed probe after the server took
#             connections again ("ready to accept connections" in its log)
#
# The server runs on 2 CPUs (2 event loops, a pool of 8), PostgreSQL and the
# clients on other cores. Needs root (the cluster runs as postgres) and the
# fixed ports 8080 and 5432: run it in a network namespace of its own:
#   unshare -n -- bash -c 'ip link set lo up && bash bench/faults/database.sh ...'
# The probe is bench/site's site_probe, from ./build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
readonly ROOT
readonly PROBE="${PROBE:-$ROOT/build/bench/site/site_probe}"
readonly PAGES_LUA="$ROOT/bench/faults/pages.lua"
readonly URL="http://127.0.0.1:8080"
export TABLOTEKA_DB_PASSWORD="fault bench pass"
export PGPASSWORD="$TABLOTEKA_DB_PASSWORD"

seconds=20
sections="budget stopped restart"
binaries=()
while (($#)); do
  case "$1" in
    --seconds) seconds="${2:?}"; shift ;;
    --sections) sections="${2:?}"; sections="${sections//,/ }"; shift ;;
    *=*) binaries+=("${1%%=*}=$(readlink -f "${1#*=}")") ;;
    *) echo "usage: database.sh [--seconds N] LABEL=WEB-BINARY..." >&2; exit 2 ;;
  esac
  shift
done
((${#binaries[@]})) || { echo "usage: database.sh [--seconds N] LABEL=WEB-BINARY..." >&2; exit 2; }
for tool in wrk curl taskset "$PROBE"; do command -v "$tool" >/dev/null || [[ -x "$tool" ]] || { echo "missing $tool" >&2; exit 1; }; done

say() { printf 'faults: %s\n' "$*" >&2; }

# Cores: the server on the first two, PostgreSQL on the next three, clients
# and probes on the rest.
read -ra CPUS <<<"$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) printf "%d ", i; else printf "%d ", $1 }')"
((${#CPUS[@]} >= 6)) || { echo "needs 6 cores" >&2; exit 1; }
readonly SERVER_CPUS="${CPUS[0]},${CPUS[1]}" DB_CPUS="${CPUS[2]},${CPUS[3]},${CPUS[4]}"
LOAD_CPUS="$(IFS=,; echo "${CPUS[*]:5}")"
readonly LOAD_CPUS

WORK="$(mktemp -d /tmp/db-faults.XXXXXX)"
chmod 755 "$WORK"
readonly WORK CLUSTER="$WORK/pg"
server_pid=""
stop_server() {
  [[ -n "$server_pid" ]] || return 0
  kill -TERM "$server_pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}
site_backends() { pg_value "select pid from pg_stat_activity where usename = 'tabloteka'"; }
cleanup() {
  local pid
  if [[ -d "$WORK" ]]; then
    for pid in $(site_backends 2>/dev/null); do kill -CONT "$pid" 2>/dev/null || true; done
  fi
  stop_server
  bash "$ROOT/scripts/pg-cluster.sh" stop "$CLUSTER" >/dev/null 2>&1 || true
  rm -rf -- "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

pg_psql() { bash "$ROOT/scripts/pg-cluster.sh" psql "$CLUSTER" 5432 "$@"; }
pg_value() { pg_psql -d tablotekaweb -qAtc "$1"; }
pg_restart() { taskset -c "$DB_CPUS" bash "$ROOT/scripts/pg-cluster.sh" restart "$CLUSTER" >/dev/null; }

say "starting PostgreSQL with the demo articles (cores $DB_CPUS)"
taskset -c "$DB_CPUS" bash "$ROOT/scripts/pg-cluster.sh" start "$CLUSTER" 5432 >/dev/null
DATA="$(readlink -f "$CLUSTER")"
readonly DATA
cat >>"$DATA/postgresql.conf" <<'EOF'

# database faults: the server's own lines ("ready to accept connections")
# with their times in milliseconds
log_min_messages = log
log_line_prefix = '%m '
log_timezone = 'UTC'
EOF
pg_restart
pg_psql -q <"$ROOT/scripts/demo-data.sql" >/dev/null

ARTICLE="$(pg_value "select '/' || id || '/' || slug from articles where slug ~ '^[a-z0-9-]+\$' order by id desc limit 1 offset 10")"
DAY="/dan/$(date -d yesterday +%F)"
readonly ARTICLE DAY
printf '%s\n' / "$DAY" "$ARTICLE" >"$WORK/paths"
mkdir -p "$WORK/site/web/data"
cp -R "$ROOT/web/tpl" "$WORK/site/web/tpl"

start_server() {  # BINARY
  (cd "$WORK/site" && exec taskset -c "$SERVER_CPUS" "$1") >"$WORK/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 200); do
    [[ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "$URL/nonexistent")" == 404 ]] && return 0
    sleep 0.05
  done
  echo "the server did not start" >&2
  exit 1
}

# "requests failed" of a wrk run on the three pages, 16 clients; the texts
# of the first failed answers, counted, in $WORK/failed.
load() {  # SECONDS
  SITE_BENCH_PATHS="$WORK/paths" taskset -c "$LOAD_CPUS" wrk -t2 -c16 -d"$1s" --timeout 20s -s "$PAGES_LUA" "$URL" \
    >"$WORK/wrk.out"
  grep '^FAILED ' "$WORK/wrk.out" | cut -c8- | sort | uniq -c | sort -rn | sed 's/^ *//' | tr '\n' ';' >"$WORK/failed" || true
  awk '/^BENCH /{ for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
      printf "%d %d\n", v["requests"], v["connect"] + v["read"] + v["write"] + v["timeout"] + v["status"] }' "$WORK/wrk.out"
}

# Four clients whose connections all go to one event loop (the acceptor
# deals connections to the loops in turn, so a 404's connection between
# them takes the other loop's turn), each asking for article pages one
# after another until stopped: that loop opens its whole share first.
one_loop_busy() {
  local i
  busy_pids=()
  for i in 1 2 3 4; do
    taskset -c "$LOAD_CPUS" curl -s $(printf "$URL$ARTICLE %.0s" $(seq 3000)) >/dev/null &
    busy_pids+=($!)
    sleep 0.1
    curl -s -o /dev/null "$URL/nonexistent"
    sleep 0.05
  done
  sleep 0.5
}
stop_busy() { kill "${busy_pids[@]}" 2>/dev/null || true; wait "${busy_pids[@]}" 2>/dev/null || true; }

# The first failed answers' texts, and the server's lines but the templates
# found, with counts.
log_summary() {
  printf '%s' "$(cat "$WORK/failed")"
  grep -v '^Template found' "$WORK/server.log" | sort | uniq -c | sort -rn | head -3 | sed 's/^ *//;s/^/log: /' | tr '\n' ';' || true
}

# The same load without a limit: the rate the pools give when nothing fails.
unlimited() {  # LABEL BINARY
  local label="$1" web="$2" requests failed
  start_server "$web"
  one_loop_busy
  read -r requests failed <<<"$(load "$seconds")"
  stop_busy
  stop_server
  echo "| $label | none | $requests | $failed | $(log_summary) |"
}

budget() {  # LABEL BINARY
  local label="$1" web="$2" requests failed
  unlimited "$label" "$web"
  pg_value "alter role tabloteka connection limit 4" >/dev/null
  start_server "$web"
  one_loop_busy
  read -r requests failed <<<"$(load "$seconds")"
  stop_busy
  stop_server
  pg_value "alter role tabloteka connection limit -1" >/dev/null
  echo "| $label | role CONNECTION LIMIT 4 | $requests | $failed | $(log_summary) |"

  # max_connections 7 leaves 4 to the site beside the 3 reserved slots.
  echo "max_connections = 7" >>"$DATA/postgresql.conf"
  pg_restart
  start_server "$web"
  one_loop_busy
  read -r requests failed <<<"$(load "$seconds")"
  stop_busy
  stop_server
  sed -i '/^max_connections = 7$/d' "$DATA/postgresql.conf"
  pg_restart
  echo "| $label | max_connections 7 | $requests | $failed | $(log_summary) |"
}

stopped() {  # LABEL BINARY
  local label="$1" web="$2" path pid
  start_server "$web"
  load 2 >/dev/null  # every connection of the pool open
  local pids
  pids="$(site_backends)"
  for pid in $pids; do kill -STOP "$pid"; done
  local curls=()
  for path in / "$DAY" "$ARTICLE"; do
    taskset -c "$LOAD_CPUS" curl -s -o "$WORK/body.$(echo "$path" | md5sum | cut -c1-8)" \
      -w "$path %{http_code} %{time_total} %{size_download}\n" --max-time 20 "$URL$path" >"$WORK/stopped.$(echo "$path" | md5sum | cut -c1-8)" &
    curls+=($!)
  done
  wait "${curls[@]}" || true
  for pid in $pids; do kill -CONT "$pid" 2>/dev/null || true; done
  for path in / "$DAY" "$ARTICLE"; do
    local key code took size
    key="$(echo "$path" | md5sum | cut -c1-8)"
    read -r _ code took size <"$WORK/stopped.$key" || true
    echo "| $label | \`$path\` | $code | ${took}s | $size | $(head -c 120 "$WORK/body.$key" 2>/dev/null | tr '\n' ' ') |"
  done
  stop_server
}

restart() {  # LABEL BINARY
  local label="$1" web="$2" ready_epoch requests failed probes failures last_failure
  start_server "$web"
  : >"$WORK/probe"
  (taskset -c "$LOAD_CPUS" "$PROBE" --port 8080 --path / --every-ms 5 --seconds 8 --timeout-ms 10000 >"$WORK/probe") &
  local probe_pid=$!
  (load 8 >"$WORK/restart-load") &
  local load_pid=$!
  sleep 3
  local log_lines
  log_lines="$(wc -l <"$DATA/server.log")"
  pg_restart
  wait "$probe_pid" "$load_pid"
  read -r requests failed <"$WORK/restart-load"
  ready_epoch="$(tail -n +"$((log_lines + 1))" "$DATA/server.log" | grep 'ready to accept connections' | tail -1 |
    awk '{ print $1 " " $2 " " $3 }' | xargs -I{} date -u -d "{}" +%s.%N)"
  read -r probes failures last_failure <<<"$(awk -v ready="$ready_epoch" '
      { n++; if ($3 != 200) { f++; if ($1 > last) last = $1 } }
      END { printf "%d %d %s\n", n, f, (f ? sprintf("%.3f", last - ready) : "none") }' "$WORK/probe")"
  stop_server
  echo "| $label | $requests | $failed | $probes | $failures | $last_failure |"
}

# One section for every binary in turn: its heading, the head of its table
# and a row per binary from `measure`.
run_section() {
  local name="$1" title="$2" head="$3" rule="$4" measure="$5"
  [[ " $sections " == *" $name "* ]] || return 0
  echo "## $title"
  echo
  echo "$head"
  echo "$rule"
  for entry in "${binaries[@]}"; do "$measure" "${entry%%=*}" "${entry#*=}"; done
}

run_section rate "No limit: 16 clients, ${seconds}s, binaries in the order given" \
  "| server | limit | requests | failed | first failed answers; the server's lines |" "|---|---|---:|---:|---|" unlimited
run_section budget "Connections below the pools' size: 16 clients, ${seconds}s" \
  "| server | limit | requests | failed | first failed answers; the server's lines |" "|---|---|---:|---:|---|" budget
echo
run_section stopped "Backends stopped (SIGSTOP)" \
  "| server | page | status | time | bytes | text |" "|---|---|---:|---:|---:|---|" stopped
echo
run_section restart "Fast restart under 16 clients, a probe every 5 ms" \
  "| server | requests | failed | probes | failed probes | last failed probe after ready (s) |" \
  "|---|---:|---:|---:|---:|---:|" restart
