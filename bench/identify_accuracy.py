#!/usr/bin/python3
"""How often each tool names the compiler of the labelled corpus files right, wrong or not at all,
and whether it names a packer or installer where there is none.

    bench/identify_accuracy.py TESSALY_CLI [LABELS] [CORPUS_DIR] [--cases FILE] [--tessaly-only]

LABELS defaults to bench/labels.tsv (made by bench/label_corpus.py); several files joined by
commas are read as one list, the first label of a path kept (bench/labels_npm_windows.tsv's
compiler_label column is its compiler; a file without an expected_extra column says nothing
about packers: "?"). A compiler "?" is not known and left out of the compiler counts; an
expected extra names the installers, packers and bundlers that must be named, joined by "+";
claims count as false only where it is "-". Labelled files missing from the corpus copy are
left out and counted. CORPUS_DIR
defaults to /var/tmp/tessaly-corpus. All four tools see the same files in the same run:

  tessaly     `tessaly-cli --identify --format json --jobs 1 -q -`: the first finding of type
              compiler; findings of type packer, installer or bundler are its claims.
  pepack      `pepack -d /usr/share/pev/userdb.txt FILE` (pev's PEiD-format database), one run
              per file; the text after "packer:".
  file        `file -b -f LIST`, one line per file.
  peutils     pefile + peutils.SignatureDatabase over the same userdb.txt, match(ep_only=True).

Free text is mapped to a family by FAMILIES below (first pattern that matches wins); the PEiD
names the map leaves out are packers or protectors unless INSTALLER matches. Prints Markdown
tables; with --cases FILE writes every file a tool got wrong or missed (tool, file, expected,
answer) as TSV.
"""
import collections
import json
import os
import re
import subprocess
import sys

import pefile
import peutils

USERDB = "/usr/share/pev/userdb.txt"

# Free text -> compiler family. Order matters: "Microsoft Visual C# / Basic .NET" is .NET,
# not Visual Basic; "Borland Delphi" is Delphi, not Borland C++.
FAMILIES = [
    (".NET", r"\.net\b|mono/|\bc#|msil|\bclr\b"),
    ("Visual Basic 6", r"visual basic|\bvb ?[56]\b"),
    ("MSVC", r"visual c\+\+|\bmsvc|\bvc\+\+|vc[0-9]|microsoft c\b|visual studio|\bms ?vc|microsoft visual c"),
    ("Delphi", r"delphi|embarcadero"),
    ("Borland C++", r"borland c|turbo c|c\+\+ ?builder|borland"),
    ("Free Pascal", r"free ?pascal|\bfpc\b"),
    ("GCC", r"ming ?w|\bgcc|gnu c|dev-c\+\+|cygwin|djgpp"),
    ("Clang", r"clang|llvm"),
    ("Go", r"\bgolang\b|\bgo\b(?! ?link)"),
    ("Rust", r"\brust"),
    ("Watcom", r"watcom"),
    ("LCC", r"\blcc\b"),
    ("Assembler", r"\b[fmtn]asm\b|assembler"),
    ("PureBasic", r"purebasic"),
]
INSTALLER = re.compile(r"nullsoft|\bnsis\b|inno ?setup|installshield|wise|setup factory|installer|"
                       r"self-extract|\bsfx\b|install", re.I)
# `file -b` names the format and sometimes an archive or packer; these are the claims it makes.
FILE_PACKER = re.compile(r"upx|compressed|packed|petite|aspack", re.I)
FILE_INSTALLER = re.compile(r"nullsoft|inno|installer|self-extracting|zip archive|rar|7-zip", re.I)

COMPILED = [(name, re.compile(pattern, re.I)) for name, pattern in FAMILIES]


def family(text):
    for name, pattern in COMPILED:
        if pattern.search(text):
            return name
    return None


def peid_claims(text):
    """(compiler family, packer/installer claim) for one PEiD-style name."""
    if not text:
        return None, None
    fam = family(text)
    if fam:
        return fam, None
    return None, ("installer: " if INSTALLER.search(text) else "packer: ") + text


def read_labels(paths):
    rows = []
    for path in paths.split(","):
        with open(path, encoding="utf-8") as f:
            lines = [line for line in f if not line.startswith("#")]
        header = lines[0].rstrip("\n").split("\t")
        for line in lines[1:]:
            row = dict(zip(header, line.rstrip("\n").split("\t")))
            row.setdefault("compiler", row.get("compiler_label", "?"))
            row.setdefault("expected_extra", "?")
            row.setdefault("check", row.get("go", ""))
            rows.append(row)
    seen = set()
    return [r for r in rows if not (r["path"] in seen or seen.add(r["path"]))]


def named_all(expected, claims):
    return all(any(part.lower() in c.lower() for c in claims) for part in expected.split("+"))


