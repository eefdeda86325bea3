#!/usr/bin/env bash
# Builds everything and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
if [ -x build/quivermantle ]; then
  exec build/quivermantle "$@"
fi
echo "The application shell is not built yet; the libraries were built." >&2
