#!/usr/bin/env bash
# Corpus benchmark: tessaly-cli (one job and all jobs) against pepack (pev), yara, file -b and
# a floor loop that only opens and reads, on the same files in one hyperfine run; then the
# peak memory of tessaly-cli over 100,000 paths, and the engine micro-benchmarks.
#   bench/run_bench.sh [CORPUS_DIR] [OUT_DIR]
# Defaults: /var/tmp/tessaly-corpus and /var/tmp/tessaly-bench. RUNS (default 5) sets the
# hyperfine runs per command. Not part of CI; takes a few minutes, most of it pepack and yara.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
corpus="${1:-/var/tmp/tessaly-corpus}"
out="${2:-/var/tmp/tessaly-bench}"
runs="${RUNS:-5}"
jobs="$(nproc)"
mkdir -p "$out"

need=()
for tool in pepack:pev yara:yara hyperfine:hyperfine file:file; do
    command -v "${tool%%:*}" >/dev/null || need+=("${tool##*:}")
done
python3 -c 'import pefile' 2>/dev/null || need+=(python3-pefile)
if [ ${#need[@]} -gt 0 ]; then
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

"$here/make_corpus.sh" "$corpus"
list="$corpus/list.txt"
files=$(wc -l < "$list")

# A release build of the program, the floor loop and the micro-benchmarks.
build="$out/build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALY_BUILD_UI=OFF \
      -DTESSALY_BUILD_TESTS=OFF -DTESSALY_BUILD_BENCH=ON >/dev/null
ninja -C "$build" -j 2 tessaly-cli floor_loop tessaly_bench >/dev/null
cli="$build/cli/tessaly-cli"
floor="$build/bench/floor_loop"

python3 "$here/gen_rules.py" "$repo/data/signatures.tsv" "$out/rules"
rules="$out/rules"

# The program must answer every path, the same way with one job and with all.
"$cli" --jobs 1 --format json - < "$list" > "$out/j1.jsonl"
"$cli" --jobs "$jobs" --format json - < "$list" > "$out/jall.jsonl"
[ "$(wc -l < "$out/j1.jsonl")" -eq "$files" ] && cmp -s "$out/j1.jsonl" "$out/jall.jsonl" ||
    { echo "tessaly-cli did not answer every path alike" >&2; exit 1; }

# Warm the page cache, then compare in one run.
cat "$list" | xargs -d '\n' cat > /dev/null
echo "== $files files; load before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine --ignore-failure --warmup 1 --runs "$runs" --export-json "$out/hyperfine.json" \
    --export-markdown "$out/hyperfine.md" \
    -n floor "$floor < $list > /dev/null 2>&1" \
    -n "tessaly-cli --jobs 1" "$cli --jobs 1 --format json - < $list > /dev/null" \
    -n "tessaly-cli --jobs $jobs" "$cli --jobs $jobs --format json - < $list > /dev/null" \
    -n "file -b" "file -b -f $list > /dev/null" \
    -n "yara -p 1" "yara -w -p 1 $rules/rules.yar --scan-list $list > /dev/null" \
    -n "pepack" "xargs -d '\\n' -n 1 pepack -d $rules/userdb.txt < $list > /dev/null 2>&1"
echo "== load after the run: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$out/hyperfine.json" "$files" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
files = int(sys.argv[2])
floor = next(r for r in results if r["command"] == "floor")["mean"]
one = next(r for r in results if r["command"] == "tessaly-cli --jobs 1")["mean"]
print("| tool | mean ± σ (s) | files/s | time / floor |")
print("|---|---|---|---|")
for r in results:
    print(f"| {r['command']} | {r['mean']:.3f} ± {r['stddev']:.3f} | {files / r['mean']:,.0f} | {r['mean'] / floor:.2f} |")
for r in results:
    if r["command"].startswith("tessaly-cli --jobs") and r["command"] != "tessaly-cli --jobs 1":
        print(f"\n{r['command']} throughput / --jobs 1: {one / r['mean']:.2f}x")
PY

# The two targets again, with more paths and runs than the slow tools allow: the corpus list
# eight times over (the files stay cached, so this weighs the work per file, not the disk).
eight="$out/list8.txt"
for i in 1 2 3 4 5 6 7 8; do cat "$list"; done > "$eight"
echo "== $((files * 8)) paths; load before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine --warmup 2 --runs 20 --export-json "$out/hyperfine8.json" \
    -n floor "$floor < $eight > /dev/null 2>&1" \
    -n "tessaly-cli --jobs 1" "$cli --jobs 1 --format json - < $eight > /dev/null" \
    -n "tessaly-cli --jobs $jobs" "$cli --jobs $jobs --format json - < $eight > /dev/null"
echo "== load after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$out/hyperfine8.json" "$((files * 8))" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
files = int(sys.argv[2])
floor = results[0]["mean"]
one = results[1]["mean"]
print("| tool | mean ± σ (s) | user + system (s) | files/s | time / floor | throughput / --jobs 1 |")
print("|---|---|---|---|---|---|")
for r in results:
    print(f"| {r['command']} | {r['mean']:.3f} ± {r['stddev']:.3f} | {r['user'] + r['system']:.3f} "
          f"| {files / r['mean']:,.0f} | {r['mean'] / floor:.2f} | {one / r['mean']:.2f} |")
PY

# Peak memory over 100,000 paths (the corpus list repeated), one job and all jobs.
big="$out/list100k.txt"
: > "$big"
while [ "$(wc -l < "$big")" -lt 100000 ]; do cat "$list" >> "$big"; done
head -n 100000 "$big" > "$big.tmp" && mv "$big.tmp" "$big"
echo; echo "| tessaly-cli, 100,000 paths | peak RSS |"
echo "|---|---|"
for j in 1 "$jobs"; do
    for fmt in json text; do
        /usr/bin/time -f "%M" -o "$out/rss" "$cli" --jobs "$j" --format "$fmt" - < "$big" > /dev/null
        echo "| --jobs $j --format $fmt | $(cat "$out/rss") KiB |"
    done
done
/usr/bin/time -f "%M" -o "$out/rss" "$cli" --jobs "$jobs" --sections --exports --format json - < "$big" > /dev/null
echo "| --jobs $jobs --format json --sections --exports | $(cat "$out/rss") KiB |"

"$build/bench/tessaly_bench" --benchmark_min_time=0.5
