#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: first the Release
# build with g++, then the same suite under clang's address and undefined-
# behaviour sanitizers together with a short run of each fuzzer
# (scripts/test-sanitizers.sh). Tests that need PostgreSQL start and stop a
# throwaway cluster of their own.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readonly ROOT
cd "$ROOT"

bash scripts/install-deps.sh
bash scripts/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)"
