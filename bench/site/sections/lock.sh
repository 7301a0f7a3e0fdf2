# shellcheck shell=bash
# A table lock held by another session while requests are timed.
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