def run_tessaly(cli, paths):
    """path -> (compiler, [packer/installer claims], first compiler's evidence)."""
    out = subprocess.run([cli, "--identify", "--format", "json", "--jobs", "1", "-q", "-"],
                         input="\n".join(paths) + "\n", capture_output=True, text=True).stdout
    answers = {}
    for line in out.splitlines():
        record = json.loads(line)
        findings = record.get("identification") or []
        compiler = next((f for f in findings if f["type"] == "compiler"), None)
        claims = [f"{f['type']}: {f['name']}" for f in findings if f["type"] in ("packer", "installer", "bundler")]
        answers[record["path"]] = (compiler["name"] if compiler else None, claims,
                                   compiler["evidence"] if compiler else
                                   "; ".join(f"{f['type']}:{f['name']}" for f in findings),
                                   compiler["version"] if compiler else "")
    return answers


def tessaly_by_label(labels, answers):
    """Per compiler label: right / wrong / none; every expected installer named; Go's version."""
    compiled = [r for r in labels if r["compiler"] not in ("-", "?")]
    print("\ntessaly-cli --identify, compiler by label:\n")
    print("| label | files | right | wrong | none |")
    print("|---|---|---|---|---|")
    totals = [0, 0, 0]
    for fam, count in collections.Counter(r["compiler"] for r in compiled).most_common():
        right = wrong = none = 0
        for r in compiled:
            if r["compiler"] != fam:
                continue
            got = answers.get(r["abs"], (None,))[0]
            if got == fam:
                right += 1
            elif got is None:
                none += 1
            else:
                wrong += 1
        totals = [totals[0] + right, totals[1] + wrong, totals[2] + none]
        print(f"| {fam} | {count} | {right} ({pct(right, count)}) | {wrong} ({pct(wrong, count)}) | "
              f"{none} ({pct(none, count)}) |")
    n = len(compiled)
    print(f"| all | {n} | {totals[0]} ({pct(totals[0], n)}) | {totals[1]} ({pct(totals[1], n)}) | "
          f"{totals[2]} ({pct(totals[2], n)}) |")
    mean = [sum(1 for r in compiled if r["compiler"] == fam and answers.get(r["abs"], (None,))[0] == fam) / c
            for fam, c in collections.Counter(r["compiler"] for r in compiled).items()]
    print(f"\nMean over labels: {100 * sum(mean) / len(mean):.1f} %.")

    expected = [r for r in labels if r["expected_extra"] not in ("-", "?")]
    named = [r for r in expected if named_all(r["expected_extra"], answers.get(r["abs"], (0, []))[1])]
    print(f"\nInstallers, installer modules, packers and bundlers expected: {len(expected)}, named: {len(named)}.")
    for r in expected:
        if r not in named:
            print(f"  not named: {r['path']} ({r['expected_extra']})")
    # Go: the version the file records (the label check's go1.x.y, read by a byte search).
    go = [r for r in compiled if r["compiler"] == "Go"]
    exact = 0
    for r in go:
        recorded = re.findall(r"go(1\.[0-9]+(?:\.[0-9]+)?)", r["check"])
        got = answers.get(r["abs"], (None, [], "", ""))[3]
        if recorded and got == recorded[-1]:
            exact += 1
        else:
            print(f"  Go version: {r['path']}: file {recorded}, named {got!r}")
    print(f"Go files: {len(go)}, exact version named: {exact}.")


def run_pepack(paths):
    answers = {}
    for p in paths:
        out = subprocess.run(["pepack", "-d", USERDB, p], capture_output=True, text=True).stdout
        text = out.split("packer:", 1)[1].strip() if "packer:" in out else ""
        if text == "no packer found":
            text = ""
        fam, claim = peid_claims(text)
        answers[p] = (fam, [claim] if claim else [], text, "")
    return answers


