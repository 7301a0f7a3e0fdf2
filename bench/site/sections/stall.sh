# shellcheck shell=bash
# Clients that stop reading the largest page while requests are timed.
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
