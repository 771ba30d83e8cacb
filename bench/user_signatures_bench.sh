#!/usr/bin/env bash
# --userdb and --yara against pepack and yara: the agreement check on every corpus file, then
# one hyperfine run over every STEP-th file (default 6: pepack and yara take minutes on all).
#   bench/user_signatures_bench.sh CLI [CORPUS_DIR] [OUT_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cli="$(realpath "$1")"
corpus="${2:-/var/tmp/tessaly-corpus}"
out="${3:-/var/tmp/tessaly-bench-user}"
runs="${RUNS:-3}" step="${STEP:-6}"
db=/usr/share/pev/userdb.txt
mkdir -p "$out"
list="$corpus/list.txt"
/usr/bin/python3 "$here/gen_rules.py" "$here/../data/signatures.tsv" "$out/rules"
rules="$out/rules/rules.yar"

# CHECK=0 skips the agreement check (minutes: pepack runs once per file).
[ "${CHECK:-1}" = 0 ] || /usr/bin/python3 "$here/check_user_signatures.py" "$cli" "$list" "$db" "$rules" | tee "$out/check.txt"

awk -v s="$step" 'NR % s == 1' "$list" > "$out/list.txt"
sample="$out/list.txt"
cat "$sample" | xargs -d '\n' cat > /dev/null
echo "== $(wc -l < "$sample") files; load before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine --ignore-failure --warmup 1 --runs "$runs" --export-markdown "$out/hyperfine.md" \
    -n "tessaly-cli" "$cli --jobs 1 --format json - < $sample > /dev/null" \
    -n "tessaly-cli, userdb (pev)" "$cli --jobs 1 --format json --userdb $db - < $sample > /dev/null" \
    -n "tessaly-cli, yara (169 rules)" "$cli --jobs 1 --format json --yara $rules - < $sample > /dev/null" \
    -n "pepack" "xargs -d '\\n' -n 1 pepack -d $db < $sample > /dev/null 2>&1" \
    -n "yara -p 1" "yara -w -p 1 $rules --scan-list $sample > /dev/null"
echo "== load after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
cat "$out/hyperfine.md"
