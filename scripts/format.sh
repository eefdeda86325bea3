#!/usr/bin/env bash
# Formats the C++ sources with clang-format (.clang-format at the root); --check only reports files
# whose format differs and fails if there are any. The front end has its own check (Prettier).
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- '*.cpp' '*.hpp' ':!:ui/**')
if [ "${1:-}" = "--check" ]; then
  clang-format --dry-run --Werror "${files[@]}"
else
  clang-format -i "${files[@]}"
fi
