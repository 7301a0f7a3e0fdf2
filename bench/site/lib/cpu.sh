# shellcheck shell=bash
# CPU time: of cores from /proc/stat, of processes from /proc/PID/stat.

# Busy jiffies and all jiffies of the CPUs in a comma list, from /proc/stat.
cpu_jiffies() {
  awk -v list=",$1," '$1 ~ /^cpu[0-9]+$/ && index(list, "," substr($1, 4) ",") {
      busy += $2 + $3 + $4 + $7 + $8; all += $2 + $3 + $4 + $5 + $6 + $7 + $8 } END { print busy, all }' /proc/stat
}
# User and system jiffies of a process and its threads, children included
# for nginx (its workers).
process_jiffies() {
  local pid total=0 j
  for pid in "$@"; do
    j="$(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0)"
    total=$((total + j))
  done
  echo "$total"
}
nginx_pids() { echo "$nginx_pid $(pgrep -P "$nginx_pid" | tr '\n' ' ')"; }

# One measured slice at CONNECTIONS of PATH on whatever serves port 8080,
# its CPU taken from PIDS: prints "rps us_per_page load_busy_pct server_busy_pct".
measure_cpu_slice() {  # PATH CONNECTIONS PIDS...
  local path="$1" conns="$2" j0 j1 l0 l1 s0 s1 rps
  shift 2
  echo "$path" >"$WORK/paths/cpu-one"
  run_wrk "$WORK/paths/cpu-one" "$conns" "$WARM" >/dev/null
  j0="$(process_jiffies "$@")"
  read -r -a l0 <<<"$(cpu_jiffies "$LOAD_CPUS")"
  read -r -a s0 <<<"$(cpu_jiffies "$SERVER_CPUS")"
  read -r rps _ <<<"$(run_wrk "$WORK/paths/cpu-one" "$conns" "$SLICE")"
  j1="$(process_jiffies "$@")"
  read -r -a l1 <<<"$(cpu_jiffies "$LOAD_CPUS")"
  read -r -a s1 <<<"$(cpu_jiffies "$SERVER_CPUS")"
  awk -v rps="$rps" -v j="$((j1 - j0))" -v hz="$(getconf CLK_TCK)" -v s="$SLICE" \
    -v lb="$((l1[0] - l0[0]))" -v la="$((l1[1] - l0[1]))" -v sb="$((s1[0] - s0[0]))" -v sa="$((s1[1] - s0[1]))" \
    'BEGIN { n = rps * s; printf "%.0f %.1f %.0f %.0f\n", rps, (n > 0 ? j * 1e6 / hz / n : 0),
             (la > 0 ? 100 * lb / la : 0), (sa > 0 ? 100 * sb / sa : 0) }'
}
