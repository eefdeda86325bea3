#!/usr/bin/env bash
# ThreadSanitizer over the tests of concurrent code (the runtime, the HTTP client and server, the files
# and logs written from many tasks, the dispatcher, the job store and the page tasks). Not part of the
# test command: run it after changing code that threads or tasks share.
set -euo pipefail
cd "$(dirname "$0")/.."
QM_SANITIZE=thread bash scripts/build-sanitized.sh
source scripts/sanitizer-env.sh
pattern=${QM_TSAN_TESTS:-'^(Runtime|ClientTest|ServerTest|AtomicFileTest|HistoryLogTest|ResultFilesTest|JobStoreTest|DispatchTest|SinglePageFrame|EnvStore|CrawlerLog|ServeMode)\.'}
ctest --test-dir build-tsan --output-on-failure -j "${QM_JOBS:-$(nproc)}" -R "$pattern"
