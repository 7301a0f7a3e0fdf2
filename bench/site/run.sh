#!/usr/bin/env bash
# Whole-site benchmark: the server against the database's own ceiling.
#
#   bash bench/site/run.sh [--quick] [--faults] [--name NAME] [--sections LIST]
#
# Installs what is missing, builds a Release server and the article generator
# in ./build-site, starts a private PostgreSQL with the benchmark's article set
# (200,000 articles over four years plus one day of 20,000) and measures, with
# server, database and load generator pinned to separate cores:
#   table   front page, day pages, article pages and a 404 at 16, 64 and 256
#           connections (wrk), each beside pgbench running that page's own
#           statements at the same concurrency, and the 404 beside nginx
#           serving a 19-byte file on the server's cores; peak RSS per row;
#   memory  idle RSS, and the 20,000-article day requested one at a time;
#   faults  a table lock held by another session (section lock), and 70
#           clients that stop reading the largest page (section stall), while
#           other requests are timed;
#   cpu     CPU per page on the server's cores: the server against nginx
#           serving the very same page bytes as static files there, with the
#           load cores' busy share to show whether wrk was the limit;
#   bigday  the 20,000-article day on a server of one loop: its CPU per page,
#           and a 404 every 2 ms on that loop while it renders.
# Sections run by default: table, memory, faults (cpu and bigday on request). --faults runs the faults
# alone; --quick shortens every step (a few minutes in all; the lock then
# lasts 10 s instead of 60 s). The lock's probes, raw, go to
# build-site/results/lock-probes.txt.
#
# Prints the results as one Markdown report and writes it, with a TSV of the
# table and a PNG chart, to build-site/results/; with --name NAME also to
# bench/site/results-NAME.md and docs/site-bench-NAME.png.
#
# Runs in a network namespace of its own when it can (as root): the server
# needs 127.0.0.1:8080 and the database localhost:5432, which must be free.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
readonly ROOT
readonly HERE="$ROOT/bench/site"
readonly BUILD="$ROOT/build-site"
# SITE_BENCH_WEB: another server binary to measure; SITE_BENCH_BASELINE: a
# binary (an earlier build, say) that the cpu and bigday sections measure
# too, in turns with the server, for ratios taken in one run.
readonly WEB="${SITE_BENCH_WEB:-$BUILD/cmd/web/web}"
readonly BASELINE="${SITE_BENCH_BASELINE:-}"
readonly GENERATOR="$BUILD/bench/site/site_articles"
readonly PROBE="$BUILD/bench/site/site_probe"
readonly BENCH_PACKAGES=(wrk nginx gnuplot-nox util-linux curl iproute2 procps)

quick=0
name=""
sections="table memory faults"
args=("$@")
while (($#)); do
  case "$1" in
    --quick) quick=1 ;;
    --faults) sections="faults" ;;
    --name) name="${2:?--name wants a value}"; shift ;;
    --sections) sections="${2:?--sections wants a list such as table,memory}"; sections="${sections//,/ }"; shift ;;
    -h | --help) sed -n '2,/^[^#]/{/^#/p}' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "site-bench: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
[[ -z "$name" || "$name" =~ ^[A-Za-z0-9._-]+$ ]] || { echo "site-bench: --name takes letters, digits, . _ -" >&2; exit 2; }

say() { printf '%s\n' "site-bench: $*" >&2; }
die() { say "$*"; exit 1; }

# ---------------------------------------------------------------------------
# Outside the namespace: packages, build, then the same script inside one.
if [[ -z "${SITE_BENCH_INSIDE:-}" ]]; then
  bash "$ROOT/scripts/install-deps.sh" "${BENCH_PACKAGES[@]}" >&2
  say "building the server and the article generator (Release, $BUILD)"
  jobs_count="$(nproc)"
  ((jobs_count <= 6)) || jobs_count=6
  mkdir -p "$BUILD"
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON >"$BUILD/site-configure.log" 2>&1 ||
    { cat "$BUILD/site-configure.log" >&2; die "cmake configure failed"; }
  # The server's target: tabloteka_web, or web in trees before the targets
  # took the project's prefix; the binary is cmd/web/web either way.
  server_target=web
  [[ "$(cmake --build "$BUILD" --target help 2>/dev/null)" != *" tabloteka_web"* ]] || server_target=tabloteka_web
  cmake --build "$BUILD" -j "$jobs_count" --target "$server_target" site_articles site_probe >"$BUILD/site-build.log" 2>&1 ||
    { tail -50 "$BUILD/site-build.log" >&2; die "build failed (log: $BUILD/site-build.log)"; }
  export SITE_BENCH_INSIDE=1
  if [[ "$(id -u)" -eq 0 ]] && unshare -n true 2>/dev/null; then
    exec unshare -n -- bash -c 'ip link set lo up && exec bash "$0" "$@"' "${BASH_SOURCE[0]}" "${args[@]}"
  fi
  export SITE_BENCH_NETNS="host network namespace (not root: no private one)"
  exec bash "${BASH_SOURCE[0]}" "${args[@]}"
fi
readonly NETNS="${SITE_BENCH_NETNS:-private network namespace (unshare -n)}"
readonly LOADAVG_START="$(cut -d" " -f1-3 /proc/loadavg)"

[[ -x "$WEB" && -x "$GENERATOR" && -x "$PROBE" ]] || die "missing $WEB, $GENERATOR or $PROBE"
for tool in wrk pgbench nginx gnuplot taskset curl; do
  command -v "$tool" >/dev/null || [[ -x "/usr/sbin/$tool" ]] || die "$tool is missing"
done
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"
readonly NGINX

# ---------------------------------------------------------------------------
# Durations (seconds) and counts.
if ((quick)); then
  WARM=2 SLICE=3 ROUNDS=1 BIG_DAY_REQUESTS=10 LOCK_SECONDS=10 STALL_SECONDS=8 MODE="quick"
else
  WARM=3 SLICE=5 ROUNDS=3 BIG_DAY_REQUESTS=100 LOCK_SECONDS=60 STALL_SECONDS=30 MODE="full"
fi
readonly WARM SLICE ROUNDS BIG_DAY_REQUESTS LOCK_SECONDS STALL_SECONDS MODE
readonly CONNECTIONS=(16 64 256)
readonly LOCK_CLIENTS=64 STALLED_CLIENTS=70
readonly ARTICLE_PATHS=20000 PGBENCH_ARTICLES=8
readonly PGBENCH_SEED=20240229
readonly URL="http://127.0.0.1:8080"
export TABLOTEKA_DB_PASSWORD="site bench pass phrase"
export PGPASSWORD="$TABLOTEKA_DB_PASSWORD"

