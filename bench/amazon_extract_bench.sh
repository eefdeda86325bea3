#!/usr/bin/env bash
# Parsing and extracting a saved Amazon search page, whole process against whole process: the crawler's
# card rules (build/bench/amazon_extract) and the same extraction in Python with BeautifulSoup over lxml
# (bench/amazon_extract_baseline.py), run alternately in the same run. Checks that both give the same
# products, then prints each side's median wall time and the ratio. The crawler runs twice: with its heap in
# 2 MiB pages (the figure of the ratio) and with malloc untouched (--small-pages), for comparison.
#   bash bench/amazon_extract_bench.sh [PAGE.html] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
page=${1:-../shared/fixtures/amazon_search.html}
runs=${2:-21}

# The baseline runs on Debian's own Python with Debian's bs4 and lxml.
python=/usr/bin/python3
if ! "$python" -c 'import bs4, lxml' 2>/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq python3-bs4 python3-lxml >/dev/null
fi

[ -f build/build.ninja ] || bash scripts/build.sh
cmake --build build --target amazon_extract >/dev/null

exec "$python" - "$page" "$runs" build/bench/amazon_extract bench/amazon_extract_baseline.py <<'PY'
import json, statistics, subprocess, sys, time

page, runs, ours, baseline = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
commands = {
    "crawler (C++)": [ours, page],
    "crawler, 4 KiB pages": [ours, "--small-pages", page],
    "BeautifulSoup + lxml": ["/usr/bin/python3", baseline, page],
}

outputs = {name: json.loads(subprocess.run(cmd, check=True, capture_output=True).stdout) for name, cmd in commands.items()}
ours_products, small_products, base_products = outputs.values()
if small_products != ours_products:
    sys.exit("the crawler's two runs disagree")
if ours_products != base_products:
    for i, (a, b) in enumerate(zip(ours_products, base_products)):
        if a != b:
            print(f"product {i} differs:\n  ours     {a}\n  baseline {b}", file=sys.stderr)
            break
    sys.exit(f"the two extractions disagree ({len(ours_products)} and {len(base_products)} products)")
print(f"{len(ours_products)} products, the same from both")

times = {name: [] for name in commands}
for _ in range(runs):
    for name, cmd in commands.items():
        start = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        times[name].append(time.perf_counter() - start)

medians = {name: statistics.median(values) for name, values in times.items()}
for name, median in medians.items():
    print(f"{name:24} median {median * 1000:8.1f} ms over {runs} runs")
baseline_median = medians["BeautifulSoup + lxml"]
print(f"ratio (crawler / baseline): {medians['crawler (C++)'] / baseline_median:.3f}x")
print(f"ratio with 4 KiB pages:     {medians['crawler, 4 KiB pages'] / baseline_median:.3f}x")
PY
