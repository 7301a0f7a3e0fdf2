#!/usr/bin/env bash
# Serving under two faults, from the real binary:
#
#   bash bench/faults/serving.sh [--web BINARY] [--sections logpipe,nonreaders]
#
#   logpipe     standard output a pipe that nobody reads; 5,000 and then
#               20,000 views of the newest article (each logs an "Err 4:"
#               line), a 404 timed every 100 ms meanwhile; then SIGTERM,
#               timed to the process's end.
#   nonreaders  1,000 clients ask for the biggest day page (20,000 articles)
#               and never read; 5 normal readers of that page meanwhile, a 404
#               timed every 100 ms; the server's peak RSS.
#   trickle     45 new such clients a second for 40 s (their connections
#               end only at the write time-out); the server's peak RSS.
#
# The server (Release, ./build by default) runs on 2 cores, PostgreSQL and
# the clients on others, all in a private network namespace (the site needs
# 127.0.0.1:8080 and the database localhost:5432). Needs root for that, as
# the tests do; wants curl. Prints one line per figure.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
readonly ROOT
web="$ROOT/build/cmd/web/web"
generator="$ROOT/build/bench/site/site_articles"
sections="logpipe nonreaders"
args=("$@")
while (($#)); do
  case "$1" in
    --web) web="$(readlink -f "${2:?--web wants a path}")"; shift ;;
    --sections) sections="${2//,/ }"; shift ;;
    *) echo "faults: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
say() { printf 'faults: %s\n' "$*"; }

if [[ -z "${FAULTS_INSIDE:-}" ]]; then
  export FAULTS_INSIDE=1
  exec unshare -n -- bash -c 'ip link set lo up && exec bash "$0" "$@"' "${BASH_SOURCE[0]}" --web "$web" --sections "${sections// /,}"
fi
[[ -x "$web" && -x "$generator" ]] || { say "missing $web or $generator (build ./build first)"; exit 1; }

read -ra CPUS <<<"$(awk '/^Cpus_allowed_list/{print $2}' /proc/self/status | tr ',' ' ')"
ncpu=$(nproc)
((ncpu >= 6)) || { say "wants 6 cores or more"; exit 1; }
SERVER_CPUS="2,3" DB_CPUS="4,5" CLIENT_CPUS="6-$((ncpu - 1))"
# The clients hold more descriptors than the usual soft limit.
ulimit -Sn "$(ulimit -Hn)"

