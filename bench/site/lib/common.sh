# shellcheck shell=bash
# Messages, durations and counts.
say() { printf '%s\n' "site-bench: $*" >&2; }
die() { say "$*"; exit 1; }

# Durations (seconds) and counts.
if ((quick)); then
  WARM=2 SLICE=3 ROUNDS=1 BIG_DAY_REQUESTS=10 LOCK_SECONDS=10 STALL_SECONDS=8 MODE="quick"
else
  WARM=3 SLICE=5 ROUNDS=3 BIG_DAY_REQUESTS=100 LOCK_SECONDS=60 STALL_SECONDS=30 MODE="full"
fi
readonly WARM SLICE ROUNDS BIG_DAY_REQUESTS LOCK_SECONDS STALL_SECONDS MODE
readonly CONNECTIONS=(16 64 256)
readonly LOCK_CLIENTS=64 STALLED_CLIENTS=70
readonly ARTICLE_PATHS=20000 PGBENCH_ARTICLES=8
readonly PGBENCH_SEED=20240229
readonly URL="http://127.0.0.1:8080"
export TABLOTEKA_DB_PASSWORD="site bench pass phrase"
export PGPASSWORD="$TABLOTEKA_DB_PASSWORD"
