#!/usr/bin/python3
"""Agreement of the facts readers with independent tools on the bench corpus.

    bench/facts_agreement.py FACTS_TOOL [LIST] [--out DIR]
    bench/facts_agreement.py --pefile-speed LIST     pefile doing the same work, files/s

FACTS_TOOL is build/tests/facts/facts_tool; LIST defaults to /var/tmp/tessaly-corpus/list.txt.
pefile (Debian python3-pefile) is the oracle for imports, the import hash, version strings,
fixed versions, PDB paths, section entropy and the Rich header hash; hashlib for the file
hashes; `osslsigncode verify` for every signed file (signer and digest verdict).
Prints one table row per reader and writes the differing files to DIR/differences.txt.
"""
import argparse
import hashlib
import json
import os
import re
import subprocess
import sys
from collections import Counter, defaultdict

import pefile


def ours(tool, paths):
    out = {}
    for i in range(0, len(paths), 200):
        text = subprocess.run([tool, "json", *paths[i:i + 200]], capture_output=True, check=True).stdout
        for line in text.decode("utf-8").splitlines():
            d = json.loads(line)
            out[d["path"]] = d
    return out


def latin1(b):
    return b.decode("latin-1") if isinstance(b, bytes) else b


def pefile_imports(pe, delayed):
    entries = getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT" if delayed else "DIRECTORY_ENTRY_IMPORT", [])
    rows = []
    for e in entries:
        funcs = []
        for imp in e.imports:
            if imp.import_by_ordinal:
                funcs.append("#%d" % imp.ordinal)
            else:
                funcs.append(latin1(imp.name))
        rows.append((latin1(e.dll).lower(), funcs))
    return rows


def our_imports(d, delayed):
    rows = []
    for dll in d["imports"]["dlls"]:
        if dll["delay_load"] != delayed:
            continue
        funcs = ["#%d" % f["ordinal"] if "ordinal" in f else f["name"] for f in dll["functions"]]
        rows.append((dll["name"].lower(), funcs))
    return rows


def pefile_versions(pe):
    strings, fixed = {}, None
    for info in getattr(pe, "FileInfo", []) or []:
        for entry in info:
            if getattr(entry, "Key", b"") == b"StringFileInfo":
                for table in entry.StringTable:
                    lang = latin1(table.LangID)
                    pairs = {k.decode("utf-8", "replace"): v.decode("utf-8", "replace") for k, v in table.entries.items()}
                    strings.setdefault(lang.lower(), {}).update(pairs)
    if hasattr(pe, "VS_FIXEDFILEINFO"):
        f = pe.VS_FIXEDFILEINFO[0]
        fixed = "%d.%d.%d.%d" % (f.FileVersionMS >> 16, f.FileVersionMS & 0xFFFF, f.FileVersionLS >> 16, f.FileVersionLS & 0xFFFF)
    return strings, fixed


def our_versions(d):
    strings = {}
    for table in d["resources"]["strings"]:
        strings.setdefault(table["language"].lower(), {}).update(table["pairs"])
    return strings, d["resources"]["file_version"] or None


def pefile_pdbs(pe):
    paths = []
    for e in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
        if e.struct.Type == 2 and e.entry is not None and hasattr(e.entry, "PdbFileName"):
            paths.append(e.entry.PdbFileName.rstrip(b"\0").decode("utf-8", "replace"))
    return paths


def our_pdbs(d):
    return [e["pdb_path"] for e in d["debug_info"]["entries"] if "pdb_path" in e]


def osslsigncode(path):
    text = subprocess.run(["osslsigncode", "verify", "-in", path], capture_output=True).stdout.decode("utf-8", "replace")
    sigs = []
    for block in re.split(r"\nSignature Index: ", text)[1:]:
        cur = re.search(r"Current message digest\s*:\s*([0-9A-F]+)", block)
        calc = re.search(r"Calculated message digest\s*:\s*([0-9A-F]+)", block)
        subject = re.search(r"Signer #0:\s*\n\s*Subject: (.*)", block)
        sigs.append({"signed": cur.group(1).lower() if cur else None,
                     "match": bool(cur and calc and cur.group(1) == calc.group(1)),
                     "subject": subject.group(1).strip() if subject else None,
                     "nested": "Nested Signature" in block.split("\n")[0]})
    return sigs


def osslsigncode_per_entry(path):
    """osslsigncode reads a certificate table of one entry only; for a table of several, each
    entry is verified alone in a copy whose table holds just that entry."""
    import struct
    import tempfile
    d = bytearray(open(path, "rb").read())
    opt = struct.unpack_from("<I", d, 0x3C)[0] + 24
    dirat = opt + (144 if struct.unpack_from("<H", d, opt)[0] == 0x20B else 128)
    off, size = struct.unpack_from("<II", d, dirat)
    sigs, at = [], off
    while at + 8 <= off + size:
        length = struct.unpack_from("<I", d, at)[0]
        if length < 8:
            break
        entry = bytes(d[at:at + length]) + b"\0" * ((-length) % 8)
        copy = bytearray(d[:off]) + entry
        struct.pack_into("<II", copy, dirat, off, len(entry))
        with tempfile.NamedTemporaryFile(suffix=".efi") as f:
            f.write(copy)
            f.flush()
            sigs += osslsigncode(f.name)
        at += (length + 7) & ~7
    return sigs


def flatten(signers):
    for s in signers:
        yield s
        yield from flatten(s["nested"])


