#!/usr/bin/env bash
# Configures and builds everything into build/ (the program is build/quivermantle).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${QM_JOBS:-$(nproc)}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=${QM_BUILD_TYPE:-RelWithDebInfo}
cmake --build build -j "$jobs"