# ---------------------------------------------------------------------------
# Cores: server (and nginx in its place), database and load generator apart;
# one more for this script and its probes where there are enough.
expand_cpus() {
  local part list=() a b
  IFS=',' read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ "$part" == *-* ]]; then
      a="${part%-*}" b="${part#*-}"
      for ((; a <= b; a++)); do list+=("$a"); done
    else
      list+=("$part")
    fi
  done
  echo "${list[@]}"
}
join_cpus() { local IFS=,; echo "$*"; }
read -ra CPUS <<<"$(expand_cpus "$(awk '/^Cpus_allowed_list/{print $2}' /proc/self/status)")"
ncpu=${#CPUS[@]}
CPU_NOTE=""
if ((ncpu >= 3)); then
  per=$(((ncpu + 1) / 4))
  ((per >= 1)) || per=1
  spare=0
  ((ncpu >= 6)) && spare=1
  db_count=$((ncpu - 2 * per - spare))
  SERVER_CPUS="$(join_cpus "${CPUS[@]:0:per}")"
  DB_CPUS="$(join_cpus "${CPUS[@]:per:db_count}")"
  LOAD_CPUS="$(join_cpus "${CPUS[@]:per+db_count:per}")"
  if ((spare)); then
    HARNESS_CPUS="${CPUS[ncpu - 1]}"
  else
    HARNESS_CPUS="$(join_cpus "${CPUS[@]}")"
    CPU_NOTE="probes and this script are not pinned (too few cores for a core of their own)"
  fi
  LOAD_THREADS=$per
elif ((ncpu == 2)); then
  SERVER_CPUS="${CPUS[0]}" DB_CPUS="${CPUS[1]}" LOAD_CPUS="$(join_cpus "${CPUS[@]}")" HARNESS_CPUS="$LOAD_CPUS"
  LOAD_THREADS=2
  CPU_NOTE="only 2 cores: the load generator shares both with the server and the database; ratios are indicative only"
else
  SERVER_CPUS="${CPUS[0]}" DB_CPUS="${CPUS[0]}" LOAD_CPUS="${CPUS[0]}" HARNESS_CPUS="${CPUS[0]}"
  LOAD_THREADS=1
  CPU_NOTE="one core: server, database and load generator all share it; ratios are indicative only"
fi
readonly SERVER_CPUS DB_CPUS LOAD_CPUS HARNESS_CPUS LOAD_THREADS CPU_NOTE
taskset -pc "$HARNESS_CPUS" $$ >/dev/null
count_cpus() { read -ra _c <<<"$(expand_cpus "$1")"; echo "${#_c[@]}"; }
readonly SERVER_CPU_COUNT="$(count_cpus "$SERVER_CPUS")"
# The 100 ms probe runs before the harness's other processes on its core
# (real-time priority, where allowed): starting a curl there costs a few
# milliseconds of CPU, which would otherwise show as the server's latency.
PROBE_PRIORITY=()
if chrt -f 10 true 2>/dev/null; then PROBE_PRIORITY=(chrt -f 10); fi
readonly PROBE_PRIORITY

# ---------------------------------------------------------------------------
# Work directory and clean-up.
WORK="$(mktemp -d /tmp/site-bench.XXXXXX)"
chmod 755 "$WORK"
readonly WORK
readonly CLUSTER="$WORK/pg"
server_pid="" nginx_pid="" background_pids=()
stop_pid() {
  local pid="$1" i
  [[ -n "$pid" ]] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  local pid
  for pid in "${background_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  stop_pid "$server_pid"
  stop_pid "$nginx_pid"
  bash "$ROOT/scripts/pg-cluster.sh" stop "$CLUSTER" >/dev/null 2>&1 || true
  rm -rf -- "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

pg_psql() { bash "$ROOT/scripts/pg-cluster.sh" psql "$CLUSTER" 5432 "$@"; }
pg_value() { pg_psql -d tablotekaweb -qAtc "$1"; }

# ---------------------------------------------------------------------------
# Database: a throwaway cluster on the database cores, sized so that the
# whole set stays in shared buffers, loaded with the generated articles.
say "cores: server ${SERVER_CPUS}, database ${DB_CPUS}, load ${LOAD_CPUS}, probes ${HARNESS_CPUS}"
[[ -z "$CPU_NOTE" ]] || say "$CPU_NOTE"
say "starting PostgreSQL"
taskset -c "$DB_CPUS" bash "$ROOT/scripts/pg-cluster.sh" start "$CLUSTER" 5432 >/dev/null
data_dir="$(readlink -f "$CLUSTER")"
mem_mb=$(($(awk '/^MemTotal/{print $2}' /proc/meminfo) / 1024))
shared_mb=$((mem_mb / 8))
((shared_mb <= 4096)) || shared_mb=4096
cat >>"$data_dir/postgresql.conf" <<EOF

# site benchmark: room for pgbench's 256 clients beside the server's pool,
# and the whole article set in shared buffers
max_connections = 600
shared_buffers = ${shared_mb}MB
EOF
taskset -c "$DB_CPUS" bash "$ROOT/scripts/pg-cluster.sh" restart "$CLUSTER" >/dev/null

END_DAY="$(date +%F)"
readonly END_DAY
generate() { "$GENERATOR" --end "$END_DAY" "$@"; }
declare -A SET
while IFS='=' read -r key value; do SET[$key]="$value"; done < <(generate --summary)

say "loading the article set (${SET[span_articles]} articles ${SET[first_day]}..${SET[last_day]}, ${SET[big_day_articles]} on ${SET[big_day]})"
load_started=$SECONDS
load_parts=4
for ((part = 0; part < load_parts; part++)); do
  generate --part "$part/$load_parts" | pg_psql -d tablotekaweb -q -c "COPY articles FROM STDIN" &
  background_pids+=($!)
done
for pid in "${background_pids[@]}"; do wait "$pid" || die "loading the articles failed"; done
background_pids=()
pg_psql -d tablotekaweb -q <<'EOF' >/dev/null
VACUUM (ANALYZE) articles;
CHECKPOINT;
CREATE EXTENSION IF NOT EXISTS pg_prewarm;
SELECT pg_prewarm(c.oid) FROM pg_class c
 WHERE c.oid IN ('articles'::regclass, (SELECT reltoastrelid FROM pg_class WHERE oid = 'articles'::regclass))
    OR c.oid IN (SELECT indexrelid FROM pg_index
                  WHERE indrelid IN ('articles'::regclass, (SELECT reltoastrelid FROM pg_class WHERE oid = 'articles'::regclass)));
EOF
LOAD_SECONDS=$((SECONDS - load_started))
ROW_COUNT="$(pg_value "select count(*) from articles")"
TABLE_SIZE="$(pg_value "select pg_size_pretty(pg_total_relation_size('articles'))")"
FRONT_COUNT="$(pg_value "select count(*) from articles where created_at > current_date and created_at < current_date + 1 and length(content) > 10")"
readonly LOAD_SECONDS ROW_COUNT TABLE_SIZE FRONT_COUNT
say "loaded $ROW_COUNT rows ($TABLE_SIZE) in ${LOAD_SECONDS}s; today has $FRONT_COUNT listed articles"

# ---------------------------------------------------------------------------
# Paths for wrk: the same lists every run.
mkdir -p "$WORK/paths"
echo "/" >"$WORK/paths/front"
generate --list-days >"$WORK/paths/day"
generate --list-articles "$ARTICLE_PATHS" >"$WORK/paths/article"
echo "/nonexistent" >"$WORK/paths/404"
readonly BIG_DAY_PATH="/dan/${SET[big_day]}"
readonly SAMPLE_DAY_PATH="$(sed -n 1p "$WORK/paths/day")"
readonly SAMPLE_ARTICLE_PATH="$(sed -n 1p "$WORK/paths/article")"
# The lock test's load: the database pages in turn.
paste -d '\n' <(head -n 1000 "$WORK/paths/day") <(head -n 1000 "$WORK/paths/article") <(yes / | head -n 1000) \
  >"$WORK/paths/db-mix"

# ---------------------------------------------------------------------------
# pgbench scripts: each page's statements as the store sends them.
readonly COLUMNS_SQL="select id,title, content, slug, original_url, source_id, created_at from articles"
readonly LISTING_SQL="$COLUMNS_SQL where created_at > :d1 and created_at < :d2 and LENGTH(content) > 10 order by id desc;"
readonly LISTING_EQUIVALENT_SQL="$COLUMNS_SQL where created_at > :d1 and created_at < :d2 and (octet_length(content) > 40 OR LENGTH(content) > 10) order by id desc;"
# What the server sends for listing templates that cannot show the content.
readonly LISTING_WITHOUT_CONTENT_SQL="select id,title, ''::text as content, slug, original_url, source_id, created_at from articles where created_at > :d1 and created_at < :d2 and (octet_length(content) > 40 OR LENGTH(content) > 10) order by id desc;"
readonly ARTICLE_SQL="$COLUMNS_SQL where id = :id and slug = :slug;"
readonly PREVIOUS_SQL="$COLUMNS_SQL where id < :id and id > :zero order by id desc limit 1;"
readonly NEXT_SQL="$COLUMNS_SQL where id < :upper and id > :id order by id asc limit 1;"
# The neighbours as the server sends them: only whether the content is NULL.
readonly NEIGHBOUR_COLUMNS_SQL="select id,title, case when content is null then null else ''::text end as content, slug, original_url, source_id, created_at from articles"
readonly PREVIOUS_AS_SENT_SQL="$NEIGHBOUR_COLUMNS_SQL where id < :id and id > :zero order by id desc limit 1;"
readonly NEXT_AS_SENT_SQL="$NEIGHBOUR_COLUMNS_SQL where id < :upper and id > :id order by id asc limit 1;"
mkdir -p "$WORK/pgbench"

# pgbench variables are numbers; PostgreSQL reads the number YYYYMMDD sent as
# text as that date, so a random day is turned into one here, by the same
# civil-from-days arithmetic as the generator's.
civil_date() {
  local v="$1" z="$2"
  cat <<EOF
\set ${v}_z $z + 719468
\set ${v}_era :${v}_z / 146097
\set ${v}_doe :${v}_z - :${v}_era * 146097
\set ${v}_yoe (:${v}_doe - :${v}_doe / 1460 + :${v}_doe / 36524 - :${v}_doe / 146096) / 365
\set ${v}_doy :${v}_doe - (365 * :${v}_yoe + :${v}_yoe / 4 - :${v}_yoe / 100)
\set ${v}_mp (5 * :${v}_doy + 2) / 153
\set ${v}_dd :${v}_doy - (153 * :${v}_mp + 2) / 5 + 1
\set ${v}_mm case when :${v}_mp < 10 then :${v}_mp + 3 else :${v}_mp - 9 end
\set ${v}_yy :${v}_yoe + :${v}_era * 400 + case when :${v}_mm <= 2 then 1 else 0 end
\set $v :${v}_yy * 10000 + :${v}_mm * 100 + :${v}_dd
EOF
}
today_number=$(($(date -u -d "$END_DAY" +%s) / 86400))
for variant in listing equivalent without-content; do
  case "$variant" in
    listing) sql="$LISTING_SQL" ;;
    equivalent) sql="$LISTING_EQUIVALENT_SQL" ;;
    without-content) sql="$LISTING_WITHOUT_CONTENT_SQL" ;;
  esac
  {
    civil_date d1 "$today_number"
    civil_date d2 "$today_number + 1"
    echo "$sql"
  } >"$WORK/pgbench/front-$variant.sql"
  {
    echo "\\set day random(${SET[first_day_number]}, $today_number)"
    civil_date d1 ":day"
    civil_date d2 ":day + 1"
    echo "$sql"
  } >"$WORK/pgbench/day-$variant.sql"
