#!/usr/bin/env bash
# Configures and builds the project in ./build as a Release build. Extra
# arguments go to the CMake configure step (e.g. -DBUILD_BENCHMARKS=OFF).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
readonly ROOT
cd "$ROOT"

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build build -j "$(nproc)"