def run_file(paths, listing):
    with open(listing, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("\n".join(paths) + "\n")
    lines = subprocess.run(["file", "-b", "-f", listing], capture_output=True, text=True).stdout.splitlines()
    answers = {}
    for p, text in zip(paths, lines):
        claims = []
        if FILE_INSTALLER.search(text):
            claims.append("installer: " + text)
        elif FILE_PACKER.search(text):
            claims.append("packer: " + text)
        answers[p] = (family(text) if re.search(r"mono/\.net", text, re.I) else None, claims, text)
    return answers


def run_peutils(paths):
    db = peutils.SignatureDatabase(USERDB)
    answers = {}
    for p in paths:
        try:
            text = db.match(pefile.PE(p, fast_load=True), ep_only=True) or ""
            # Several equally precise names come back as a list; the last is the most precise.
            while isinstance(text, list):
                text = text[-1] if text else ""
        except (pefile.PEFormatError, OSError, ValueError, IndexError) as error:
            text = ""
            print(f"peutils: {p}: {error}", file=sys.stderr)
        fam, claim = peid_claims(text)
        answers[p] = (fam, [claim] if claim else [], text)
    return answers


def pct(n, total):
    if not total:
        return "-"
    # Rounded, but never to 100 % or 0 % unless it is exactly that (2468 of 2469 is not all).
    share = round(1000.0 * n / total) / 10
    if n != total:
        share = min(share, 99.9)
    if n != 0:
        share = max(share, 0.1)
    return f"{share:.1f} %"


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    cases_path = None
    if "--cases" in sys.argv:
        cases_path = sys.argv[sys.argv.index("--cases") + 1]
        args.remove(cases_path)
    cli = args[0]
    labels = read_labels(args[1] if len(args) > 1 else os.path.join(os.path.dirname(__file__), "labels.tsv"))
    corpus = args[2] if len(args) > 2 else "/var/tmp/tessaly-corpus"
    for row in labels:
        row["abs"] = os.path.join(corpus, "files", row["path"])
    missing = [r for r in labels if not os.path.exists(r["abs"])]
    labels = [r for r in labels if os.path.exists(r["abs"])]
    if missing:
        print(f"{len(missing)} labelled files are not in this corpus copy and are left out "
              f"(e.g. {missing[0]['path']}).\n")
    paths = [row["abs"] for row in labels]

    tools = {"tessaly-cli --identify": run_tessaly(cli, paths)}
    # --tessaly-only: the per-label table without the slower reference tools.
    if "--tessaly-only" not in sys.argv:
        tools["pepack -d userdb.txt"] = run_pepack(paths)
        tools["file -b"] = run_file(paths, "/tmp/identify_accuracy.list")
        tools["pefile + peutils"] = run_peutils(paths)

    compiled = [r for r in labels if r["compiler"] not in ("-", "?")]
    no_code = [r for r in labels if r["compiler"] == "-"]
    print(f"{len(labels)} labelled PE files: {len(compiled)} with a known compiler, "
          f"{len(no_code)} without any compiled code.\n")
    print("| tool | compiler right | wrong | not named | files without code: nothing named | "
          "packer/installer named where there is none | NSIS named on win32-loader |")
    print("|---|---|---|---|---|---|---|")
    cases = []
    for name, answers in tools.items():
        right = wrong = none = 0
        for r in compiled:
            got = answers.get(r["abs"], (None, [], ""))
            if got[0] == r["compiler"]:
                right += 1
            elif got[0] is None:
                none += 1
                cases.append((name, r["path"], r["compiler"], "nothing", got[2]))
            else:
                wrong += 1
                cases.append((name, r["path"], r["compiler"], got[0], got[2]))
        quiet = sum(1 for r in no_code if answers.get(r["abs"], (None,))[0] is None)
        for r in no_code:
            got = answers.get(r["abs"], (None, [], ""))
            if got[0] is not None:
                cases.append((name, r["path"], "no compiler", got[0], got[2]))
        false_claims = [r for r in labels if r["expected_extra"] == "-" and answers.get(r["abs"], (0, []))[1]]
        for r in false_claims:
            cases.append((name, r["path"], "no packer/installer", "; ".join(answers[r["abs"]][1]), ""))
        nsis = [r for r in labels if r["expected_extra"] == "NSIS"]
        nsis_named = sum(1 for r in nsis if any("nsis" in c.lower() or "nullsoft" in c.lower()
                                                for c in answers.get(r["abs"], (0, []))[1]))
        print(f"| {name} | {right} ({pct(right, len(compiled))}) | {wrong} ({pct(wrong, len(compiled))}) | "
              f"{none} ({pct(none, len(compiled))}) | {quiet} of {len(no_code)} | {len(false_claims)} | "
              f"{nsis_named} of {len(nsis)} |")

    print("\nCompiler named right, by labelled family:\n")
    families = collections.Counter(r["compiler"] for r in compiled)
    print("| family | files | " + " | ".join(tools) + " |")
    print("|---|---|" + "---|" * len(tools))
    for fam, count in families.most_common():
        cells = []
        for answers in tools.values():
            ok = sum(1 for r in compiled if r["compiler"] == fam and answers.get(r["abs"], (None,))[0] == fam)
            cells.append(f"{ok} ({pct(ok, count)})")
        print(f"| {fam} | {count} | " + " | ".join(cells) + " |")

    tessaly_by_label(labels, tools["tessaly-cli --identify"])

    if cases_path:
        with open(cases_path, "w", encoding="utf-8") as f:
            f.write("tool\tpath\texpected\tgot\tevidence or text\n")
            for case in cases:
                f.write("\t".join(case) + "\n")


if __name__ == "__main__":
    main()