done
# A slug is text, which pgbench can only take from -D: one script per article,
# each with its own slug variable; pgbench picks among them at random.
ARTICLE_SCRIPTS=() PIPELINED_SCRIPTS=() AS_SENT_SCRIPTS=() ARTICLE_DEFINES=()
n=0
while read -r id slug; do
  for variant in plain pipelined as-sent; do
    file="$WORK/pgbench/article-$variant-$n.sql"
    {
      echo "\\set id $id"
      echo "\\set zero 0"
      echo "\\set upper :id + 1000"
      [[ "$variant" == plain ]] || echo "\\startpipeline"
      echo "${ARTICLE_SQL//:slug/:slug$n}"
      if [[ "$variant" == as-sent ]]; then
        echo "$PREVIOUS_AS_SENT_SQL"
        echo "$NEXT_AS_SENT_SQL"
      else
        echo "$PREVIOUS_SQL"
        echo "$NEXT_SQL"
      fi
      [[ "$variant" == plain ]] || echo "\\endpipeline"
    } >"$file"
    case "$variant" in
      plain) ARTICLE_SCRIPTS+=(-f "$file@1") ;;
      pipelined) PIPELINED_SCRIPTS+=(-f "$file@1") ;;
      as-sent) AS_SENT_SCRIPTS+=(-f "$file@1") ;;
    esac
  done
  ARTICLE_DEFINES+=(-D "slug$n=$slug")
  n=$((n + 1))
done < <(generate --list-article-keys "$PGBENCH_ARTICLES")

# ---------------------------------------------------------------------------
# The server and nginx.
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

# ---------------------------------------------------------------------------
# Load generators. Each prints "requests/s p50_ms p99_ms errors".
run_wrk() {  # PATHS CONNECTIONS SECONDS [expect-non-2xx]
  local paths="$1" conns="$2" seconds="$3" expect_status="${4:-0}" threads="$LOAD_THREADS" line
  ((threads <= conns)) || threads=$conns
  line="$(SITE_BENCH_PATHS="$paths" taskset -c "$LOAD_CPUS" wrk -t"$threads" -c"$conns" -d"${seconds}s" \
    --timeout 30s -s "$HERE/paths.lua" "$URL" | grep '^BENCH ')" || die "wrk failed"
  awk -v expect_status="$expect_status" '{
      for (i = 2; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
      errors = v["connect"] + v["read"] + v["write"] + v["timeout"] + (expect_status ? 0 : v["status"])
      printf "%.0f %.2f %.2f %d\n", v["requests"] / (v["duration_us"] / 1e6), v["p50_us"] / 1000, v["p99_us"] / 1000, errors
    }' <<<"$line"
}

# Runs pgbench for WARM + SECONDS (and one more, to cover its connecting);
# the figures come from its per-transaction log: the transactions that ended
# within SECONDS after the first WARM seconds, as wrk's warm-up leaves out
# the server's start.
run_pgbench() {  # CLIENTS SECONDS SCRIPT-ARGS...
  local clients="$1" seconds="$2" threads="$LOAD_THREADS" out logs
  shift 2
  ((threads <= clients)) || threads=$clients
  logs="$WORK/pgbench-log"
  rm -rf "$logs" && mkdir -p "$logs"
  out="$(cd "$logs" && taskset -c "$LOAD_CPUS" pgbench -n -M prepared -c "$clients" -j "$threads" \
    -T "$((WARM + seconds + 1))" --random-seed="$PGBENCH_SEED" -l --log-prefix="$logs/tx" \
    -h localhost -p 5432 -U tabloteka tablotekaweb "$@" 2>&1)" || { echo "$out" | tail -20 >&2; die "pgbench failed"; }
  local failed
  failed="$(awk '/number of failed transactions:/{print $5; exit}' <<<"$out")"
  cat "$logs"/tx* | awk -v warm="$WARM" -v seconds="$seconds" '
    { end_time = $5 + $6 / 1e6; t[NR] = end_time; latency[NR] = $3; if (NR == 1 || end_time < first) first = end_time }
    END { from = first + warm; to = from + seconds
          for (i = 1; i <= NR; i++) if (t[i] >= from && t[i] < to) print latency[i] }' |
    sort -n | awk -v seconds="$seconds" -v failed="${failed:-0}" '
      { v[NR] = $1 }
      END {
        if (NR == 0) { printf "0 0 0 %d\n", failed; exit }
        i50 = int(NR * 0.50); if (i50 < 1) i50 = 1
        i99 = int(NR * 0.99); if (i99 < 1) i99 = 1
        printf "%.0f %.2f %.2f %d\n", NR / seconds, v[i50] / 1000, v[i99] / 1000, failed
      }'
}

