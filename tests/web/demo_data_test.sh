#!/usr/bin/env bash
# Loads the demo articles (DATA) into the test cluster, replacing its rows,
# and runs the checks of CHECKS over them; psql stops at the first failed one.
set -euo pipefail
data="$1" checks="$2"
bash "$TEST_PG_SCRIPT" psql "$TEST_PG_DIR" "$TEST_PG_PORT" -q <"$data"
bash "$TEST_PG_SCRIPT" psql "$TEST_PG_DIR" "$TEST_PG_PORT" -q <"$checks"
