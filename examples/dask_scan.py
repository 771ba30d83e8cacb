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

The options --identify[=display], --deep, --userdb, --yara and --yara-timeout are
tessaly-cli's; signature files are read by each task, so workers must see them too.

With --db FILE the records also go into the SQLite results store FILE, as `tessaly-cli --db`
writes it: each worker thread writes its own store in FILE.parts/ (the workers must see that
directory), and at the end one command, `tessaly-cli --db FILE --merge FILE.parts/*.db`
(--cli names the program), merges them into FILE; the parts are then removed. Records go to
the output as without --db. A path already in a worker's part store unchanged is not read
again, but parts last only for one run: the next run reads every file again.

Missing paths are named on standard error, as tessaly-cli names them. Exit status 1 when a
path was missing or a directory could not be read; 2 for a usage error (a SOURCE that cannot
be read or is not a list of paths, signature files that cannot be used).

Needs Debian's python3-dask and python3-distributed; run it with /usr/bin/python3.
"""
import argparse
import collections
import glob
import itertools
import os
import re
import subprocess
import sys


problems = 0


class UsageError(Exception):
    """A mistake of the command line: one line on stderr, exit status 2."""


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


def read_list(stream, name):
    for number, line in enumerate(stream, 1):
        line = line.rstrip(b"\n")
        if line.endswith(b"\r"):
            line = line[:-1]
        # No path holds a NUL byte: such a file is something else (an executable, an archive).
        if b"\0" in line:
            raise UsageError(f"{os.fsdecode(name)}: line {number} holds a NUL byte: not a list of paths")
        if line:
            yield line


def check_sources(sources):
    """Every SOURCE can be read before any work starts."""
    for source in sources:
        if source == b"-" or os.path.isdir(source):
            continue
        try:
            with open(source, "rb"):
                pass
        except OSError as e:
            raise UsageError(f"{os.fsdecode(source)}: {e.strerror}") from None


def paths_of(sources):
    for source in sources:
        if source == b"-":
            yield from read_list(sys.stdin.buffer, b"standard input")
        elif os.path.isdir(source):
            yield from walk(source)
        else:
            try:
                with open(source, "rb") as f:
                    yield from read_list(f, source)
            except OSError as e:
                raise UsageError(f"{os.fsdecode(source)}: {e.strerror}") from None


def scan_partition(paths, jobs, options, db_dir=None):
    """On a worker: the JSON lines of one partition, and the paths of it that were missing."""
    import json
    import tessaly  # on the worker, where it must be installed

    if db_dir is not None:
        import threading
        from distributed import get_worker

        # One store a worker thread: two tasks never write one store at once.
        name = re.sub(r"[^A-Za-z0-9_.-]", "_", f"{get_worker().name}-{threading.get_ident()}")
        options = dict(options, db=os.path.join(db_dir, f"worker-{name}.db"))
    lines = list(tessaly.scan(paths, jobs=jobs, as_json=True, **options))
    # Inside a JSON string every '"' is escaped, so this text can only be the record's own kind.
    missing = [json.loads(line)["path"] for line in lines if ',"kind":"missing",' in line]
    return "".join(line + "\n" for line in lines).encode("utf-8", "surrogateescape"), missing


def check_signatures(options):
    """Signature files the tasks could not use fail here, once, rather than in every task."""
    if not any(key in options for key in ("userdb", "yara")):
        return
    try:
        import tessaly
    except ImportError:
        return  # only the workers have the module: they will say it
    try:
        tessaly.scan([], **options).close()
    except ValueError as e:
        raise UsageError(str(e).replace("\n", "; ")) from None


def partitions(paths, size):
    it = iter(paths)
    while chunk := list(itertools.islice(it, size)):
        yield chunk


def run(client, paths, out, partition_size, jobs, options, in_flight, db_dir=None):
    """Submits partitions as results are written, so neither the path list nor the results are
    held whole; writes them in input order, and names the missing paths on stderr. Returns how
    many paths were missing."""
    pending = collections.deque()
    missing = 0

    def write_first():
        nonlocal missing
        text, lost = pending.popleft().result()
        out.write(text)
        for path in lost:
            print(f"dask_scan.py: {path}: no such regular file", file=sys.stderr)
        missing += len(lost)

    for chunk in partitions(paths, partition_size):
        pending.append(client.submit(scan_partition, chunk, jobs, options, db_dir, pure=False))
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
    parser.add_argument("--identify", action="store_const", const=True, default=False,
                        help="also name compiler, linker, packer and installer; --identify=display "
                             "also gives the six texts as the window shows them")
    # argparse would let an optional value swallow the next SOURCE; the CLI's spelling maps here.
    parser.add_argument("--identify-display", action="store_const", const="display", dest="identify",
                        help=argparse.SUPPRESS)
    parser.add_argument("--deep", action="store_true", help="with --identify, scan whole sections")
    parser.add_argument("--userdb", action="append", default=[], metavar="FILE", type=os.fsencode,
                        help="a PEiD-format signature file (may be given several times)")
    parser.add_argument("--yara", metavar="RULES", type=os.fsencode, help="a YARA rules file")
    parser.add_argument("--yara-timeout", type=int, metavar="S", help="seconds a file may take in the YARA scan")
    parser.add_argument("-o", "--output", metavar="FILE", help="write here instead of standard output")
    parser.add_argument("--db", metavar="FILE", help="also write the records into this SQLite results store")
    parser.add_argument("--cli", metavar="PROGRAM", default="tessaly-cli",
                        help="the tessaly-cli that merges the workers' stores (default: tessaly-cli)")
    argv = sys.argv[1:] if argv is None else list(argv)
    args = parser.parse_args(["--identify-display" if a == "--identify=display" else a for a in argv])
    if args.partition_size < 1 or args.jobs < 1 or args.workers < 1:
        parser.error("--partition-size, --jobs and --workers need a number from 1 up")
    if args.deep and not args.identify:
        parser.error("--deep needs --identify")
    if args.yara_timeout is not None and args.yara is None:
        parser.error("--yara-timeout needs --yara")

    options = {"header": args.header, "sections": args.sections, "exports": args.exports,
               "identify": args.identify, "deep": args.deep}
    if args.userdb:
        options["userdb"] = args.userdb
    if args.yara is not None:
        options["yara"] = args.yara
    if args.yara_timeout is not None:
        options["yara_timeout"] = args.yara_timeout
    db_dir = None
    try:
        check_sources(args.sources)
        check_signatures(options)
        if args.db:
            db_dir = os.path.abspath(args.db + ".parts")
            os.makedirs(db_dir, exist_ok=True)
            if glob.glob(os.path.join(db_dir, "*.db")):
                raise UsageError(f"{db_dir} holds stores of an earlier run: merge or remove them first")
    except OSError as e:
        print(f"dask_scan.py: {e}", file=sys.stderr)
        return 2
    except UsageError as e:
        print(f"dask_scan.py: {e}", file=sys.stderr)
        return 2

    from distributed import Client, LocalCluster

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
                          in_flight=2 * threads, db_dir=db_dir)
        except UsageError as e:
            print(f"dask_scan.py: {e}", file=sys.stderr)
            return 2
        finally:
            if args.output:
                out.close()
    finally:
        client.close()
        if cluster:
            cluster.close()
    if db_dir is not None and merge_parts(args.cli, args.db, db_dir):
        return 1
    return 1 if missing or problems else 0


def merge_parts(cli, db, db_dir):
    """The one command that merges the workers' stores into db; the parts go once it succeeds.
    Returns its exit status."""
    parts = sorted(glob.glob(os.path.join(db_dir, "*.db")))
    if not parts:
        return 0
    status = subprocess.run([cli, "--db", db, "--merge", *parts]).returncode
    if status == 0:
        for part in parts:
            for leftover in (part, part + ".lock", part + "-wal", part + "-shm"):
                if os.path.exists(leftover):
                    os.remove(leftover)
        os.rmdir(db_dir)
    else:
        print(f"dask_scan.py: merging {db_dir} into {db} failed; the parts stay", file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
