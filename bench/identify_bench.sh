#!/usr/bin/env bash
# Toolchain identification on the bench corpus: who names the compiler right (tessaly-cli
# --identify, pepack with pev's PEiD database, file, pefile + peutils) on the labelled files, and
# the cost of --identify against plain mode (one job, warm cache, hyperfine).
#   bench/identify_bench.sh [CORPUS_DIR] [OUT_DIR]
# Defaults: /var/tmp/tessaly-corpus and /var/tmp/tessaly-bench. RUNS (default 15) sets the
# hyperfine runs; TESSALY_CLI names a Release tessaly-cli to use instead of building one. Needs the corpus (bench/make_corpus.sh) and bench/labels.tsv
# (bench/label_corpus.py CORPUS_DIR > bench/labels.tsv, after the corpus changes).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
corpus="${1:-/var/tmp/tessaly-corpus}"
out="${2:-/var/tmp/tessaly-bench}"
runs="${RUNS:-15}"
mkdir -p "$out"
[ -f "$corpus/list.txt" ] || "$here/make_corpus.sh" "$corpus"

cli="${TESSALY_CLI:-}"
if [ -z "$cli" ]; then
    build="$out/build-release"
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALY_BUILD_UI=OFF \
          -DTESSALY_BUILD_TESTS=OFF -DTESSALY_BUILD_BENCH=OFF >/dev/null
    cmake --build "$build" --target tessaly-cli -j 2 >/dev/null
    cli="$build/cli/tessaly-cli"
fi

/usr/bin/python3 "$here/identify_accuracy.py" "$cli" "$here/labels.tsv" "$corpus" --cases "$out/identify_cases.tsv" \
    | tee "$out/identify_accuracy.md"

# The corpus list eight times over, so one run lasts long enough to time.
list8="$out/list8.txt"
for _ in 1 2 3 4 5 6 7 8; do cat "$corpus/list.txt"; done > "$list8"
hyperfine --ignore-failure --warmup 2 --runs "$runs" --export-json "$out/identify_speed.json" \
    -n "plain" "$cli --jobs 1 -q --format json - < $list8" \
    -n "identify" "$cli --jobs 1 -q --format json --identify - < $list8"
/usr/bin/python3 - "$out/identify_speed.json" "$(wc -l < "$list8")" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
files = int(sys.argv[2])
# On a shared machine the elapsed time carries other people's load; the CPU time does not.
print("\n| mode | mean ± σ (s) | user + system (s) | files/s | throughput / plain | CPU time / plain |")
print("|---|---|---|---|---|---|")
plain = results[0]
for r in results:
    cpu = r["user"] + r["system"]
    print(f"| {r['command']} | {r['mean']:.3f} ± {r['stddev']:.3f} | {cpu:.3f} | {files / r['mean']:,.0f} | "
          f"{plain['mean'] / r['mean']:.2f} | {cpu / (plain['user'] + plain['system']):.2f} |")
PY