export TABLOTEKA_DB_PASSWORD="faults pass phrase"
WORK="$(mktemp -d /tmp/faults.XXXXXX)"
chmod 755 "$WORK"
server_pid=""
cleanup() {
  [[ -z "$server_pid" ]] || kill -KILL "$server_pid" 2>/dev/null || true
  jobs -p | xargs -r kill 2>/dev/null || true
  bash "$ROOT/scripts/pg-cluster.sh" stop "$WORK/pg" >/dev/null 2>&1 || true
  rm -rf -- "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

taskset -c "$DB_CPUS" bash "$ROOT/scripts/pg-cluster.sh" start "$WORK/pg" 5432 >/dev/null
end_day="$(date +%F)"
"$generator" --end "$end_day" --days 2 --articles 400 --big-day 20000 |
  bash "$ROOT/scripts/pg-cluster.sh" psql "$WORK/pg" 5432 -q -c "COPY articles FROM STDIN"
big_day="$("$generator" --end "$end_day" --days 2 --articles 400 --big-day 20000 --summary | awk -F= '$1=="big_day"{print $2}')"
newest="$(bash "$ROOT/scripts/pg-cluster.sh" psql "$WORK/pg" 5432 -qAtc "select '/' || id || '/' || slug from articles order by id desc limit 1")"
URL=http://127.0.0.1:8080

start_server() {  # $1: where standard output goes
  (cd "$ROOT" && exec taskset -c "$SERVER_CPUS" "$web" >"$1" 2>"$WORK/stderr") &
  server_pid=$!
  for _ in $(seq 100); do curl -so /dev/null "$URL/nonexistent" && return 0; sleep 0.1; done
  say "the server did not start"; exit 1
}

# Times a 404 every 100 ms until $1 exists; prints the slowest and the count
# of failures.
probe_404() {
  local stop="$1" worst=0 worst_at=0 fails=0 n=0 t start=$EPOCHREALTIME
  while [[ ! -e "$stop" ]]; do
    if t="$(taskset -c "$CLIENT_CPUS" curl -s -o /dev/null -m 10 -w '%{http_code} %{time_total}' "$URL/nonexistent")" && [[ "$t" == 404* ]]; then
      t="${t#* }"
      echo "$t" >>"$stop.times"
      if awk -v a="$t" -v b="$worst" 'BEGIN{exit !(a > b)}'; then
        worst="$t"
        worst_at="$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN{printf "%.1f", b - a}')"
      fi
    else
      fails=$((fails + 1))
    fi
    n=$((n + 1))
    sleep 0.1
  done
  local median over
  median="$(sort -n "$stop.times" 2>/dev/null | awk '{v[NR] = $1} END {if (NR) printf "%.1f ms", v[int((NR + 1) / 2)] * 1000}')"
  over="$(awk '$1 >= 0.1' "$stop.times" 2>/dev/null | wc -l)"
  rm -f "$stop.times"
  echo "404 probes: $n, median $median, slowest $(awk -v t="$worst" 'BEGIN{printf "%.1f ms", t * 1000}') (${worst_at} s after the first), $over of 100 ms or more, failed or slower than 10 s: $fails"
}

views() {  # $1 views of the newest article over 8 keep-alive connections
  local per=$(($1 / 8)) i urls=()
  for ((i = 0; i < per; i++)); do urls+=(-o /dev/null "$URL$newest"); done
  for ((i = 0; i < 8; i++)); do
    # 5 s for each view, 30 s for them all: a site that stopped answering
    # shows as 000 codes, not as a script that hangs
    timeout 30 taskset -c "$CLIENT_CPUS" curl -s -m 5 -w '%{http_code}\n' "${urls[@]}" &
  done | sort | uniq -c | awk '{printf "%s x %s; ", $1, $2}'
  wait
}

logpipe() {
  say "logpipe: standard output a pipe that nobody reads"
  mkfifo "$WORK/out"
  exec {holder}<>"$WORK/out"  # keeps the pipe open, never read
  start_server "$WORK/out"
  rm -f "$WORK/stop"
  probe_404 "$WORK/stop" >"$WORK/probe" &
  local probe=$!
  for n in 5000 20000; do
    local t0=$SECONDS
    say "logpipe: $n views of $newest: $(views "$n")in $((SECONDS - t0)) s"
  done
  touch "$WORK/stop"; wait "$probe"
  say "logpipe: $(cat "$WORK/probe")"
  local t0 t1 status
  t0=$(date +%s.%N)
  kill -TERM "$server_pid"
  status=0
  # a pipe still full: the process must end all the same
  for _ in $(seq 200); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  t1=$(date +%s.%N)
  if kill -0 "$server_pid" 2>/dev/null; then
    say "logpipe: SIGTERM: still running after 20 s; reading the pipe now"
    cat "$WORK/out" >/dev/null &
    for _ in $(seq 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    t1=$(date +%s.%N)
    kill -KILL "$server_pid" 2>/dev/null || true
  fi
  wait "$server_pid" || status=$?
  server_pid=""
  say "logpipe: SIGTERM to exit: $(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.2f s", b - a}'), status $status"
  exec {holder}>&-
  rm -f "$WORK/out"
}

nonreaders() {
  say "nonreaders: 1,000 clients of /dan/$big_day that never read"
  start_server /dev/null
  local page="$URL/dan/$big_day"
  taskset -c "$CLIENT_CPUS" curl -s -o "$WORK/page" "$page"
  say "nonreaders: the page is $(stat -c %s "$WORK/page") bytes; RSS before: $(awk '/VmRSS/{print $2, $3}' /proc/$server_pid/status)"
  rm -f "$WORK/stop"
  probe_404 "$WORK/stop" >"$WORK/probe" &
  local probe=$!
  # The crowd: one bash holding 1,000 connections, each with its request sent.
  taskset -c "$CLIENT_CPUS" bash -c '
    fds=()
    for ((i = 0; i < 1000; i++)); do
      exec {fd}<>/dev/tcp/127.0.0.1/8080 || continue
      printf "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" "$1" >&$fd
      fds+=($fd)
    done
    echo "${#fds[@]}" >"$2/crowd"
    sleep 40' _ "/dan/$big_day" "$WORK" &
  local crowd=$!
  sleep 2
  local i readers=()
  for ((i = 0; i < 5; i++)); do
    taskset -c "$CLIENT_CPUS" curl -s -o "$WORK/reader$i" -m 60 -w "reader $i: %{http_code} %{size_download} bytes in %{time_total} s\n" "$page" >"$WORK/reader$i.txt" &
    readers+=($!)
  done
  wait "${readers[@]}" || true
  local whole=0
  for ((i = 0; i < 5; i++)); do
    say "nonreaders: $(cat "$WORK/reader$i.txt")"
    cmp -s "$WORK/reader$i" "$WORK/page" && whole=$((whole + 1))
  done
  sleep 5
  touch "$WORK/stop"; wait "$probe"
  say "nonreaders: crowd of $(cat "$WORK/crowd" 2>/dev/null || echo '?'); readers with the whole page: $whole of 5"
  say "nonreaders: $(cat "$WORK/probe")"
  say "nonreaders: peak RSS $(awk '/VmHWM/{print $2, $3}' /proc/$server_pid/status)"
  kill "$crowd" 2>/dev/null || true
  wait "$crowd" 2>/dev/null || true
  kill -TERM "$server_pid"; wait "$server_pid" || true
  server_pid=""
}

trickle() {
  say "trickle: 45 new clients a second of /dan/$big_day that never read, for 40 s"
  start_server /dev/null
  local page="$URL/dan/$big_day"
  rm -f "$WORK/stop"
  probe_404 "$WORK/stop" >"$WORK/probe" &
  local probe=$!
  taskset -c "$CLIENT_CPUS" bash -c '
    fds=()
    for ((s = 0; s < 40; s++)); do
      for ((i = 0; i < 45; i++)); do
        exec {fd}<>/dev/tcp/127.0.0.1/8080 || continue
        printf "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" "$1" >&$fd
        fds+=($fd)
      done
      sleep 1
    done' _ "/dan/$big_day" &
  local crowd=$! rss=0 r
  while kill -0 "$crowd" 2>/dev/null; do
    r="$(awk '/VmRSS/{print $2}' /proc/$server_pid/status)"
    ((r > rss)) && rss=$r
    sleep 0.5
  done
  local code
  code="$(taskset -c "$CLIENT_CPUS" curl -s -o "$WORK/reader" -m 60 -w '%{http_code}' "$page")"
  touch "$WORK/stop"; wait "$probe"
  say "trickle: a reader afterwards: $code, $(stat -c %s "$WORK/reader") bytes"
  say "trickle: $(cat "$WORK/probe")"
  say "trickle: highest RSS sampled $((rss / 1024)) MB, peak RSS $(awk '/VmHWM/{print $2, $3}' /proc/$server_pid/status)"
  kill -TERM "$server_pid"; wait "$server_pid" || true
  server_pid=""
}

for section in $sections; do "$section"; done
