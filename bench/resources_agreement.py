#!/usr/bin/python3
"""Agreement of --resources' entries with pefile's walk of the resource tree.

    bench/resources_agreement.py TESSALY_CLI [PATH...]

For each PE file both read: the list of (type, name or id, language, size, file offset) in tree
order, compared whole. Defaults to the same files as judge_agreement.py.
"""
import json
import os
import subprocess
import sys

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from judge_agreement import DEFAULT_ROOTS, candidates  # noqa: E402

TYPES = {1: "CURSOR", 2: "BITMAP", 3: "ICON", 4: "MENU", 5: "DIALOG", 6: "STRING", 7: "FONTDIR", 8: "FONT",
         9: "ACCELERATOR", 10: "RCDATA", 11: "MESSAGETABLE", 12: "GROUP_CURSOR", 14: "GROUP_ICON", 16: "VERSION",
         17: "DLGINCLUDE", 19: "PLUGPLAY", 21: "VXD", 22: "ANICURSOR", 23: "ANIICON", 24: "HTML", 25: "MANIFEST"}


def key(entry):
    return ("name", str(entry.name)) if entry.name is not None else ("id", entry.id)


def pefile_entries(pe):
    rows = []
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for t in getattr(root, "entries", []):
        tk = key(t)
        ttext = TYPES.get(tk[1], str(tk[1])) if tk[0] == "id" else tk[1]
        for n in getattr(getattr(t, "directory", None), "entries", []):
            for lang in getattr(getattr(n, "directory", None), "entries", []):
                if not hasattr(lang, "data"):
                    continue
                s = lang.data.struct
                try:
                    off = pe.get_offset_from_rva(s.OffsetToData)
                except Exception:
                    off = None
                rows.append((ttext, key(n), lang.id, s.Size, off))
    return rows


def main():
    cli, roots = sys.argv[1], sys.argv[2:] or DEFAULT_ROOTS
    paths = sorted(set(candidates(roots)))
    ours = {}
    for i in range(0, len(paths), 100):
        out = subprocess.run([cli, "-q", "--io=plain", "--format", "json", "--resources", *paths[i:i + 100]],
                             capture_output=True).stdout
        for line in out.decode().splitlines():
            d = json.loads(line)
            if d.get("resources") and "entries" in d["resources"]:
                ours[d["path"]] = [(e["type"], ("id", e["id"]) if "id" in e else ("name", e["name"]), e["language"],
                                    e["size"], e["file_offset"]) for e in d["resources"]["entries"]]
    same = compared = entries = 0
    differ = []
    for p, mine in ours.items():
        try:
            pe = pefile.PE(p, fast_load=True)
            pe.parse_data_directories(directories=[2])
        except Exception:
            continue
        compared += 1
        theirs = pefile_entries(pe)
        entries += len(theirs)
        if mine == theirs:
            same += 1
        else:
            differ.append(p)
    print(f"resource entries: {same}/{compared} PE files list the same entries as pefile ({entries} entries)")
    for p in differ[:10]:
        print("differs:", p)
    return 0


if __name__ == "__main__":
    sys.exit(main())
