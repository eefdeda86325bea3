#!/usr/bin/env bash
# Configures build/ and builds into it: everything (the program build/quivermantle, the front end, the tests
# and the benchmarks), or only the targets named, e.g. `bash scripts/build.sh quivermantle`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${QM_JOBS:-$(nproc)}
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=${QM_BUILD_TYPE:-RelWithDebInfo}
cmake --build build -j "$jobs" "${targets[@]}"
