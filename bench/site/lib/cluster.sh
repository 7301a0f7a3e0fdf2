# shellcheck shell=bash
# The database: a throwaway cluster loaded with the benchmark's article set, and the paths wrk requests.

pg_psql() { bash "$ROOT/scripts/pg-cluster.sh" psql "$CLUSTER" 5432 "$@"; }
pg_value() { pg_psql -d tablotekaweb -qAtc "$1"; }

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
