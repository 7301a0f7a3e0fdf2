# shellcheck shell=bash
# The report: its lines, its heading, the chart and where the results go.

REPORT="$WORK/report.md"
TSV="$WORK/table.tsv"
: >"$REPORT"
report() { printf '%s\n' "$@" >>"$REPORT"; }

page_bytes() { curl -s -o /dev/null -w '%{size_download}' --max-time 60 "$URL$1"; }

draw_chart() {  # TSV PNG
  gnuplot -e "tsv='$1'; png='$2'; heading='Site benchmark: $MODE run, $(date +%F), commit $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown), server on CPUs $SERVER_CPUS'" \
    "$HERE/chart.gp"
}

# The run's heading: when, where, on which cores, with which data.
report_heading() {
  report "# Site benchmark: $MODE run" "" \
    "- when: $(date '+%F %T %Z'); commit $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)$(git -C "$ROOT" diff --quiet 2>/dev/null || echo ' (with uncommitted changes)')" \
    "- machine: $ncpu usable CPUs ($(awk -F': ' '/^model name/{print $2; exit}' /proc/cpuinfo)), ${mem_mb} MB memory, $(uname -r)" \
    "- pinned with taskset: server and nginx on CPUs $SERVER_CPUS; PostgreSQL on $DB_CPUS; wrk and pgbench on $LOAD_CPUS ($LOAD_THREADS threads); probes and this script on $HARNESS_CPUS${CPU_NOTE:+. Note: $CPU_NOTE}" \
    "- network: $NETNS, loopback only" \
    "- load average at the start (other work on the machine shows here): $LOADAVG_START" \
    "- data: $ROW_COUNT articles ($TABLE_SIZE with indexes), ${SET[span_articles]} from ${SET[first_day]} to ${SET[last_day]} (text 2-12 KB), ${SET[big_day_articles]} on ${SET[big_day]} (text 300-700 bytes); seed ${SET[seed]}; loaded in ${LOAD_SECONDS}s; PostgreSQL $(pg_value "show server_version"), shared_buffers ${shared_mb}MB" \
    "- pages: front page / ($FRONT_COUNT articles, $FRONT_BYTES bytes), day pages over all $(wc -l <"$WORK/paths/day") days ($SAMPLE_DAY_PATH: $DAY_BYTES bytes), article pages over $ARTICLE_PATHS ids (pgbench: $PGBENCH_ARTICLES of them; $SAMPLE_ARTICLE_PATH: $ARTICLE_BYTES bytes), 404 /nonexistent" \
    "- each measurement: ${WARM}s warm-up, then ${SLICE}s measured, $ROUNDS rounds; wrk and pgbench $LOAD_THREADS threads" ""
}

# The report, its TSV and chart to build-site/results/ (and under --name to
# bench/site/results-NAME.md and docs/site-bench-NAME.png); the report to the standard output.
write_results() {
  local outputs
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
}
