#!/usr/bin/env bash
# Builds everything with clang into a second folder, instrumented for the test command's second run:
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer, with the libFuzzer targets (the default)
#   build-tsan/  ThreadSanitizer (QM_SANITIZE=thread; see scripts/tsan.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${QM_JOBS:-$(nproc)}
case "${QM_SANITIZE:-address}" in
  address) dir=build-asan; options=(-DENABLE_SANITIZER_ADDRESS=ON -DENABLE_SANITIZER_UNDEFINED=ON -DENABLE_FUZZING=ON) ;;
  thread) dir=build-tsan; options=(-DENABLE_SANITIZER_THREAD=ON) ;;
  *) echo "QM_SANITIZE must be address or thread" >&2; exit 2 ;;
esac
# The front end that build/ made, when there is one, is embedded as it is rather than built again.
front_end=""
[ -f build/ui-dist.stamp ] && front_end="$PWD/build"
# -O1 with line tables: readable reports at a fraction of a full debug build's time.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  -DQM_BUILD_BENCH=OFF -DQM_FRONT_END_FROM="$front_end" "${options[@]}"
cmake --build "$dir" -j "$jobs"
