# shellcheck shell=bash
# Cores: which CPUs the server, the database, the load generator and the probes get.

# Cores: server (and nginx in its place), database and load generator apart;
# one more for this script and its probes where there are enough.
expand_cpus() {
  local part list=() a b
  IFS=',' read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    if [[ "$part" == *-* ]]; then
      a="${part%-*}" b="${part#*-}"
      for ((; a <= b; a++)); do list+=("$a"); done
    else
      list+=("$part")
    fi
  done
  echo "${list[@]}"
}
join_cpus() { local IFS=,; echo "$*"; }
read -ra CPUS <<<"$(expand_cpus "$(awk '/^Cpus_allowed_list/{print $2}' /proc/self/status)")"
ncpu=${#CPUS[@]}
CPU_NOTE=""
if ((ncpu >= 3)); then
  per=$(((ncpu + 1) / 4))
  ((per >= 1)) || per=1
  spare=0
  ((ncpu >= 6)) && spare=1
  db_count=$((ncpu - 2 * per - spare))
  SERVER_CPUS="$(join_cpus "${CPUS[@]:0:per}")"
  DB_CPUS="$(join_cpus "${CPUS[@]:per:db_count}")"
  LOAD_CPUS="$(join_cpus "${CPUS[@]:per+db_count:per}")"
  if ((spare)); then
    HARNESS_CPUS="${CPUS[ncpu - 1]}"
  else
    HARNESS_CPUS="$(join_cpus "${CPUS[@]}")"
    CPU_NOTE="probes and this script are not pinned (too few cores for a core of their own)"
  fi
  LOAD_THREADS=$per
elif ((ncpu == 2)); then
  SERVER_CPUS="${CPUS[0]}" DB_CPUS="${CPUS[1]}" LOAD_CPUS="$(join_cpus "${CPUS[@]}")" HARNESS_CPUS="$LOAD_CPUS"
  LOAD_THREADS=2
  CPU_NOTE="only 2 cores: the load generator shares both with the server and the database; ratios are indicative only"
else
  SERVER_CPUS="${CPUS[0]}" DB_CPUS="${CPUS[0]}" LOAD_CPUS="${CPUS[0]}" HARNESS_CPUS="${CPUS[0]}"
  LOAD_THREADS=1
  CPU_NOTE="one core: server, database and load generator all share it; ratios are indicative only"
fi
readonly SERVER_CPUS DB_CPUS LOAD_CPUS HARNESS_CPUS LOAD_THREADS CPU_NOTE
taskset -pc "$HARNESS_CPUS" $$ >/dev/null
count_cpus() { read -ra _c <<<"$(expand_cpus "$1")"; echo "${#_c[@]}"; }
readonly SERVER_CPU_COUNT="$(count_cpus "$SERVER_CPUS")"
# The 100 ms probe runs before the harness's other processes on its core
# (real-time priority, where allowed): starting a curl there costs a few
# milliseconds of CPU, which would otherwise show as the server's latency.
PROBE_PRIORITY=()
if chrt -f 10 true 2>/dev/null; then PROBE_PRIORITY=(chrt -f 10); fi
readonly PROBE_PRIORITY
