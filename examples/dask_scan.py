#!/usr/bin/python3
"""Scans many files with the tessaly module on the workers of a Dask cluster and writes one
JSON line a file, the line `tessaly-cli --format json` writes for it, in input order.

  dask_scan.py [options] SOURCE...

A SOURCE that is a directory is walked as `tessaly-cli -r` walks it (regular files below it,
symbolic links skipped, in byte order of their paths); any other SOURCE is a file listing one
path a line, '-' such a list on standard input. Paths are cut into partitions of
--partition-size; each partition is one task, tessaly.scan() over its paths on a worker.

Without --scheduler a local cluster is started (one single-threaded worker process a core, or
--workers N). With --scheduler ADDRESS the workers of that cluster do the work: they need the
tessaly module (the Debian package installs it) and must see the same paths.

Exit status 1 when a path was missing or a directory could not be read.

Needs Debian's python3-dask and python3-distributed; run it with /usr/bin/python3.
"""
import argparse
import collections
import itertools
import os
import sys


problems = 0


def walk(top):
    """Regular files below top (bytes), in the byte order of their full paths."""
    global problems
    try:
        with os.scandir(top) as it:
            entries = [(e.name + (b"/" if e.is_dir(follow_symlinks=False) else b""), e) for e in it]
    except OSError as e:
        print(f"dask_scan.py: {os.fsdecode(top)}: {e.strerror}", file=sys.stderr)
        problems += 1
        return
    for _, entry in sorted(entries, key=lambda pair: pair[0]):
        if entry.is_dir(follow_symlinks=False):
            yield from walk(entry.path)
        elif entry.is_file(follow_symlinks=False):
            yield entry.path


def read_list(stream):
    for line in stream:
        line = line.rstrip(b"\n")
        if line.endswith(b"\r"):
            line = line[:-1]
        if line:
            yield line


def paths_of(sources):
    for source in sources:
        if source == b"-":
            yield from read_list(sys.stdin.buffer)
        elif os.path.isdir(source):
            yield from walk(source)
        else:
            with open(source, "rb") as f:
                yield from read_list(f)


def scan_partition(paths, jobs, options):
    """On a worker: the JSON lines of one partition, and how many of its paths were missing."""
    import tessaly  # on the worker, where it must be installed

    lines = list(tessaly.scan(paths, jobs=jobs, as_json=True, **options))
    # Inside a JSON string every '"' is escaped, so this text can only be the record's own kind.
    missing = sum(',"kind":"missing",' in line for line in lines)
    return "".join(line + "\n" for line in lines).encode("utf-8", "surrogateescape"), missing


def partitions(paths, size):
    it = iter(paths)
    while chunk := list(itertools.islice(it, size)):
        yield chunk


def run(client, paths, out, partition_size, jobs, options, in_flight):
    """Submits partitions as results are written, so neither the path list nor the results are
    held whole; writes them in input order. Returns how many paths were missing."""
    pending = collections.deque()
    missing = 0

    def write_first():
        nonlocal missing
        text, lost = pending.popleft().result()
        out.write(text)
        missing += lost

    for chunk in partitions(paths, partition_size):
        pending.append(client.submit(scan_partition, chunk, jobs, options, pure=False))
        if len(pending) >= in_flight:
            write_first()
    while pending:
        write_first()
    out.flush()
    return missing


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("sources", nargs="+", metavar="SOURCE", type=os.fsencode,
                        help="a directory to walk, a file with one path a line, or - for standard input")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running cluster's scheduler (tcp://host:port)")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                        help="worker processes of the local cluster (default: one a core)")
    parser.add_argument("--partition-size", type=int, default=2000, metavar="N", help="paths a task (default 2000)")
    parser.add_argument("--jobs", type=int, default=1, metavar="N", help="tessaly.scan jobs a task (default 1)")
    parser.add_argument("--header", action="store_true", help="also the sixteen PE header values")
    parser.add_argument("--sections", action="store_true", help="also the section table rows")
    parser.add_argument("--exports", action="store_true", help="also the named exports")
    parser.add_argument("-o", "--output", metavar="FILE", help="write here instead of standard output")
    args = parser.parse_args(argv)
    if args.partition_size < 1 or args.jobs < 1 or args.workers < 1:
        parser.error("--partition-size, --jobs and --workers need a number from 1 up")

    from distributed import Client, LocalCluster

    options = {"header": args.header, "sections": args.sections, "exports": args.exports}
    if args.scheduler:
        cluster = None
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None)
        client = Client(cluster)
    try:
        threads = sum(client.nthreads().values()) or 1
        out = open(args.output, "wb") if args.output else sys.stdout.buffer
        try:
            missing = run(client, paths_of(args.sources), out, args.partition_size, args.jobs, options,
                          in_flight=2 * threads)
        finally:
            if args.output:
                out.close()
    finally:
        client.close()
        if cluster:
            cluster.close()
    return 1 if missing or problems else 0


if __name__ == "__main__":
    sys.exit(main())
