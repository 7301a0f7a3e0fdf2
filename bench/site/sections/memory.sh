# shellcheck shell=bash
# Idle RSS, and the big day requested one at a time.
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
    "RSS after $BIG_DAY_REQUESTS requests / peak of one request: $("$STATS" ratio "$after_rss" "$first_hwm" --times)" ""
}
