#!/usr/bin/env bash
# Whole-site benchmark: the server against the database's own ceiling.
#
#   bash bench/site/run.sh [--quick] [--faults] [--name NAME] [--sections LIST]
#
# Installs what is missing, builds a Release server and the article generator
# in ./build-site, starts a private PostgreSQL with the benchmark's article set
# (200,000 articles over four years plus one day of 20,000) and measures, with
# server, database and load generator pinned to separate cores:
#   table   front page, day pages, article pages and a 404 at 16, 64 and 256
#           connections (wrk), each beside pgbench running that page's own
#           statements at the same concurrency, and the 404 beside nginx
#           serving a 19-byte file on the server's cores; peak RSS per row;
#   memory  idle RSS, and the 20,000-article day requested one at a time;
#   faults  a table lock held by another session (section lock), and 70
#           clients that stop reading the largest page (section stall), while
#           other requests are timed;
#   cpu     CPU per page on the server's cores: the server against nginx
#           serving the very same page bytes as static files there, with the
#           load cores' busy share to show whether wrk was the limit;
#   bigday  the 20,000-article day on a server of one loop: its CPU per page,
#           and a 404 every 2 ms on that loop while it renders.
# Sections run by default: table, memory, faults (cpu and bigday on request);
# faults is lock and stall. --faults runs the faults alone; --quick shortens
# every step (a few minutes in all; the lock then lasts 10 s instead of 60 s).
# The lock's probes, raw, go to build-site/results/lock-probes.txt.
#
# Prints the results as one Markdown report and writes it, with a TSV of the
# table and a PNG chart, to build-site/results/; with --name NAME also to
# bench/site/results-NAME.md and docs/site-bench-NAME.png.
#
# Runs in a network namespace of its own when it can (as root): the server
# needs 127.0.0.1:8080 and the database localhost:5432, which must be free.
#
# The pieces: lib/*.sh (cores, cluster, server, load generators, ceilings,
# probes, report), one file per section in sections/, and the figures
# (medians, percentiles, ratios) from site_stats.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
readonly ROOT
readonly HERE="$ROOT/bench/site"
readonly BUILD="$ROOT/build-site"
# SITE_BENCH_WEB: another server binary to measure; SITE_BENCH_BASELINE: a
# binary (an earlier build, say) that the cpu and bigday sections measure
# too, in turns with the server, for ratios taken in one run.
readonly WEB="${SITE_BENCH_WEB:-$BUILD/cmd/web/web}"
readonly BASELINE="${SITE_BENCH_BASELINE:-}"
readonly GENERATOR="$BUILD/bench/site/site_articles"
readonly PROBE="$BUILD/bench/site/site_probe"
readonly STATS="$BUILD/bench/site/site_stats"
readonly BENCH_PACKAGES=(wrk nginx gnuplot-nox util-linux curl iproute2 procps)
readonly ALL_SECTIONS="table memory faults lock stall cpu bigday"
quick=0
name=""
sections="table memory faults"
args=("$@")
while (($#)); do
  case "$1" in
    --quick) quick=1 ;;
    --faults) sections="faults" ;;
    --name) name="${2:?--name wants a value}"; shift ;;
    --sections) sections="${2:?--sections wants a list such as table,memory}"; sections="${sections//,/ }"; shift ;;
    -h | --help) sed -n '2,/^[^#]/{/^#/p}' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "site-bench: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
[[ -z "$name" || "$name" =~ ^[A-Za-z0-9._-]+$ ]] || { echo "site-bench: --name takes letters, digits, . _ -" >&2; exit 2; }
for section in $sections; do
  [[ " $ALL_SECTIONS " == *" $section "* ]] ||
    { echo "site-bench: unknown section $section (${ALL_SECTIONS// /, })" >&2; exit 2; }
done

# shellcheck source=/dev/null
source "$HERE/lib/common.sh"

# ---------------------------------------------------------------------------
# Outside the namespace: packages, build, then the same script inside one.
if [[ -z "${SITE_BENCH_INSIDE:-}" ]]; then
  bash "$ROOT/scripts/install-deps.sh" "${BENCH_PACKAGES[@]}" >&2
  say "building the server and the article generator (Release, $BUILD)"
  jobs_count="$(nproc)"
  ((jobs_count <= 6)) || jobs_count=6
  mkdir -p "$BUILD"
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON >"$BUILD/site-configure.log" 2>&1 ||
    { cat "$BUILD/site-configure.log" >&2; die "cmake configure failed"; }
  cmake --build "$BUILD" -j "$jobs_count" --target tabloteka_web site_articles site_probe site_stats >"$BUILD/site-build.log" 2>&1 ||
    { tail -50 "$BUILD/site-build.log" >&2; die "build failed (log: $BUILD/site-build.log)"; }
  export SITE_BENCH_INSIDE=1
  if [[ "$(id -u)" -eq 0 ]] && unshare -n true 2>/dev/null; then
    exec unshare -n -- bash -c 'ip link set lo up && exec bash "$0" "$@"' "${BASH_SOURCE[0]}" "${args[@]}"
  fi
  export SITE_BENCH_NETNS="host network namespace (not root: no private one)"
  exec bash "${BASH_SOURCE[0]}" "${args[@]}"
fi
readonly NETNS="${SITE_BENCH_NETNS:-private network namespace (unshare -n)}"
readonly LOADAVG_START="$(cut -d" " -f1-3 /proc/loadavg)"

[[ -x "$WEB" && -x "$GENERATOR" && -x "$PROBE" ]] || die "missing $WEB, $GENERATOR or $PROBE"
for tool in wrk pgbench nginx gnuplot taskset curl; do
  command -v "$tool" >/dev/null || [[ -x "/usr/sbin/$tool" ]] || die "$tool is missing"
done
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"
readonly NGINX
[[ -x "$STATS" ]] || die "missing $STATS"

for piece in cores work cluster ceilings server load cpu probes report; do
  # shellcheck source=/dev/null
  source "$HERE/lib/$piece.sh"
done
for section in table memory cpu bigday lock stall; do
  # shellcheck source=/dev/null
  source "$HERE/sections/$section.sh"
done

# Page sizes, from one server run.
start_server
FRONT_BYTES="$(page_bytes /)" DAY_BYTES="$(page_bytes "$SAMPLE_DAY_PATH")" ARTICLE_BYTES="$(page_bytes "$SAMPLE_ARTICLE_PATH")"
stop_server

# ---------------------------------------------------------------------------
report_heading

for section in $sections; do
  case "$section" in
    faults) section_lock; section_stall ;;
    *) "section_$section" ;;
  esac
done
[[ "$(date +%F)" == "$END_DAY" ]] || report "Note: the date changed during the run; front-page rows after midnight show an empty day." ""

write_results
