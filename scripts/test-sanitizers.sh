#!/usr/bin/env bash
# Builds the tree once more with clang, AddressSanitizer, UndefinedBehavior-
# Sanitizer and the libFuzzer targets (./build-fuzz), runs the whole test
# suite there, and runs each fuzzer for FUZZ_SECONDS (default 20) on the seed
# corpus kept beside its test; then builds it with ThreadSanitizer
# (./build-tsan) and runs the suite once more. The deployment tests run in
# the Release pass only. scripts/test.sh calls it after the Release run;
# it can also be run alone once scripts/install-deps.sh has run.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readonly ROOT
cd "$ROOT"

readonly FUZZ_SECONDS="${FUZZ_SECONDS:-20}"
# A leak or an error in any test is a failure; abort at once with a report.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFUZZ=ON -DFUZZ_SECONDS="$FUZZ_SECONDS" -DBUILD_BENCHMARKS=OFF "$@"
cmake --build build-fuzz -j "$(nproc)"
# The deployment tests (labelled deploy, the long ones among them) check the
# package and the deployed shape of the Release build; a sanitizer build is
# not what gets packaged, so they run in the Release pass only.
ctest --test-dir build-fuzz --output-on-failure -j "$(nproc)" -LE 'long|deploy'

# The same suite once more under ThreadSanitizer (./build-tsan): the loops,
# pools and log writers share little, and what they share is checked here.
# Fuzzers and the deployment tests are left to the passes above.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=thread -DBUILD_BENCHMARKS=OFF "$@"
cmake --build build-tsan -j "$(nproc)"
ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" -LE 'long|deploy|fuzz'
