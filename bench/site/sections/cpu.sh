# shellcheck shell=bash
# CPU per page: the server against nginx serving the very same bytes.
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
    read -r sr su sl ss <<<"$("$STATS" median-row --key 2 <"$WORK/slices/cpu-server")"
    read -r nr nu nl ns <<<"$("$STATS" median-row --key 2 <"$WORK/slices/cpu-nginx")"
    report "| $page ($path) | $(stat -c %s "$WORK/static/$name") | $sr | $su | $nr | $nu | $("$STATS" ratio "$nu" "$su" --fixed) | $sl%, $nl% | $ss%, $ns% |"
    if [[ -n "$BASELINE" ]]; then
      local br bu bl bs
      read -r br bu bl bs <<<"$("$STATS" median-row --key 2 <"$WORK/slices/cpu-baseline")"
      baseline_rows+=("| $page | $br | $bu | $sr | $su | $("$STATS" ratio "$su" "$bu" --fixed) | $("$STATS" ratio "$nu" "$bu" --fixed) |")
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
