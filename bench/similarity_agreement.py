#!/usr/bin/python3
"""Agreement of --similarity's ssdeep and tlsh with the ssdeep program and python3-tlsh.

    bench/similarity_agreement.py TESSALY_CLI [PATH...]

PATHs are files or directories (walked); by default Wine's PE files, the corpus under
/var/tmp/tessaly-corpus and the PE launchers shipped with Python installs. Prints how many
files agree and names the first few that differ.
"""
import os
import subprocess
import sys
import json

import tlsh

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from judge_agreement import DEFAULT_ROOTS, candidates  # noqa: E402


def main():
    cli, roots = sys.argv[1], sys.argv[2:] or DEFAULT_ROOTS
    paths = sorted(set(candidates(roots)))
    ours = {}
    for i in range(0, len(paths), 100):
        out = subprocess.run([cli, "-q", "--io=plain", "--format", "json", "--similarity", *paths[i:i + 100]],
                             capture_output=True).stdout
        for line in out.decode().splitlines():
            d = json.loads(line)
            if "similarity" in d:
                ours[d["path"]] = d["similarity"]
    theirs = {}
    for i in range(0, len(paths), 200):
        out = subprocess.run(["ssdeep", "-s", "-c", *paths[i:i + 200]], capture_output=True).stdout.decode("utf-8", "replace")
        for line in out.splitlines()[1:]:
            digest, name = line.split(",", 1)
            theirs[name.strip('"')] = digest
    same_ssdeep = same_tlsh = tlsh_compared = 0
    differ = []
    for p, s in ours.items():
        if theirs.get(p) == s["ssdeep"]:
            same_ssdeep += 1
        else:
            differ.append(f"ssdeep {p}: ours {s['ssdeep']} program {theirs.get(p)}")
        with open(p, "rb") as f:
            data = f.read()
        if 256 <= len(data):
            expected = tlsh.hash(data)
            expected = "T1" + expected if expected else None
            tlsh_compared += 1
            if expected == s["tlsh"]:
                same_tlsh += 1
            else:
                differ.append(f"tlsh {p}: ours {s['tlsh']} python3-tlsh {expected}")
    print(f"ssdeep: {same_ssdeep}/{len(ours)} PE files agree with the ssdeep program")
    print(f"tlsh:   {same_tlsh}/{tlsh_compared} PE files of 256 bytes or more agree with python3-tlsh")
    for line in differ[:20]:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
