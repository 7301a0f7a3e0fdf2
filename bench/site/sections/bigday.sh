# shellcheck shell=bash
# The big day on a server of one loop, with a 404 every 2 ms on that loop.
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
    "  - a 404 every 2 ms on the same loop meanwhile: $(awk '{ print $2 }' "$WORK/bigday-probes.txt" | "$STATS" loop --over 5)"
}
