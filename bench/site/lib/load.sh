# shellcheck shell=bash
# Load generators. Each prints "requests/s p50_ms p99_ms errors".

run_wrk() {  # PATHS CONNECTIONS SECONDS [expect-non-2xx]
  local paths="$1" conns="$2" seconds="$3" expect_status="${4:-0}" threads="$LOAD_THREADS" line
  ((threads <= conns)) || threads=$conns
  line="$(SITE_BENCH_PATHS="$paths" taskset -c "$LOAD_CPUS" wrk -t"$threads" -c"$conns" -d"${seconds}s" \
    --timeout 30s -s "$HERE/paths.lua" "$URL" | grep '^BENCH ')" || die "wrk failed"
  if ((expect_status)); then
    "$STATS" wrk --expect-status <<<"$line"
  else
    "$STATS" wrk <<<"$line"
  fi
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
  cat "$logs"/tx* | "$STATS" pgbench --warm "$WARM" --seconds "$seconds" --failed "${failed:-0}"
}
