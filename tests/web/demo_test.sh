#!/usr/bin/env bash
# The demo's first run, in a private network namespace so that its fixed
# ports 5432 and 8080 are its own: however the demo ends (closing the
# terminal, Ctrl-C, kill, an error) its site, database server and folder are
# gone; a database an earlier demo left on 5432 is named, with the way to
# stop it; and run as root from a checkout the postgres user cannot enter,
# it prints no complaint about that directory.
#
#   demo_test.sh WEB_BINARY        (re-runs itself inside the namespace)
set -euo pipefail

readonly SKIP=77
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
readonly HERE ROOT
web_binary="$(realpath "$1")"

if [[ -z "${DEMO_TEST_IN_NAMESPACE:-}" ]]; then
  if [[ "$(id -u)" -ne 0 ]] || ! unshare -n true 2>/dev/null; then
    echo "demo test skipped: it needs root and a private network namespace (unshare -n)"
    exit "$SKIP"
  fi
  exec unshare -n env DEMO_TEST_IN_NAMESPACE=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi

passes=0 failures=0
check() {
  local what="$1"
  shift
  if "$@"; then
    echo "ok: $what"
    passes=$((passes + 1))
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A copy of the checkout in a folder only root may enter.
checkout="$(mktemp -d /tmp/demo-checkout.XXXXXX)"
chmod 700 "$checkout"
cp -r "$ROOT/scripts" "$ROOT/db" "$ROOT/web" "$checkout/"
log="$checkout/demo.log"
# The demo folders of this test go to a folder of its own, so that "demo.sh
# stop" meets no other demo on the machine.
export ARHIVNIK_DEMO_TMP
ARHIVNIK_DEMO_TMP="$(mktemp -d /tmp/demo-test.XXXXXX)"
chmod 755 "$ARHIVNIK_DEMO_TMP"
trap 'bash "$checkout/scripts/demo.sh" stop >/dev/null 2>&1 || true; rm -rf -- "$checkout" "$ARHIVNIK_DEMO_TMP"' EXIT

serving() {
  local status
  status="$( (exec 3<>/dev/tcp/127.0.0.1/8080 && printf 'GET / HTTP/1.0\r\n\r\n' >&3 && head -n 1 <&3) 2>/dev/null || true)"
  [[ "$status" == "HTTP/1.1 200"* ]]
}

# Starts the demo in a session of its own and waits until it serves; sets
# demo_pid (the process to signal), folder and server_pid. With "terminal"
# the demo runs on a pseudo-terminal held by script(1): killing that closes
# the terminal, as closing a window does, and later output fails.
start_demo() {
  if [[ "${1:-}" == terminal ]]; then
    (cd "$checkout" && exec setsid script -qfec "env ARHIVNIK_DEMO_BINARY='$web_binary' bash scripts/demo.sh" "$log") \
      >/dev/null 2>&1 </dev/null &
  else
    (cd "$checkout" && exec setsid env ARHIVNIK_DEMO_BINARY="$web_binary" bash scripts/demo.sh) >"$log" 2>&1 &
  fi
  demo_pid=$!
  for _ in $(seq 300); do
    serving && break
    kill -0 "$demo_pid" 2>/dev/null || break
    sleep 0.1
  done
  folder="$(grep -o "$ARHIVNIK_DEMO_TMP/arhivnik-demo\.[A-Za-z0-9]*" "$log" | head -n 1)"
  server_pid="$(sed -n 1p "$folder/pg/postmaster.pid" 2>/dev/null || true)"
  script_pid="$(cat "$folder/demo.pid" 2>/dev/null || true)"
  serving
}

# A process that has exited but waits for its new parent to collect it
# counts as gone.
process_gone() {
  [[ -z "$1" || ! -d "/proc/$1" ]] || grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

# The demo script itself has ended (under script(1) it outlives the process
# we started).
waits_for_exit() {
  for _ in $(seq 200); do
    if process_gone "$script_pid" && ! kill -0 "$demo_pid" 2>/dev/null; then
      wait "$demo_pid" 2>/dev/null || true
      return 0
    fi
    sleep 0.1
  done
  return 1
}

all_gone() {
  [[ -n "$folder" && ! -e "$folder" ]] && process_gone "$server_pid" && port_free 5432 && port_free 8080
}

no_directory_complaint() { ! grep -q 'could not change directory' "$log"; }

# How a demo can end: a signal to its whole process group as a terminal
# sends it, or to the script alone.
for ending in "closing the terminal:KILL:terminal" "a hang-up:HUP:group" "Ctrl-C:INT:group" "kill:TERM:script"; do
  IFS=: read -r name signal target <<<"$ending"
  if ! start_demo "$target"; then
    check "the demo serves before $name" false
    cat "$log"
    continue
  fi
  case "$target" in
    terminal) kill -KILL "$demo_pid" ;;  # script(1) dies, the terminal closes
    group) kill "-$signal" -- "-$demo_pid" ;;
    script) kill "-$signal" "$demo_pid" ;;
  esac
  check "the demo ends on $name" waits_for_exit
  check "$name leaves no server, folder or port behind" all_gone
  check "no complaint about the checkout's directory ($name)" no_directory_complaint
done

# An error after the database started: the binary to serve is missing.
(cd "$checkout" && ARHIVNIK_DEMO_BINARY=/nonexistent/web bash scripts/demo.sh) >"$log" 2>&1 || true
folder="$(grep -o "$ARHIVNIK_DEMO_TMP/arhivnik-demo\.[A-Za-z0-9]*" "$log" | head -n 1)"
server_pid=""
check "an error leaves no folder or port behind" all_gone
check "the error is told" grep -q 'was not built; nothing to serve' "$log"

# A database that an earlier demo left on 5432 (its script was killed).
leftover="$(mktemp -d "$ARHIVNIK_DEMO_TMP/arhivnik-demo.XXXXXX")"
chmod 755 "$leftover"
TABLOTEKA_DB_PASSWORD=leftover bash "$checkout/scripts/pg-cluster.sh" start "$leftover/pg" 5432 >/dev/null
(cd "$checkout" && ARHIVNIK_DEMO_BINARY="$web_binary" bash scripts/demo.sh) >"$log" 2>&1 && status=0 || status=$?
check "the demo refuses to start over an earlier demo's database" test "$status" -ne 0
check "it names the port, the earlier demo and how to stop it" \
  grep -q "port 5432 is taken by the database an earlier demo left running in $leftover .*bash scripts/demo.sh stop" "$log"
check "it says so in one line" test "$(wc -l <"$log")" -eq 1
(cd "$checkout" && bash scripts/demo.sh stop) >"$log" 2>&1
check "demo.sh stop removes the earlier demo's database" bash -c "[[ ! -e '$leftover' ]] && ! (exec 3<>/dev/tcp/127.0.0.1/5432) 2>/dev/null"

# A folder whose demo and database are both gone, as closing the terminal
# can leave one.
orphan="$(mktemp -d "$ARHIVNIK_DEMO_TMP/arhivnik-demo.XXXXXX")"
mkdir -p "$orphan/pg"
echo 999999999 >"$orphan/demo.pid"
(cd "$checkout" && bash scripts/demo.sh stop) >"$log" 2>&1
check "demo.sh stop removes a folder whose server is gone" test ! -e "$orphan"
check "and says so" grep -q "removing $orphan" "$log"

echo "$passes passed, $failures failed"
((failures == 0))
