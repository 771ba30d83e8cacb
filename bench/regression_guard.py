#!/usr/bin/python3
"""Re-runs the speed figures and says which moved by more than 10 % against the last ones kept.

  bench/regression_guard.py BUILD_DIR [--list LIST] [--repeat N] [--runs R] [--save]

Run it by hand before a release, on an idle machine (it prints the load average); not in CI,
whose machine is shared. Every figure is a ratio to a reference run in the same round (the
naive C loop for the plain passes, sha256sum for the digests, the CLI for the Python module),
so the machine's speed cancels out; runs go round-robin, each command's best time is taken.
The last figures live in bench/last_figures.json; --save writes the new ones there."""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FIGURES = os.path.join(HERE, "last_figures.json")


def best_time(argv, stdin_path, runs, env=None):
    best = None
    for _ in range(runs):
        with open(stdin_path, "rb") as stdin:
            start = time.perf_counter()
            subprocess.run(argv, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
            elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--list", default="/var/tmp/tessaly-corpus/list.txt")
    ap.add_argument("--repeat", type=int, default=4)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--save", action="store_true")
    args = ap.parse_args()

    cli = os.path.join(args.build, "cli", "tessaly-cli")
    work = tempfile.mkdtemp(prefix="tessaly-guard-")
    paths = [p for p in open(args.list, encoding="utf-8", errors="surrogateescape").read().splitlines() if p]
    listing = os.path.join(work, "list.txt")
    with open(listing, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("\n".join(paths * args.repeat) + "\n")
    # PE files alone, for the digests against sha256sum: the first 600 (a few hundred MB), so
    # the round stays minutes long.
    pe = [p for p in paths if os.path.isfile(p) and open(p, "rb").read(2) == b"MZ"][:600]
    pe_list = os.path.join(work, "pe.txt")
    with open(pe_list, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("\n".join(pe) + "\n")
    floor = os.path.join(work, "floor_loop")
    subprocess.run(["gcc", "-O2", "-o", floor, os.path.join(HERE, "floor_loop.c")], check=True)
    userdb = "/usr/share/pev/userdb.txt"
    python_scan = ("import sys, tessaly\n"
                   "paths = [l.rstrip('\\n') for l in open(sys.argv[1], encoding='utf-8', errors='surrogateescape')]\n"
                   "for r in tessaly.scan(paths, jobs=1): pass\n")
    env = dict(os.environ, PYTHONPATH=os.path.join(args.build, "python"))

    base = [cli, "-q", "--jobs", "1", "--format", "json", "-"]
    commands = {
        "floor": ([floor], listing),
        "plain": (base, listing),
        "plain --jobs 2": ([cli, "-q", "--jobs", "2", "--format", "json", "-"], listing),
        "--identify": (base + ["--identify"], listing),
        "--userdb": (base + ["--userdb", userdb], listing),
        "light facts": (base + ["--imports", "--resources", "--debug-info", "--mitigations", "--anomalies"], listing),
        "sha256sum": (["xargs", "-d", "\\n", "sha256sum"], pe_list),
        "--hashes": (base + ["--hashes"], pe_list),
        "python scan": (["/usr/bin/python3", "-c", python_scan, listing], "/dev/null"),
    }
    # The ratios the figures are: (command, reference).
    ratios = {
        "plain / floor": ("plain", "floor"),
        "--identify / plain": ("--identify", "plain"),
        "--userdb / plain": ("--userdb", "plain"),
        "light facts / plain": ("light facts", "plain"),
        "--hashes / sha256sum": ("--hashes", "sha256sum"),
        "--jobs 1 / --jobs 2": ("plain", "plain --jobs 2"),
        "python scan / plain": ("python scan", "plain"),
    }
    print("load average before:", " ".join(open("/proc/loadavg").read().split()[:3]))
    times = {name: None for name in commands}
    for _ in range(args.runs):  # round-robin: a burst of load falls on every command alike
        for name, (argv, stdin) in commands.items():
            t = best_time(argv, stdin, 1, env)
            times[name] = t if times[name] is None else min(times[name], t)
    print("load average after: ", " ".join(open("/proc/loadavg").read().split()[:3]))
    figures = {k: times[a] / times[b] for k, (a, b) in ratios.items()}

    last = json.load(open(FIGURES)) if os.path.exists(FIGURES) else {}
    moved = 0
    print(f"{'figure':24} {'now':>7} {'last':>7}  change")
    for k, v in figures.items():
        before = last.get("figures", {}).get(k)
        if before:
            change = v / before - 1
            flag = "  MOVED" if abs(change) > 0.10 else ""
            moved += bool(flag)
            print(f"{k:24} {v:7.2f} {before:7.2f}  {change:+.0%}{flag}")
        else:
            print(f"{k:24} {v:7.2f}       -")
    if args.save:
        with open(FIGURES, "w") as f:
            json.dump({"figures": {k: round(v, 3) for k, v in figures.items()},
                       "paths": len(paths) * args.repeat, "taken": time.strftime("%Y-%m-%d")}, f, indent=1)
            f.write("\n")
    return 1 if moved else 0


if __name__ == "__main__":
    sys.exit(main())
