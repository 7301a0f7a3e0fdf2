#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: first the Release
# build with g++, then the same suite under clang's address and undefined-
# behaviour sanitizers together with a short run of each fuzzer
# (scripts/test-sanitizers.sh). Tests that need PostgreSQL start and stop a
# throwaway cluster of their own on localhost:5432; the end-to-end and browser
# tests serve on 127.0.0.1:8080.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readonly ROOT
cd "$ROOT"

# A program already on one of the fixed ports would be tested in the site's
# place or keep the test database from starting.
for port in 5432 8080; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || (exec 3<>"/dev/tcp/::1/$port") 2>/dev/null; then
    echo "test: port $port on localhost is taken by another program (a demo still running?); stop it and run the tests again" >&2
    exit 1
  fi
done

bash scripts/install-deps.sh
bash tests/browser/install.sh
bash scripts/build.sh

# The suites run under the usual soft limit of open files, whatever the
# caller's: a test that needs more raises its own, where it needs them.
hard="$(ulimit -Hn)"
if [[ "$hard" == unlimited ]] || ((hard >= 1024)); then
  ulimit -Sn 1024
else
  ulimit -Sn "$hard"
fi

ctest --test-dir build --output-on-failure -j "$(nproc)"
bash scripts/test-sanitizers.sh
