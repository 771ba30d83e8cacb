#!/usr/bin/env python3
"""Writes the 169 rows of data/signatures.tsv as a PEiD-format database (for pepack) and as
YARA rules, as close to the table's matching as each format allows.

  gen_rules.py SIGNATURES_TSV OUT_DIR   ->  OUT_DIR/userdb.txt, OUT_DIR/rules.yar

The table's rules: a pattern with a ':' (any one hex digit) matches only at the start of the
300-byte entry window; a pattern without one matches anywhere in the window's hex text, at any
digit position, so also half a byte in. The first row in table order wins.

PEiD: wildcards are whole bytes ('??'), so a byte with one ':' becomes '??' (looser); an odd
final digit is dropped; every row is ep_only (the format has no 'anywhere in 300 bytes').
YARA: nibble wildcards ('?5', 'A?') express the table exactly; a wildcard-free row becomes two
strings, the pattern itself and the pattern shifted by half a byte, each allowed anywhere in
the window. What YARA cannot say: only the first matching row counts (it reports every match),
and its pe.entry_point follows the loader, not this program's section-start rule."""
import csv
import os
import sys


def byte_groups(digits):
    if len(digits) % 2:
        digits += "?"
    return [digits[i:i + 2] for i in range(0, len(digits), 2)]


def yara_hex(digits):
    return " ".join(byte_groups(digits.replace(":", "?")))


def peid_hex(pattern):
    if len(pattern) % 2:
        pattern = pattern[:-1]
    return " ".join("??" if ":" in b else b for b in byte_groups(pattern))


def yara_text(s):
    return s.replace("\\", "\\\\").replace('"', '\\"')


def main(tsv, out):
    with open(tsv, newline="", encoding="utf-8") as f:
        rows = [(int(r["row"]), r["name"], r["pattern"]) for r in csv.DictReader(f, delimiter="\t")]
    assert len(rows) == 169, len(rows)
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "userdb.txt"), "w", encoding="latin-1") as db:
        for row, name, pattern in rows:
            db.write(f"[{name}]\nsignature = {peid_hex(pattern)}\nep_only = true\n\n")
    with open(os.path.join(out, "rules.yar"), "w", encoding="utf-8") as y:
        y.write('import "pe"\n\n')
        for row, name, pattern in rows:
            y.write(f"rule row{row:03d}\n{{\n  meta:\n    name = \"{yara_text(name)}\"\n  strings:\n")
            if ":" in pattern:
                y.write(f"    $a = {{ {yara_hex(pattern)} }}\n  condition:\n    $a at pe.entry_point\n}}\n\n")
                continue
            aligned = byte_groups(pattern)
            shifted = byte_groups("?" + pattern)
            y.write(f"    $a = {{ {' '.join(aligned)} }}\n    $b = {{ {' '.join(shifted)} }}\n")
            y.write("  condition:\n"
                    f"    $a in (pe.entry_point .. pe.entry_point + {300 - len(aligned)}) or\n"
                    f"    $b in (pe.entry_point .. pe.entry_point + {300 - len(shifted)})\n}}\n\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
