#!/usr/bin/env bash
# The scale-out shape of deploy/scale-out.sh, run whole: two web hosts behind
# a load balancer, PgBouncer on each, a primary and a streaming replica. What
# readers see while a web host and then a host's PgBouncer fail must stay
# served, both hosts must come back, and only session pooling must work with
# the site's prepared statements. Loose bounds: this may run on 2 cores.
#   scale_out_test.sh WEB_BINARY
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
[[ "$(id -u)" -eq 0 ]] || die "needs root"
readonly WEB="$(realpath "$1")"
readonly RUN_NAME="tw$$"

scratch_dir dir
# The postgres user runs psql from here: a directory it may enter.
cd "$dir"
SCALE_OUT_NAME="$RUN_NAME" SCALE_OUT_DIR="/tmp/$RUN_NAME-scale-out" WEB_BINARY="$WEB" \
  bash "$REPO/deploy/scale-out.sh" demo >"$dir/demo.out" 2>&1 || { cat "$dir/demo.out"; die "scale-out demo failed"; }
cat "$dir/demo.out"
out="$(cat "$dir/demo.out")"

check "namespaces removed" bash -c "! ip netns list | grep -q '^$RUN_NAME-'"
check "new article visible through the replica" grep -q 'new article on the front page .* after [0-9]* ms' <<<"$out"
probe_failures="$(grep -E '^[a-z0-9 ()]+:  +[0-9]+ requests' <<<"$out" | sed -E 's/.* ([0-9]+) not 200.*/\1/' |
  awk '{ n += $1 } END { print n + 0 }')"
check "readers' probe: at most 2 failed pages in all ($probe_failures)" [ "$probe_failures" -le 2 ]
for host in web1 web2; do
  after="$(sed -nE "s/.*$host serving again after ([0-9.]+) s.*/\1/p" <<<"$out")"
  check "$host back in rotation within 10 s (${after:-never})" awk -v t="${after:-999}" 'BEGIN { exit !(t < 10) }'
done
requests="$(grep -oE '[0-9]+ requests in' <<<"$out" | head -1 | cut -d' ' -f1)"
non2xx="$(grep -oE 'Non-2xx or 3xx responses: [0-9]+' <<<"$out" | grep -oE '[0-9]+$' || echo 0)"
check "load: under 1% of $requests pages failed ($non2xx)" [ $((non2xx * 100)) -lt "${requests:-0}" ]
# Which error a page gets depends on which statement of which session the
# shared backend holds under that name (missing, already there, or another
# page's with other parameter types): any of the server's errors shows it.
check "transaction pooling breaks the prepared statements" \
  grep -qE 'pool_mode = transaction: [1-9][0-9]* of [0-9]+ pages failed; the site said: pq: ' <<<"$out"
check "session pooling serves every page" grep -qE 'pool_mode = session: 0 of [1-9][0-9]* pages failed' <<<"$out"

finish