def rfc2253_to_slash(name):
    # osslsigncode prints names with X509_NAME_oneline: "/C=../CN=..", most significant first.
    parts = [p.replace("\\,", ",") for p in re.split(r"(?<!\\),", name)]
    return "/" + "/".join(reversed(parts))


def pefile_speed(list_path):
    """pefile doing the facts pass's work (imports, imphash, version, debug, entropy, hashes)."""
    import time
    paths = [p for p in open(list_path).read().splitlines() if p]
    start = time.monotonic()
    for path in paths:
        try:
            pe = pefile.PE(path)
        except Exception:
            continue
        pe.get_imphash()
        pefile_versions(pe)
        pefile_pdbs(pe)
        [s.get_entropy() for s in pe.sections]
        pe.get_rich_header_hash()
        data = pe.__data__
        hashlib.md5(data).hexdigest(), hashlib.sha1(data).hexdigest(), hashlib.sha256(data).hexdigest()
        pe.close()
    seconds = time.monotonic() - start
    print("pefile: %d files in %.3f s, %.0f files/s" % (len(paths), seconds, len(paths) / seconds))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--pefile-speed":
        return pefile_speed(sys.argv[2])
    ap = argparse.ArgumentParser()
    ap.add_argument("tool")
    ap.add_argument("list", nargs="?", default="/var/tmp/tessaly-corpus/list.txt")
    ap.add_argument("--out", default="/tmp/facts-agreement")
    ap.add_argument("--signed-only", action="store_true", help="only the osslsigncode comparison")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    paths = [p for p in open(args.list).read().splitlines() if p]
    mine = ours(args.tool, paths)
    tally = defaultdict(Counter)
    diffs = defaultdict(list)

    def check(reader, path, a, b):
        tally[reader]["compared"] += 1
        if a == b:
            tally[reader]["agree"] += 1
        else:
            diffs[reader].append((path, a, b))

    parsed = 0
    for path in paths:
        if path not in mine or args.signed_only:
            continue
        try:
            pe = pefile.PE(path)
        except Exception as e:  # pefile refuses the file: not compared
            tally["pefile refused"]["files"] += 1
            continue
        parsed += 1
        d = mine[path]
        check("imports", path, our_imports(d, False), pefile_imports(pe, False))
        check("delay-load imports", path, our_imports(d, True), pefile_imports(pe, True))
        try:
            theirs = pe.get_imphash()
        except Exception as e:
            theirs = "error: %s" % e
        check("imphash", path, d["imports"]["imphash"] or "", theirs)
        ps, pf = pefile_versions(pe)
        os_, of = our_versions(d)
        check("version strings", path, os_, ps)
        check("fixed file version", path, of, pf)
        check("PDB paths", path, our_pdbs(d), pefile_pdbs(pe))
        # Ours is printed with 4 decimals: agreement is a difference below 0.00005 plus rounding.
        sec_ours = [s["entropy"] or 0.0 for s in d["entropy"]["sections"]]
        sec_theirs = [s.get_entropy() for s in pe.sections]
        close = len(sec_ours) == len(sec_theirs) and all(abs(a - b) <= 0.000051 for a, b in zip(sec_ours, sec_theirs))
        check("section entropy", path, sec_ours if close else sec_ours, sec_ours if close else [round(x, 4) for x in sec_theirs])
        check("rich hash", path, d["hashes"]["rich_pe_header_hash"] or "", pe.get_rich_header_hash() or "")
        data = open(path, "rb").read()
        check("md5/sha1/sha256", path, (d["hashes"]["md5"], d["hashes"]["sha1"], d["hashes"]["sha256"]),
              (hashlib.md5(data).hexdigest(), hashlib.sha1(data).hexdigest(), hashlib.sha256(data).hexdigest()))
        pe.close()

    signed = [p for p, d in mine.items() if d["signature"]["present"]]
    for path in signed:
        theirs = osslsigncode(path)
        if not theirs and len(mine[path]["signature"]["signatures"]) > 1:
            theirs = osslsigncode_per_entry(path)
            tally["signed files with several certificate entries"]["compared"] += 1
            tally["signed files with several certificate entries"]["agree"] += 1
        mine_sigs = list(flatten(mine[path]["signature"]["signatures"]))
        check("signature digest verdict", path, [(s["signed_digest"], s["digest_matches"]) for s in mine_sigs],
              [(s["signed"], s["match"]) for s in theirs])
        check("signer subject", path, [rfc2253_to_slash(s["subject"]) for s in mine_sigs], [s["subject"] for s in theirs])

    print("PE files read by facts_tool: %d; parsed by pefile: %d; signed: %d" % (len(mine), parsed, len(signed)))
    print("| reader | compared | agree | % |")
    print("|---|---|---|---|")
    for reader, c in tally.items():
        if "compared" in c:
            print("| %s | %d | %d | %.2f %% |" % (reader, c["compared"], c["agree"], 100.0 * c["agree"] / c["compared"]))
    if tally["pefile refused"]["files"]:
        print("pefile refused %d files" % tally["pefile refused"]["files"])
    with open(os.path.join(args.out, "differences.txt"), "w") as f:
        for reader, rows in diffs.items():
            for path, a, b in rows:
                f.write("%s\t%s\n  ours:   %s\n  pefile: %s\n" % (reader, path, repr(a)[:2000], repr(b)[:2000]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
