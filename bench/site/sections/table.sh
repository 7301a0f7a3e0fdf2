# shellcheck shell=bash
# Throughput of each page beside its ceilings (pgbench, nginx), with peak RSS.
section_table() {
  say "table: ${#CONNECTIONS[@]} connection counts x 4 pages, $ROUNDS rounds of ${SLICE}s for the server and each ceiling"
  report "## Throughput beside the ceilings" "" \
    "| page | conns | req/s | p50 ms | p99 ms | errors | peak RSS MB | ceiling | ceiling /s | ceiling p50 ms | ceiling p99 ms | rate ratio | p99 ratio |" \
    "|---|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|"
  printf '# label\tpage\tconns\trps\tratio1\tratio2\trss_mb\n' >"$TSV"
  local page conns variant first rps p50 p99 errors rss_kb hwm ratio p99ratio r_rps r_p50 r_p99 r_err round slice
  local -a variants
  local -A ratios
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
      read -r rps p50 p99 errors <<<"$("$STATS" figures <"$WORK/slices/server")"
      first=1
      ratios=()
      for variant in "${variants[@]}"; do
        read -r r_rps r_p50 r_p99 r_err <<<"$("$STATS" figures <"$WORK/slices/${variant%%:*}")"
        ratio="$("$STATS" ratio "$rps" "$r_rps" --percent)"
        p99ratio="$("$STATS" ratio "$p99" "$r_p99" --times)"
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
