#!/usr/bin/env bash
# Byte-for-byte comparison of tessaly-cli's answers between two builds, for refactors that must
# not change any answer.
#   bench/compare_outputs.sh record CLI STATE_DIR [WRITE_HOSTILE]
#       copies the inputs into STATE_DIR/inputs (so that every run sees the same paths) and
#       keeps CLI's answers in STATE_DIR/expected
#   bench/compare_outputs.sh check CLI STATE_DIR
#       runs CLI over the same inputs and compares; exit status 1 on any difference
# Inputs: the mingw fixtures of a build (TESSALY_FIXTURE_DIR, default build/tests/fixtures), the
# hostile fixtures (written by WRITE_HOSTILE, default build/tests/hostile/write_hostile_fixtures),
# a few non-PE files of the tree, a missing path, and the bench corpus's list.txt when present
# (TESSALY_CORPUS, default /var/tmp/tessaly-corpus; bench/make_corpus.sh makes it).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:?usage: $0 record|check CLI STATE_DIR [WRITE_HOSTILE]}"
cli="$(realpath "${2:?CLI}")"
state="$(realpath -m "${3:?STATE_DIR}")"
corpus_list="${TESSALY_CORPUS:-/var/tmp/tessaly-corpus}/list.txt"

# Every form the program writes: JSON with every option, text with every option, CSV, the
# identification and user-signature options, and each triage-facts option alone and together.
userdb="${TESSALY_COMPARE_USERDB:-/usr/share/pev/userdb.txt}"
rules="$here/bench/compare_rules.yar"
runs=("json:--format json --header --sections --exports"
      "text:--format text --header --sections --exports"
      "csv:--format csv"
      "identify-json:--format json --identify"
      "identify-text:--format text --identify"
      "identify-csv:--format csv --identify"
      "display-json:--format json --identify=display"
      "userdb-json:--format json --userdb $userdb"
      "display-userdb-json:--format json --identify=display --userdb $userdb"
      "yara-json:--format json --yara $rules"
      "imports-json:--format json --imports"
      "resources-json:--format json --resources"
      "debug-json:--format json --debug-info"
      "signature-json:--format json --signature"
      "hashes-json:--format json --hashes"
      "entropy-json:--format json --entropy"
      "facts-json:--format json --facts"
      "facts-text:--format text --facts"
      "facts-csv:--format csv --facts"
      "facts-summary:--format json --facts --summary"
      "judge-json:--format json --mitigations --anomalies --similarity --resources --signature"
      "light-json:--format json --imports --resources --debug-info --mitigations --anomalies"
      "judge-summary:--format json --facts --mitigations --anomalies --summary")

answers() {  # answers OUT_DIR
    local out="$1" name args
    mkdir -p "$out"
    for run in "${runs[@]}"; do
        name="${run%%:*}"
        args="${run#*:}"
        # shellcheck disable=SC2086
        (cd "$state/inputs" && "$cli" $args -r -j 2 fixtures hostile tree missing.exe \
            >"$out/$name.out" 2>"$out/$name.err"; echo "exit $?" >"$out/$name.status") || true
        if [ -s "$state/corpus.txt" ]; then
            # shellcheck disable=SC2086
            ("$cli" $args -j 2 - <"$state/corpus.txt" >"$out/corpus-$name.out" 2>"$out/corpus-$name.err";
             echo "exit $?" >"$out/corpus-$name.status") || true
        fi
    done
    # --summary's closing line says how long the run took: not an answer.
    sed -i -E 's/ files in [0-9.]+ s \([0-9]+ files\/s\)$/ files in - s (- files\/s)/' "$out"/*.err
}

case "$mode" in
    record)
        writer="${4:-$here/build/tests/hostile/write_hostile_fixtures}"
        fixtures="${TESSALY_FIXTURE_DIR:-$here/build/tests/fixtures}"
        rm -rf "$state"
        mkdir -p "$state/inputs/fixtures" "$state/inputs/hostile" "$state/inputs/tree"
        cp "$fixtures"/*.exe "$fixtures"/*.dll "$state/inputs/fixtures/"
        "$writer" "$state/inputs/hostile" >/dev/null
        cp "$here/data/signatures.tsv" "$here/README.md" "$state/inputs/tree/"
        cp -r "$here/site" "$state/inputs/tree/site"
        : >"$state/inputs/tree/empty"
        if [ -s "$corpus_list" ]; then cp "$corpus_list" "$state/corpus.txt"; fi
        answers "$state/expected"
        ;;
    check)
        # A directory of its own per check, so that checks of several builds can share a state.
        actual="$(mktemp -d "$state/actual.XXXXXX")"
        answers "$actual"
        ;;
    *) echo "usage: $0 record|check CLI STATE_DIR [WRITE_HOSTILE]" >&2; exit 2 ;;
esac

inputs=$(find "$state/inputs" -type f | wc -l)
corpus=0
[ -s "$state/corpus.txt" ] && corpus=$(wc -l <"$state/corpus.txt")
echo "inputs: $inputs files in the tree runs, $corpus corpus paths"
if [ "$mode" = check ]; then
    if diff -r "$state/expected" "$actual" >"$actual.diff"; then
        echo "identical: $(ls "$state/expected" | wc -l) output files, byte for byte"
        rm -rf "$actual" "$actual.diff"
    else
        echo "DIFFERENT: see $actual.diff (outputs in $actual)" >&2
        head -20 "$actual.diff" >&2
        exit 1
    fi
fi