pgbench_for() {  # PAGE VARIANT CLIENTS
  local page="$1" variant="$2" clients="$3"
  case "$page/$variant" in
    front/*) run_pgbench "$clients" "$SLICE" -f "$WORK/pgbench/front-$variant.sql" ;;
    day/*) run_pgbench "$clients" "$SLICE" -f "$WORK/pgbench/day-$variant.sql" ;;
    article/statements) run_pgbench "$clients" "$SLICE" "${ARTICLE_DEFINES[@]}" "${ARTICLE_SCRIPTS[@]}" ;;
    article/pipelined) run_pgbench "$clients" "$SLICE" "${ARTICLE_DEFINES[@]}" "${PIPELINED_SCRIPTS[@]}" ;;
    article/as-sent) run_pgbench "$clients" "$SLICE" "${ARTICLE_DEFINES[@]}" "${AS_SENT_SCRIPTS[@]}" ;;
  esac
}

# ---------------------------------------------------------------------------
# Report pieces.
REPORT="$WORK/report.md"
TSV="$WORK/table.tsv"
: >"$REPORT"
report() { printf '%s\n' "$@" >>"$REPORT"; }

page_bytes() { curl -s -o /dev/null -w '%{size_download}' --max-time 60 "$URL$1"; }

# The median of each of the four figures of "rps p50 p99 errors" lines, the
# errors added up.
median_figures() {
  awk '{ for (i = 1; i <= 4; i++) v[i, NR] = $i }
    END {
      for (i = 1; i <= 3; i++) {
        for (a = 1; a <= NR; a++) x[a] = v[i, a]
        for (a = 2; a <= NR; a++) for (b = a; b > 1 && x[b - 1] > x[b]; b--) { t = x[b]; x[b] = x[b - 1]; x[b - 1] = t }
        m[i] = NR % 2 ? x[(NR + 1) / 2] : (x[NR / 2] + x[NR / 2 + 1]) / 2
      }
      errors = 0
      for (a = 1; a <= NR; a++) errors += v[4, a]
      printf "%.0f %.2f %.2f %d\n", m[1], m[2], m[3], errors
    }'
}

# One measured slice of a ceiling, pgbench or nginx for the 404, appended to
# FILE (not captured: nginx must stay this shell's to stop).
measure_ceiling() {  # PAGE VARIANT CONNECTIONS FILE
  local out
  if [[ "$2" == nginx ]]; then
    start_nginx
    run_wrk "$WORK/paths/404" "$3" "$WARM" 0 >/dev/null
    out="$(run_wrk "$WORK/paths/404" "$3" "$SLICE" 0)"
    stop_nginx
  else
    out="$(pgbench_for "$1" "$2" "$3")"
  fi
  [[ -n "$out" ]] || die "the ceiling $2 failed on $1 at $3 connections"
  echo "$out" >>"$4"
}

section_table() {
  say "table: ${#CONNECTIONS[@]} connection counts x 4 pages, $ROUNDS rounds of ${SLICE}s for the server and each ceiling"
  report "## Throughput beside the ceilings" "" \
    "| page | conns | req/s | p50 ms | p99 ms | errors | peak RSS MB | ceiling | ceiling /s | ceiling p50 ms | ceiling p99 ms | rate ratio | p99 ratio |" \
    "|---|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|"
  printf '# label\tpage\tconns\trps\tratio1\tratio2\trss_mb\n' >"$TSV"
  local page conns variant first rps p50 p99 errors rss_kb hwm ratio p99ratio r_rps r_p50 r_p99 r_err round slice
  local -a variants
  local -A ratios
  mkdir -p "$WORK/slices"
  for page in front day article 404; do
    case "$page" in
      front | day)
        variants=("listing:pgbench, listing statement" "equivalent:pgbench, equivalent statement"
          "without-content:pgbench, equivalent without content (as sent)")
        ;;
      article)
        variants=("statements:pgbench, 3 statements" "pipelined:pgbench, 3 pipelined"
          "as-sent:pgbench, 3 pipelined, neighbours without content (as sent)")
        ;;
      404) variants=("nginx:nginx, 19-byte file") ;;
    esac
    local expect=0
    [[ "$page" != 404 ]] || expect=1
    for conns in "${CONNECTIONS[@]}"; do
      say "  $page, $conns connections"
      rm -f "$WORK/slices/"*
      rss_kb=0
      # Server and ceilings take turns, so that other work on the machine
      # falls on both sides alike; each figure is the median of its rounds.
      for ((round = 0; round < ROUNDS; round++)); do
        start_server
        run_wrk "$WORK/paths/$page" "$conns" "$WARM" "$expect" >/dev/null
        slice="$(run_wrk "$WORK/paths/$page" "$conns" "$SLICE" "$expect")"
        [[ -n "$slice" ]] || die "wrk failed on $page at $conns connections"
        hwm="$(status_kb "$server_pid" VmHWM)"
        ((hwm <= rss_kb)) || rss_kb=$hwm
        stop_server
        echo "$slice" >>"$WORK/slices/server"
        for variant in "${variants[@]}"; do
          measure_ceiling "$page" "${variant%%:*}" "$conns" "$WORK/slices/${variant%%:*}"
        done
      done
      read -r rps p50 p99 errors <<<"$(median_figures <"$WORK/slices/server")"
      first=1
      ratios=()
      for variant in "${variants[@]}"; do
        read -r r_rps r_p50 r_p99 r_err <<<"$(median_figures <"$WORK/slices/${variant%%:*}")"
        ratio="$(awk -v a="$rps" -v b="$r_rps" 'BEGIN { if (b > 0) printf "%.0f%%", 100 * a / b; else print "-" }')"
        p99ratio="$(awk -v a="$p99" -v b="$r_p99" 'BEGIN { if (b > 0) printf "%.2fx", a / b; else print "-" }')"
        ratios[$first]="${ratio%\%}"
        local ref_name="${variant#*:}"
        ((r_err == 0)) || ref_name="$ref_name ($r_err failed)"
        if ((first)); then
          report "| $page | $conns | $rps | $p50 | $p99 | $errors | $(mb "$rss_kb") | $ref_name | $r_rps | $r_p50 | $r_p99 | $ratio | $p99ratio |"
        else
          report "| | | | | | | | $ref_name | $r_rps | $r_p50 | $r_p99 | $ratio | $p99ratio |"
        fi
        first=0
      done
      printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$page $conns" "$page" "$conns" "$rps" "${ratios[1]:-0}" "${ratios[0]:-NaN}" \
        "$(mb "$rss_kb")" >>"$TSV"
    done
  done
  report "" \
    "Each row: $ROUNDS rounds in which the server and then each ceiling run ${SLICE}s after a ${WARM}s warm-up;" \
    "every figure is the median of its rounds (errors: the sum). req/s, p50, p99: wrk against the server" \
    "(latencies of all requests); errors: failed connections, reads, writes, time-outs and unexpected statuses." \
    "peak RSS: the server's VmHWM, a fresh process each round, warm-up included (the largest of the rounds)." \
    "ceiling: the same work without the server: pgbench running the page's own statements (\`-M prepared\`," \
    "same client count; figures from its per-transaction log, leaving out its first ${WARM}s) or nginx for the 404." \
    "rate ratio = server req/s / ceiling /s; p99 ratio = server p99 / ceiling p99." ""
}

section_memory() {
  say "memory: idle RSS, then the ${SET[big_day_articles]}-article day ${BIG_DAY_REQUESTS} times"
  start_server
  sleep 1
  local idle_rss idle_hwm warm_rss
  idle_rss="$(status_kb "$server_pid" VmRSS)"
  idle_hwm="$(status_kb "$server_pid" VmHWM)"
  page_bytes / >/dev/null
  page_bytes "$SAMPLE_DAY_PATH" >/dev/null
  page_bytes "$SAMPLE_ARTICLE_PATH" >/dev/null
  page_bytes /nonexistent >/dev/null
  sleep 1
  warm_rss="$(status_kb "$server_pid" VmRSS)"
  stop_server

  start_server
  local bytes first_hwm first_rss started elapsed i after_rss after_hwm code
  started=$(date +%s.%N)
  bytes="$(page_bytes "$BIG_DAY_PATH")"
  elapsed="$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN {printf "%.2f", b - a}')"
  first_hwm="$(status_kb "$server_pid" VmHWM)"
  first_rss="$(status_kb "$server_pid" VmRSS)"
  for ((i = 1; i < BIG_DAY_REQUESTS; i++)); do
    code="$(curl -s -o /dev/null -w '%{http_code}' --max-time 120 "$URL$BIG_DAY_PATH")"
    [[ "$code" == 200 ]] || say "  big day request $i answered $code"
  done
  sleep 1
  after_rss="$(status_kb "$server_pid" VmRSS)"
  after_hwm="$(status_kb "$server_pid" VmHWM)"
  stop_server

  report "## Memory" "" \
    "| measurement | MB |" "|---|---:|" \
    "| idle RSS after start | $(mb "$idle_rss") |" \
    "| peak RSS of start-up | $(mb "$idle_hwm") |" \
    "| RSS after one front, day, article and 404 request | $(mb "$warm_rss") |" \
    "| big day ($BIG_DAY_PATH, ${SET[big_day_articles]} articles, $(mb "$((bytes / 1024))") MB page, ${elapsed}s): peak RSS of the first request | $(mb "$first_hwm") |" \
    "| RSS after the first request | $(mb "$first_rss") |" \
    "| RSS after $BIG_DAY_REQUESTS requests, one at a time | $(mb "$after_rss") |" \
    "| peak RSS over the $BIG_DAY_REQUESTS requests | $(mb "$after_hwm") |" \
    "" \
    "RSS after $BIG_DAY_REQUESTS requests / peak of one request: $(awk -v a="$after_rss" -v b="$first_hwm" 'BEGIN {printf "%.2fx", a / b}')" ""
}

# Busy jiffies and all jiffies of the CPUs in a comma list, from /proc/stat.
cpu_jiffies() {
  awk -v list=",$1," '$1 ~ /^cpu[0-9]+$/ && index(list, "," substr($1, 4) ",") {
      busy += $2 + $3 + $4 + $7 + $8; all += $2 + $3 + $4 + $5 + $6 + $7 + $8 } END { print busy, all }' /proc/stat
}
# User and system jiffies of a process and its threads, children included
# for nginx (its workers).
process_jiffies() {
  local pid total=0 j
  for pid in "$@"; do
    j="$(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0)"
    total=$((total + j))
  done
  echo "$total"
}
nginx_pids() { echo "$nginx_pid $(pgrep -P "$nginx_pid" | tr '\n' ' ')"; }

# One measured slice at CONNECTIONS of PATH on whatever serves port 8080,
# its CPU taken from PIDS: prints "rps us_per_page load_busy_pct server_busy_pct".
measure_cpu_slice() {  # PATH CONNECTIONS PIDS...
  local path="$1" conns="$2" j0 j1 l0 l1 s0 s1 rps
  shift 2
  echo "$path" >"$WORK/paths/cpu-one"
  run_wrk "$WORK/paths/cpu-one" "$conns" "$WARM" >/dev/null
  j0="$(process_jiffies "$@")"
  read -r -a l0 <<<"$(cpu_jiffies "$LOAD_CPUS")"
  read -r -a s0 <<<"$(cpu_jiffies "$SERVER_CPUS")"
  read -r rps _ <<<"$(run_wrk "$WORK/paths/cpu-one" "$conns" "$SLICE")"
  j1="$(process_jiffies "$@")"
  read -r -a l1 <<<"$(cpu_jiffies "$LOAD_CPUS")"
  read -r -a s1 <<<"$(cpu_jiffies "$SERVER_CPUS")"
  awk -v rps="$rps" -v j="$((j1 - j0))" -v hz="$(getconf CLK_TCK)" -v s="$SLICE" \
    -v lb="$((l1[0] - l0[0]))" -v la="$((l1[1] - l0[1]))" -v sb="$((s1[0] - s0[0]))" -v sa="$((s1[1] - s0[1]))" \
    'BEGIN { n = rps * s; printf "%.0f %.1f %.0f %.0f\n", rps, (n > 0 ? j * 1e6 / hz / n : 0),
             (la > 0 ? 100 * lb / la : 0), (sa > 0 ? 100 * sb / sa : 0) }'
}

section_cpu() {
  say "cpu: front, day and article page, the server against nginx with the same bytes, $ROUNDS rounds"
  local conns=64 page path name round
  local -a baseline_rows=()
  report "## CPU per page: the server against nginx moving the same bytes" "" \
    "| page | bytes | server req/s | server µs CPU/page | nginx req/s | nginx µs CPU/page | nginx/server CPU per page | load cores busy (server, nginx) | server cores busy (server, nginx) |" \
    "|---|---:|---:|---:|---:|---:|---:|---|---|"
  for page in front day article; do
    case "$page" in
      front) path=/ ;;
      day) path="$SAMPLE_DAY_PATH" ;;
      article) path="$SAMPLE_ARTICLE_PATH" ;;
    esac
    name="same-bytes-$page.html"
    : >"$WORK/slices/cpu-server"
    : >"$WORK/slices/cpu-nginx"
    : >"$WORK/slices/cpu-baseline"
    for ((round = 0; round < ROUNDS; round++)); do
      start_server
      curl -s -o "$WORK/static/$name" --max-time 60 "$URL$path"
      chmod a+r "$WORK/static/$name"
      measure_cpu_slice "$path" "$conns" "$server_pid" >>"$WORK/slices/cpu-server"
      stop_server
      if [[ -n "$BASELINE" ]]; then
        start_server "$BASELINE"
        measure_cpu_slice "$path" "$conns" "$server_pid" >>"$WORK/slices/cpu-baseline"
        stop_server
      fi
      start_nginx
      # shellcheck disable=SC2046
      measure_cpu_slice "/$name" "$conns" $(nginx_pids) >>"$WORK/slices/cpu-nginx"
      stop_nginx
    done
    local sr su sl ss nr nu nl ns
    read -r sr su sl ss <<<"$(sort -n -k2 "$WORK/slices/cpu-server" | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }')"
    read -r nr nu nl ns <<<"$(sort -n -k2 "$WORK/slices/cpu-nginx" | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }')"
    report "| $page ($path) | $(stat -c %s "$WORK/static/$name") | $sr | $su | $nr | $nu | $(awk -v a="$nu" -v b="$su" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }') | $sl%, $nl% | $ss%, $ns% |"
    if [[ -n "$BASELINE" ]]; then
      local br bu bl bs
      read -r br bu bl bs <<<"$(sort -n -k2 "$WORK/slices/cpu-baseline" | awk '{ a[NR] = $0 } END { print a[int((NR + 1) / 2)] }')"
      baseline_rows+=("| $page | $br | $bu | $sr | $su | $(awk -v a="$su" -v b="$bu" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }') | $(awk -v a="$nu" -v b="$bu" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }') |")
    fi
  done
  if [[ -n "$BASELINE" ]]; then
    report "" "Against the baseline $BASELINE, in the same rounds:" "" \
      "| page | baseline req/s | baseline µs CPU/page | server req/s | server µs CPU/page | server/baseline CPU per page | nginx/baseline CPU per page |" \
      "|---|---:|---:|---:|---:|---:|---:|" "${baseline_rows[@]}"
  fi
  report "" \
    "$conns connections; each figure the round with the median CPU per page. CPU per page: user and system time of" \
    "the server's threads (nginx: master and workers) during the ${SLICE}s slice over the requests answered in it." \
    "nginx serves the page the server gave in that round, saved as a static file, on the server's cores with as" \
    "many workers. Load cores busy well below 100% means wrk was not the limit." ""
}

section_bigday() {
  report "## The 20,000-article day on one loop" ""
  bigday_of "$WEB" "server"
  [[ -z "$BASELINE" ]] || bigday_of "$BASELINE" "baseline"
  report ""
}

bigday_of() {  # BINARY LABEL
  local big_cpu="${SERVER_CPUS%%,*}" requests=10 i j0 j1 bytes probe_pid
  big_cpu="${big_cpu%%-*}"
  say "bigday ($2): $BIG_DAY_PATH on one loop (CPU $big_cpu), $requests times, with a 404 every 2 ms"
  (cd "$WORK/site" && exec taskset -c "$big_cpu" "$1") >>"$WORK/server.log" 2>&1 &
  server_pid=$!
  wait_for_http "$server_pid" || die "the server did not start"
  bytes="$(page_bytes "$BIG_DAY_PATH")"
  j0="$(process_jiffies "$server_pid")"
  for ((i = 0; i < requests; i++)); do page_bytes "$BIG_DAY_PATH" >/dev/null; done
  j1="$(process_jiffies "$server_pid")"
  # The probe has the harness core to itself: the big pages are fetched from
  # the load cores.
  taskset -c "$HARNESS_CPUS" "${PROBE_PRIORITY[@]}" "$PROBE" --port 8080 --path /nonexistent --every-ms 2 --seconds 4 \
    >"$WORK/bigday-probes.txt" &
  probe_pid=$!
  sleep 0.5
  for ((i = 0; i < requests; i++)); do
    taskset -c "$LOAD_CPUS" curl -s -o /dev/null --max-time 60 "$URL$BIG_DAY_PATH" || true
  done
  wait "$probe_pid" || true
  stop_server
  report "- $2: $BIG_DAY_PATH: $bytes bytes; CPU per page, $requests requests one after another: $(awk -v j="$((j1 - j0))" -v hz="$(getconf CLK_TCK)" -v n="$requests" 'BEGIN { printf "%.1f ms", j * 1000 / hz / n }')" \
    "  - a 404 every 2 ms on the same loop meanwhile: $(sort -k2 -n "$WORK/bigday-probes.txt" | awk '{ v[NR] = $2; if ($2 > 5) over++ } END { printf "n=%d, p50 %.2f ms, p99 %.2f ms, max %.2f ms, %d over 5 ms", NR, v[int(NR * 0.5) + 1], v[int(NR * 0.99) + 1], v[NR], over }')"
}

expected_status() { [[ "$1" == 404 ]] && echo 404 || echo 200; }

# Requests PATH once and appends "KIND START-OFFSET CODE SECONDS BYTES" to
# FILE; the first answer with another status than the kind's own goes to
# FILE.KIND.body (status, then the start of the body).
probe() {  # FILE KIND PATH BASE-TIME MAX-TIME
  local file="$1" kind="$2" path="$3" base="$4" max="$5" start result body text
  start=$(date +%s.%N)
  body="$(mktemp "$WORK/probe.XXXXXX")"
  local curl_status=0
  result="$(curl -s -o "$body" -w '%{http_code} %{time_total} %{size_download}' --max-time "$max" "$URL$path")" ||
    curl_status=$?
  [[ -n "$result" ]] || result="000 $max 0"
  if [[ "${result%% *}" != "$(expected_status "$kind")" && ! -e "$file.$kind.body" ]]; then
    if [[ "${result%% *}" == 000 ]]; then
      case "$curl_status" in
        28) text="no answer within the probe's ${max}s" ;;
        52) text="connection closed without an answer" ;;
        56) text="connection reset or broken without an answer" ;;
        *) text="no answer (curl exit status $curl_status)" ;;
      esac
      printf '000\n%s after %.1f s\n' "$text" "$(cut -d' ' -f2 <<<"$result")" >"$file.$kind.body"
    else
      { echo "${result%% *}"; head -c 300 "$body"; } >"$file.$kind.body"
    fi
  fi
  rm -f "$body"
  echo "$kind $(awk -v a="$start" -v b="$base" 'BEGIN {printf "%.2f", a - b}') $result" >>"$file"
}

# "n=N p50=X ms max=Y ms statuses" of the probes of one kind in FILE
# started between FROM and TO seconds.
probe_summary() {  # FILE KIND FROM TO
  awk -v kind="$2" -v from="$3" -v to="$4" '$1 == kind && $2 >= from && $2 < to { print $4 * 1000, $3 }' "$1" |
    sort -n | awk '
      { t[NR] = $1; s[$2]++ }
      END {
        if (NR == 0) { print "no probes"; exit }
        i = int(NR / 2); if (i < 1) i = 1
        out = sprintf("n=%d, p50 %.1f ms, max %.1f ms, status", NR, t[i], t[NR])
        for (k in s) out = out sprintf(" %s:%d", (k == "000" ? "no answer" : k), s[k])
        print out
      }'
}

# The same, with p99, of the site-probe lines (epoch, ms, status) in FILE
# started between FROM and TO (epoch seconds).
fine_summary() {  # FILE FROM TO
  awk -v from="$2" -v to="$3" '$1 >= from && $1 < to { print $2, $3 }' "$1" |
    sort -n | awk '
      { t[NR] = $1; s[$2]++ }
      END {
        if (NR == 0) { print "no probes"; exit }
        i = int(NR / 2); if (i < 1) i = 1
        j = int(NR * 0.99 + 0.999); if (j < 1) j = 1
        out = sprintf("n=%d, p50 %.1f ms, p99 %.1f ms, max %.1f ms, status", NR, t[i], t[j], t[NR])
        for (k in s) out = out sprintf(" %s:%d", (k == "000" ? "no answer" : k), s[k])
        print out
      }'
}

# The slowest COUNT site-probe lines in FILE as "X ms at +S s", S counted
# from AT (epoch seconds).
slowest_probes() {  # FILE AT COUNT
  sort -k2,2 -gr "$1" | head -n "$3" |
    awk -v at="$2" '{ printf "%s%.1f ms at %+.2f s", (NR > 1 ? ", " : ""), $2, $1 - at }'
}

body_note() {  # FILE KIND
  local expected
  expected="$(expected_status "$2")"
  if [[ -e "$1.$2.body" ]]; then
    local code text
    code="$(head -n 1 "$1.$2.body")"
    text="$(tail -n +2 "$1.$2.body" | tr '\n|' '  ' | cut -c1-160)"
    if [[ "$code" == 000 ]]; then
      echo "first answer other than $expected: none, $text"
    else
      echo "first answer other than $expected: $code \`${text:-(empty body)}\`"
    fi
  else
    echo "every probe answered $expected"
  fi
}

faults_heading_done=0
faults_heading() {
  ((faults_heading_done)) || report "## Faults" ""
  faults_heading_done=1
}

section_lock() {
  say "faults: ${LOCK_SECONDS}s table lock under $LOCK_CLIENTS clients"
  local probes="$WORK/lock-probes" base locked_at released_at holder wrk_pid i
  : >"$probes"
  start_server
  # Normal latencies first.
  base=$(date +%s.%N)
  for ((i = 0; i < 5; i++)); do
    probe "$probes" 404 /nonexistent "$base" 5
    probe "$probes" front / "$base" 30
    probe "$probes" day "$SAMPLE_DAY_PATH" "$base" 30
    probe "$probes" article "$SAMPLE_ARTICLE_PATH" "$base" 30
  done
  local before_end
  before_end="$(awk -v a="$base" -v b="$(date +%s.%N)" 'BEGIN {printf "%.2f", b - a}')"

  SITE_BENCH_PATHS="$WORK/paths/db-mix" taskset -c "$LOAD_CPUS" wrk -t"$LOAD_THREADS" -c"$LOCK_CLIENTS" \
    -d"$((LOCK_SECONDS + 10))s" --timeout 60s -s "$HERE/paths.lua" "$URL" >"$WORK/lock-wrk.out" 2>&1 &
  wrk_pid=$!
  background_pids+=("$wrk_pid")
  # A 404 every 100 ms from one process, on the probes' core: under the load
  # before the lock, then through the lock.
  local fine="$WORK/lock-fine-probes" fine_pid
  taskset -c "$HARNESS_CPUS" "${PROBE_PRIORITY[@]}" "$PROBE" --port 8080 --path /nonexistent --every-ms 100 --seconds 2 >"$fine"
  pg_psql -d tablotekaweb -qAt >"$WORK/lock-holder.out" 2>&1 <<EOF &
BEGIN;
LOCK TABLE articles IN ACCESS EXCLUSIVE MODE;
SELECT 'locked', extract(epoch FROM clock_timestamp());
SELECT pg_sleep($LOCK_SECONDS);
COMMIT;
SELECT 'released', extract(epoch FROM clock_timestamp());
EOF
  holder=$!
  background_pids+=("$holder")
  for ((i = 0; i < 100; i++)); do
    grep -q '^locked' "$WORK/lock-holder.out" 2>/dev/null && break
    [[ "$(pg_value "select count(*) from pg_locks where mode = 'AccessExclusiveLock' and granted and relation = (select oid from pg_class where relname = 'articles')")" == 0 ]] || break
    sleep 0.1
  done
  taskset -c "$HARNESS_CPUS" "${PROBE_PRIORITY[@]}" "$PROBE" --port 8080 --path /nonexistent --every-ms 100 \
    --seconds "$((LOCK_SECONDS - 1))" --timeout-ms "$(((LOCK_SECONDS + 30) * 1000))" >>"$fine" &
  fine_pid=$!
  background_pids+=("$fine_pid")
  local probe_pids=() t
  for ((t = 0; t < LOCK_SECONDS - 1; t++)); do
    probe "$probes" 404 /nonexistent "$base" "$((LOCK_SECONDS + 30))" &
    probe_pids+=($!)
    # Half a second apart: curls started together on the probes' core delay
    # each other's answers by milliseconds.
    sleep 0.5
    if ((t % 5 == 1)); then
      probe "$probes" front / "$base" "$((LOCK_SECONDS + 30))" &
      probe_pids+=($!)
      probe "$probes" day "$SAMPLE_DAY_PATH" "$base" "$((LOCK_SECONDS + 30))" &
      probe_pids+=($!)
      probe "$probes" article "$SAMPLE_ARTICLE_PATH" "$base" "$((LOCK_SECONDS + 30))" &
      probe_pids+=($!)
    fi
    sleep 0.5
    kill -0 "$holder" 2>/dev/null || break
  done
  wait "$holder" || true
  locked_at="$(awk -F'|' '$1 == "locked" {print $2}' "$WORK/lock-holder.out")"
  released_at="$(awk -F'|' '$1 == "released" {print $2}' "$WORK/lock-holder.out")"
  [[ -n "$locked_at" && -n "$released_at" ]] || { cat "$WORK/lock-holder.out" >&2; die "the lock holder failed"; }
  # After the release: each database page by its own client, one request
  # after another, for 5 s.
  local recovery="$WORK/lock-recovery" kind path recovery_pids=()
  : >"$recovery"
  for kind in front day article; do
    case "$kind" in front) path=/ ;; day) path="$SAMPLE_DAY_PATH" ;; article) path="$SAMPLE_ARTICLE_PATH" ;; esac
    (
      deadline=$(($(date +%s) + 5))
      while (($(date +%s) < deadline)); do probe "$recovery" "$kind" "$path" "$released_at" 10; done
    ) &
    recovery_pids+=($!)
  done
  for pid in "${recovery_pids[@]}"; do wait "$pid" || true; done
  for pid in "${probe_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  wait "$fine_pid" || true
  wait "$wrk_pid" || true
  stop_server

  local lock_from lock_to
  lock_from="$(awk -v a="$locked_at" -v b="$base" 'BEGIN {printf "%.2f", a - b}')"
  lock_to="$(awk -v a="$released_at" -v b="$base" 'BEGIN {printf "%.2f", a - b}')"
  faults_heading
  report "### Table lock: \`LOCK TABLE articles IN ACCESS EXCLUSIVE MODE\` held ${LOCK_SECONDS}s" "" \
    "Load meanwhile: wrk, $LOCK_CLIENTS connections over front, day and article pages. Probes (curl): a 404 every second," \
    "each database page every 5 s (half a second after a 404), each its own connection. The lock was held $(awk -v a="$lock_from" -v b="$lock_to" 'BEGIN {printf "%.1f", b - a}') s." "" \
    "| probe | before the lock | started during the lock | answer |" "|---|---|---|---|"
  for kind in 404 front day article; do
    report "| $kind | $(probe_summary "$probes" "$kind" 0 "$before_end") | $(probe_summary "$probes" "$kind" "$lock_from" "$lock_to") | $(body_note "$probes" "$kind") |"
  done
  report "" "After the release: one client per page, each sending its requests one after another for 5 s." \
    "First 200: when the first request answered 200 had its answer, counted from the release." "" \
    "| page | first 200 after the release | requests in the 5 s |" "|---|---:|---|"
  for kind in front day article; do
    local first_ok
    first_ok="$(awk -v kind="$kind" '$1 == kind && $3 == 200 { printf "%.2f s", $2 + $4; exit }' "$recovery")"
    report "| $kind | ${first_ok:-never} | $(probe_summary "$recovery" "$kind" -1 100) |"
  done
  awk -v a="$locked_at" -v b="$released_at" '$1 >= a && $1 < b' "$fine" >"$fine.during"
  report "" "A 404 every 100 ms, each on its own connection, from one process (site_probe) on the probes' core:" "" \
    "| 404 every 100 ms | under the load, before the lock | started during the lock |" "|---|---|---|" \
    "| latency | $(fine_summary "$fine" 0 "$locked_at") | $(fine_summary "$fine.during" 0 1e12) |" "" \
    "Slowest during the lock (from the lock's start): $(slowest_probes "$fine.during" "$locked_at" 5)." ""
  report "" "wrk under the lock: $(grep -E '^BENCH' "$WORK/lock-wrk.out" | sed 's/^BENCH //')" ""
  # The raw series, for a closer look: epoch seconds throughout.
  mkdir -p "$BUILD/results"
  {
    echo "# locked $locked_at released $released_at base $base"
    echo "# curl probes: kind start-offset status seconds bytes"
    cat "$probes"
    echo "# site_probe: start-epoch ms status"
    cat "$fine"
  } >"$BUILD/results/lock-probes.txt"
}

section_stall() {
  say "faults: $STALLED_CLIENTS non-reading clients for ${STALL_SECONDS}s"
  # Slow readers: connections that send a request for the largest page and
  # never read the answer.
  local stall="$WORK/stall-probes" stall_pid base before_end i
  : >"$stall"
  start_server
  base=$(date +%s.%N)
  for ((i = 0; i < 5; i++)); do
    probe "$stall" 404 /nonexistent "$base" 5
    probe "$stall" article "$SAMPLE_ARTICLE_PATH" "$base" 30
    probe "$stall" front / "$base" 30
  done
  before_end="$(awk -v a="$base" -v b="$(date +%s.%N)" 'BEGIN {printf "%.2f", b - a}')"
  bash -c '
    for ((i = 0; i < $1; i++)); do
      exec {fd}<>/dev/tcp/127.0.0.1/8080 || exit 1
      printf "GET %s HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n" "$2" >&$fd
    done
    sleep "$3"' stalled "$STALLED_CLIENTS" "$BIG_DAY_PATH" "$STALL_SECONDS" &
  stall_pid=$!
  background_pids+=("$stall_pid")
  sleep 1
  local stall_from stall_deadline
  stall_from="$(awk -v a="$base" -v b="$(date +%s.%N)" 'BEGIN {printf "%.2f", b - a}')"
  stall_deadline=$(($(date +%s) + STALL_SECONDS - 2))
  while (($(date +%s) < stall_deadline)); do
    probe "$stall" 404 /nonexistent "$base" "$((STALL_SECONDS + 30))"
    probe "$stall" article "$SAMPLE_ARTICLE_PATH" "$base" "$((STALL_SECONDS + 30))"
    probe "$stall" front / "$base" "$((STALL_SECONDS + 30))"
  done
  local stall_rss
  stall_rss="$(status_kb "$server_pid" VmHWM)"
  wait "$stall_pid" || true
  stop_server
  faults_heading
  report "### $STALLED_CLIENTS clients that stop reading the largest page ($BIG_DAY_PATH) for ${STALL_SECONDS}s" "" \
    "Another client meanwhile requests a 404, an article and the front page one after another." \
    "Peak RSS of the server: $(mb "$stall_rss") MB." "" \
    "| probe | before | while the $STALLED_CLIENTS clients hold their answers |" "|---|---|---|"
  for kind in 404 article front; do
    report "| $kind | $(probe_summary "$stall" "$kind" 0 "$before_end") | $(probe_summary "$stall" "$kind" "$stall_from" 100000) |"
  done
  report ""
}

draw_chart() {  # TSV PNG
  gnuplot -e "tsv='$1'; png='$2'; heading='Site benchmark: $MODE run, $(date +%F), commit $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown), server on CPUs $SERVER_CPUS'" \
    "$HERE/chart.gp"
}


# Page sizes, from one server run.
start_server
FRONT_BYTES="$(page_bytes /)" DAY_BYTES="$(page_bytes "$SAMPLE_DAY_PATH")" ARTICLE_BYTES="$(page_bytes "$SAMPLE_ARTICLE_PATH")"
stop_server

# ---------------------------------------------------------------------------
report "# Site benchmark: $MODE run" "" \
  "- when: $(date '+%F %T %Z'); commit $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)$(git -C "$ROOT" diff --quiet 2>/dev/null || echo ' (with uncommitted changes)')" \
  "- machine: $ncpu usable CPUs ($(awk -F': ' '/^model name/{print $2; exit}' /proc/cpuinfo)), ${mem_mb} MB memory, $(uname -r)" \
  "- pinned with taskset: server and nginx on CPUs $SERVER_CPUS; PostgreSQL on $DB_CPUS; wrk and pgbench on $LOAD_CPUS ($LOAD_THREADS threads); probes and this script on $HARNESS_CPUS${CPU_NOTE:+. Note: $CPU_NOTE}" \
  "- network: $NETNS, loopback only" \
  "- load average at the start (other work on the machine shows here): $LOADAVG_START" \
  "- data: $ROW_COUNT articles ($TABLE_SIZE with indexes), ${SET[span_articles]} from ${SET[first_day]} to ${SET[last_day]} (text 2-12 KB), ${SET[big_day_articles]} on ${SET[big_day]} (text 300-700 bytes); seed ${SET[seed]}; loaded in ${LOAD_SECONDS}s; PostgreSQL $(pg_value "show server_version"), shared_buffers ${shared_mb}MB" \
  "- pages: front page / ($FRONT_COUNT articles, $FRONT_BYTES bytes), day pages over all $(wc -l <"$WORK/paths/day") days ($SAMPLE_DAY_PATH: $DAY_BYTES bytes), article pages over $ARTICLE_PATHS ids (pgbench: $PGBENCH_ARTICLES of them; $SAMPLE_ARTICLE_PATH: $ARTICLE_BYTES bytes), 404 /nonexistent" \
  "- each measurement: ${WARM}s warm-up, then ${SLICE}s measured, $ROUNDS rounds; wrk and pgbench $LOAD_THREADS threads" ""

for section in $sections; do
  case "$section" in
    table) section_table ;;
    memory) section_memory ;;
    faults) section_lock; section_stall ;;
    lock) section_lock ;;
    stall) section_stall ;;
    cpu) mkdir -p "$WORK/slices"; section_cpu ;;
    bigday) section_bigday ;;
    *) die "unknown section $section (table, memory, faults, lock, stall, cpu, bigday)" ;;
  esac
done
[[ "$(date +%F)" == "$END_DAY" ]] || report "Note: the date changed during the run; front-page rows after midnight show an empty day." ""

report "Load average at the end: $(cut -d" " -f1-3 /proc/loadavg)."
mkdir -p "$BUILD/results"
cp "$REPORT" "$BUILD/results/report.md"
outputs="$BUILD/results/report.md"
if [[ -s "$TSV" ]]; then
  cp "$TSV" "$BUILD/results/table.tsv"
  draw_chart "$TSV" "$BUILD/results/chart.png" && outputs="$outputs, $BUILD/results/chart.png"
fi
if [[ -n "$name" ]]; then
  cp "$REPORT" "$HERE/results-$name.md"
  outputs="$outputs, $HERE/results-$name.md"
  if [[ -s "$TSV" ]]; then
    cp "$TSV" "$HERE/results-$name.tsv"
    cp "$BUILD/results/chart.png" "$ROOT/docs/site-bench-$name.png"
    outputs="$outputs, $HERE/results-$name.tsv, $ROOT/docs/site-bench-$name.png"
  fi
fi
cat "$REPORT"
say "written: $outputs"
