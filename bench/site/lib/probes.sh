# shellcheck shell=bash
# Latency probes of the fault sections: one curl per request, and their summaries.

expected_status() { [[ "$1" == 404 ]] && echo 404 || echo 200; }

# Requests PATH once and appends "KIND START-OFFSET CODE SECONDS BYTES" to
# FILE; the first answer with another status than the kind's own goes to
# FILE.KIND.body (status, then the start of the body).
probe() {  # FILE KIND PATH BASE-TIME MAX-TIME
  local file="$1" kind="$2" path="$3" base="$4" max="$5" start result body text
  start=$(date +%s.%N)
  body="$(mktemp "$WORK/probe.XXXXXX")"
  local curl_status=0
  result="$(curl -s -o "$body" -w '%{http_code} %{time_total} %{size_download}' --max-time "$max" "$URL$path")" ||
    curl_status=$?
  [[ -n "$result" ]] || result="000 $max 0"
  if [[ "${result%% *}" != "$(expected_status "$kind")" && ! -e "$file.$kind.body" ]]; then
    if [[ "${result%% *}" == 000 ]]; then
      case "$curl_status" in
        28) text="no answer within the probe's ${max}s" ;;
        52) text="connection closed without an answer" ;;
        56) text="connection reset or broken without an answer" ;;
        *) text="no answer (curl exit status $curl_status)" ;;
      esac
      printf '000\n%s after %.1f s\n' "$text" "$(cut -d' ' -f2 <<<"$result")" >"$file.$kind.body"
    else
      { echo "${result%% *}"; head -c 300 "$body"; } >"$file.$kind.body"
    fi
  fi
  rm -f "$body"
  echo "$kind $(awk -v a="$start" -v b="$base" 'BEGIN {printf "%.2f", a - b}') $result" >>"$file"
}

# "n=N p50=X ms max=Y ms statuses" of the probes of one kind in FILE
# started between FROM and TO seconds.
probe_summary() {  # FILE KIND FROM TO
  awk -v kind="$2" -v from="$3" -v to="$4" '$1 == kind && $2 >= from && $2 < to { print $4 * 1000, $3 }' "$1" |
    "$STATS" latency
}

# The same, with p99, of the site-probe lines (epoch, ms, status) in FILE
# started between FROM and TO (epoch seconds).
fine_summary() {  # FILE FROM TO
  awk -v from="$2" -v to="$3" '$1 >= from && $1 < to { print $2, $3 }' "$1" | "$STATS" latency --p99
}

# The slowest COUNT site-probe lines in FILE as "X ms at +S s", S counted
# from AT (epoch seconds).
slowest_probes() {  # FILE AT COUNT
  sort -k2,2 -gr "$1" | head -n "$3" |
    awk -v at="$2" '{ printf "%s%.1f ms at %+.2f s", (NR > 1 ? ", " : ""), $2, $1 - at }'
}

body_note() {  # FILE KIND
  local expected
  expected="$(expected_status "$2")"
  if [[ -e "$1.$2.body" ]]; then
    local code text
    code="$(head -n 1 "$1.$2.body")"
    text="$(tail -n +2 "$1.$2.body" | tr '\n|' '  ' | cut -c1-160)"
    if [[ "$code" == 000 ]]; then
      echo "first answer other than $expected: none, $text"
    else
      echo "first answer other than $expected: $code \`${text:-(empty body)}\`"
    fi
  else
    echo "every probe answered $expected"
  fi
}

faults_heading_done=0
faults_heading() {
  ((faults_heading_done)) || report "## Faults" ""
  faults_heading_done=1
}
