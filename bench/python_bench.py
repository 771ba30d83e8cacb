#!/usr/bin/python3
"""The Python module against pefile and tessaly-cli on the same files, in one run.

  PYTHONPATH=BUILD/python /usr/bin/python3 bench/python_bench.py --cli BUILD/cli/tessaly-cli LIST

LIST holds one path a line; --repeat N scans it N times over. Each tool runs --runs times,
round-robin so that the load of a shared machine falls on all alike; the table gives the mean,
its spread and files per second, and each tool's time against the CLI with as many jobs.
pefile only parses (fast_load, then the entry point and header fields the record shows), so it
answers less than tessaly does; it runs --pefile-runs times, being slow."""
import argparse
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import pefile

import tessaly


def pefile_loop(paths):
    for path in paths:
        try:
            pe = pefile.PE(path, fast_load=True)
        except pefile.PEFormatError:
            continue
        opt, fh = pe.OPTIONAL_HEADER, pe.FILE_HEADER
        (opt.AddressOfEntryPoint, opt.ImageBase, opt.SizeOfImage, opt.BaseOfCode, opt.SectionAlignment,
         opt.FileAlignment, opt.Magic, opt.Subsystem, fh.NumberOfSections, fh.TimeDateStamp,
         fh.SizeOfOptionalHeader, fh.Characteristics, opt.CheckSum, opt.SizeOfHeaders, opt.NumberOfRvaAndSizes,
         pe.get_offset_from_rva(opt.AddressOfEntryPoint))
        pe.close()


def analyse_loop(paths):
    for path in paths:
        tessaly.analyse(path)


def scan_loop(jobs, as_json=False):
    def run(paths):
        for _ in tessaly.scan(paths, jobs=jobs, as_json=as_json):
            pass
    return run


def cli_run(cli, jobs, listing):
    def run(paths):
        with open(listing, "rb") as stdin:
            subprocess.run([cli, "--quiet", "--jobs", str(jobs), "--format", "json", "-"], stdin=stdin,
                           stdout=subprocess.DEVNULL, check=False)
    return run


def cpu_seconds():
    """User and system time of this process's threads and of the CLI runs it waited for."""
    own, children = resource.getrusage(resource.RUSAGE_SELF), resource.getrusage(resource.RUSAGE_CHILDREN)
    return own.ru_utime + own.ru_stime + children.ru_utime + children.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("list")
    parser.add_argument("--cli", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--pefile-runs", type=int, default=2)
    parser.add_argument("--repeat", type=int, default=1)
    args = parser.parse_args()

    with open(args.list, "rb") as f:
        paths = [line.rstrip(b"\n") for line in f if line.strip()] * args.repeat
    with tempfile.NamedTemporaryFile(suffix=".txt") as listing:
        listing.write(b"".join(p + b"\n" for p in paths))
        listing.flush()
        # The module must answer as the CLI does before its speed means anything.
        cli_lines = subprocess.run([args.cli, "--quiet", "--jobs", "1", "--format", "json", "-"],
                                   stdin=open(listing.name, "rb"), capture_output=True).stdout.decode().splitlines()
        assert list(tessaly.scan(paths, jobs=2, as_json=True)) == cli_lines, "module and CLI disagree"
        for p in paths:  # warm the page cache
            with open(p, "rb") as f:
                f.read()

        tools = [
            ("pefile (fast_load + header fields)", pefile_loop, args.pefile_runs, None),
            ("tessaly.analyse loop", analyse_loop, args.runs, "tessaly-cli --jobs 1"),
            ("tessaly.scan jobs=1", scan_loop(1), args.runs, "tessaly-cli --jobs 1"),
            ("tessaly.scan jobs=2", scan_loop(2), args.runs, "tessaly-cli --jobs 2"),
            ("tessaly.scan jobs=1 as_json", scan_loop(1, True), args.runs, "tessaly-cli --jobs 1"),
            ("tessaly.scan jobs=2 as_json", scan_loop(2, True), args.runs, "tessaly-cli --jobs 2"),
            ("tessaly-cli --jobs 1", cli_run(args.cli, 1, listing.name), args.runs, None),
            ("tessaly-cli --jobs 2", cli_run(args.cli, 2, listing.name), args.runs, None),
        ]
        times = {name: [] for name, *_ in tools}
        cpu = {name: [] for name, *_ in tools}
        load_before = open("/proc/loadavg").read().split()[:3]
        for run in range(max(args.runs, args.pefile_runs)):
            for name, fn, runs, _ in tools:
                if run < runs:
                    before = cpu_seconds()
                    start = time.perf_counter()
                    fn(paths)
                    times[name].append(time.perf_counter() - start)
                    cpu[name].append(cpu_seconds() - before)
        load_after = open("/proc/loadavg").read().split()[:3]

    print(f"{len(paths):,} paths; load average {' '.join(load_before)} before, {' '.join(load_after)} after\n")
    print("| tool | runs | mean ± σ (ms) | user + system (ms) | files/s | time / CLI with as many jobs |")
    print("|---|---|---|---|---|---|")
    for name, _, _, versus in tools:
        t = times[name]
        mean = statistics.mean(t)
        sd = statistics.stdev(t) if len(t) > 1 else 0.0
        ratio = f"{mean / statistics.mean(times[versus]):.2f}" if versus else ""
        print(f"| {name} | {len(t)} | {mean * 1000:,.1f} ± {sd * 1000:,.1f} | {statistics.mean(cpu[name]) * 1000:,.0f} "
              f"| {len(paths) / mean:,.0f} | {ratio} |")


if __name__ == "__main__":
    sys.exit(main())
