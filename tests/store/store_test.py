#!/usr/bin/python3
"""tessaly-cli --db end to end: what the store holds, the incremental rules and history, a
scan killed and resumed, the lock against a second writer, --merge, inputs it must refuse,
and odd paths kept byte for byte.

Needs TESSALY_CLI and TESSALY_FIXTURE_DIR (the mingw-built PE fixtures); the Python module's
db= and examples/dask_scan.py --db are tested when tessaly (and distributed) can be imported."""
import hashlib
import importlib.util
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import tempfile
import time
import unittest

CLI = os.environ.get("TESSALY_CLI", "")
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURES = os.environ.get("TESSALY_FIXTURE_DIR", "")
FIXTURE_NAMES = ["hello32.exe", "hello64.exe", "exports32.dll", "exports64.dll", "nonames32.dll", "nonames64.dll"]


def run(args, check_status=None, **kw):
    p = subprocess.run([CLI] + args, capture_output=True, timeout=300, **kw)
    if check_status is not None and p.returncode != check_status:
        raise AssertionError(f"exit {p.returncode} for {args}: {p.stderr.decode(errors='replace')}")
    return p


def counts(stderr):
    """The run's closing line: (analysed, unchanged, gone)."""
    last = stderr.decode().strip().splitlines()[-1]
    words = last.split()
    assert words[1::2] == ["analysed,", "unchanged,", "gone"], last
    return int(words[0]), int(words[2]), int(words[4])


def query(db, sql, *args):
    con = sqlite3.connect(db)
    try:
        return con.execute(sql, args).fetchall()
    finally:
        con.close()


def committed(db):
    """Rows committed so far, read without creating the file or waiting for the writer."""
    try:
        con = sqlite3.connect(f"file:{db}?mode=ro", uri=True)
        try:
            return con.execute("SELECT count(*) FROM files").fetchone()[0]
        finally:
            con.close()
    except sqlite3.Error:
        return 0


def rows(db):
    """Everything a scan decides, by path: the files rows but their times, and the child rows."""
    con = sqlite3.connect(db)
    try:
        files = con.execute("SELECT coalesce(path_bytes, CAST(path AS BLOB)), kind, sha256, imphash, compiler, options,"
                            " complete, record FROM files ORDER BY 1").fetchall()
        children = {}
        for table in ["findings", "imports", "sections", "exports", "resources", "signatures", "user_matches"]:
            cols = [r[1] for r in con.execute(f"PRAGMA table_info({table})") if r[1] != "file_id"]
            children[table] = sorted(con.execute(
                f"SELECT f.path, {', '.join('c.' + c for c in cols)} FROM {table} c JOIN files f ON f.id = c.file_id"
            ).fetchall(), key=repr)
        return files, children
    finally:
        con.close()


def copy_corpus(dest, copies):
    """copies of each fixture, each its own inode, in dest/aNNN/."""
    os.makedirs(dest, exist_ok=True)
    for i in range(copies):
        sub = os.path.join(dest, f"a{i:03}")
        os.mkdir(sub)
        for name in FIXTURE_NAMES:
            shutil.copyfile(os.path.join(FIXTURES, name), os.path.join(sub, name))
        with open(os.path.join(sub, "notes.txt"), "wb") as f:
            f.write(b"not a PE file %d\n" % i)
    return dest


class StoreTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tessaly-store-")
        self.db = os.path.join(self.tmp, "results.db")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def corpus(self, copies=2):
        return copy_corpus(os.path.join(self.tmp, "corpus"), copies)

    def test_store_holds_the_records_a_plain_scan_writes(self):
        corpus = self.corpus()
        p = run(["--db", self.db, "-r", corpus, "--identify", "--facts", "--sections", "--exports"], check_status=0)
        self.assertEqual(p.stdout, b"", "stdout stays quiet without --format")
        self.assertEqual(counts(p.stderr), (14, 0, 0))
        plain = run(["--format", "json", "-r", corpus, "--identify", "--facts", "--sections", "--exports"]).stdout
        stored = query(self.db, "SELECT record FROM files ORDER BY path")
        self.assertEqual(sorted(r[0] + "\n" for r in stored), sorted(plain.decode().splitlines(keepends=True)))
        self.assertEqual(query(self.db, "PRAGMA integrity_check"), [("ok",)])
        self.assertEqual(query(self.db, "PRAGMA journal_mode"), [("wal",)])
        # Columns and child rows against the records they come from.
        for path, sha256, imphash, record in query(self.db, "SELECT path, sha256, imphash, record FROM files"):
            rec = json.loads(record)
            self.assertEqual(sha256, rec["hashes"]["sha256"])
            # A file that is no image has "imports": null.
            imports = rec["imports"] or {}
            self.assertEqual(imphash, imports.get("imphash"))
            self.assertEqual(query(self.db, "SELECT rich_hash FROM files WHERE path = ?", path),
                             [(rec["hashes"]["rich_pe_header_hash"],)])
            n_imports = sum(max(1, len(d["functions"])) for d in imports.get("dlls", []))
            self.assertEqual(query(self.db, "SELECT count(*) FROM imports JOIN files f ON f.id = file_id WHERE f.path = ?",
                                   path), [(n_imports,)])
            self.assertEqual(query(self.db, "SELECT name, ordinal FROM exports JOIN files f ON f.id = file_id"
                                            " WHERE f.path = ? ORDER BY name, ordinal", path),
                             sorted((e[2], e[0]) for e in rec.get("exports", [])))
            findings = query(self.db, "SELECT type, name FROM findings JOIN files f ON f.id = file_id WHERE f.path = ?"
                                      " ORDER BY seq", path)
            self.assertEqual(findings, [(f["type"], f["name"]) for f in rec.get("identification", [])])
        # A pivot the indexes are there for.
        imphash = query(self.db, "SELECT imphash FROM files WHERE path LIKE '%a000/hello64.exe'")[0][0]
        self.assertEqual(len(query(self.db, "SELECT path FROM files WHERE imphash = ?", imphash)), 2)

    def test_records_on_stdout_are_a_fresh_scans_in_every_format(self):
        corpus = self.corpus(1)
        judge = ["--mitigations", "--anomalies", "--similarity", "--resource-entries"]
        run(["--db", self.db, "-r", corpus, "--identify", "--facts"] + judge, check_status=0)
        for fmt, opts in [("json", ["--identify", "--facts"]), ("json", ["--hashes"]), ("json", []),
                          ("text", ["--imports"]), ("csv", ["--identify"]), ("json", ["--resources"]),
                          ("json", ["--signature", "--mitigations", "--hashes", "--anomalies"])]:
            with self.subTest(fmt=fmt, opts=opts):
                fresh = run(["--format", fmt, "-r", corpus] + opts, check_status=0).stdout
                p = run(["--db", self.db, "--format", fmt, "-r", corpus] + opts, check_status=0)
                self.assertEqual(p.stdout, fresh)
                self.assertEqual(counts(p.stderr), (0, 7, 0), "a record with more options serves fewer")
        # Anomalies judged over a whole-file read (the checksum) and mitigations judged with the
        # signature (authenticode) say more than a run without those reads would: read again.
        for opts in (["--anomalies"], ["--mitigations"]):
            with self.subTest(opts=opts):
                run(["--db", self.db, "--rescan", "-r", corpus, "--identify", "--facts"] + judge, check_status=0)
                fresh = run(["--format", "json", "-r", corpus] + opts, check_status=0).stdout
                p = run(["--db", self.db, "--format", "json", "-r", corpus] + opts, check_status=0)
                self.assertEqual(p.stdout, fresh)
                self.assertEqual(counts(p.stderr)[0], 7)

    def test_summary_of_stored_records_equals_a_fresh_ones(self):
        corpus = self.corpus(1)
        opts = ["--summary", "--quiet", "--imports", "--hashes", "--debug-info", "--signature", "--anomalies", "--mitigations"]

        def summary(stderr):
            # Without the timing line and the store's closing line.
            return [l for l in stderr.decode().splitlines()[1:] if not l.endswith(" gone")]
        fresh = summary(run(["-r", corpus] + opts, check_status=0).stderr)
        self.assertIn("by imphash (top 4 of 4):", fresh)
        run(["--db", self.db, "-r", corpus] + opts, check_status=0)
        again = run(["--db", self.db, "-r", corpus] + opts, check_status=0)
        self.assertEqual(counts(again.stderr), (0, 7, 0))
        self.assertEqual(summary(again.stderr), fresh)
        # A file that is no image has its keys null, and null gives no rows.
        self.assertEqual(query(self.db, "SELECT count(*) FROM anomalies WHERE anomaly_id IS NULL"), [(0,)])
        self.assertEqual(query(self.db, "SELECT count(*) FROM mitigations WHERE name IS NULL"), [(0,)])
        # --hashes=LIST: the stored default digests do not serve another list.
        other = run(["--db", self.db, "--format", "json", "-r", corpus, "--hashes=sha512"], check_status=0)
        self.assertEqual(counts(other.stderr), (7, 0, 0))
        self.assertEqual({tuple(json.loads(l)["hashes"]) for l in other.stdout.decode().splitlines()},
                         {("sha512", "rich_pe_header_hash")})

    def test_incremental_rules_and_history(self):
        corpus = self.corpus(1)
        target = os.path.join(corpus, "a000", "hello32.exe")
        gone = os.path.join(corpus, "a000", "notes.txt")
        base = ["--db", self.db, "-r", corpus, "--identify"]
        self.assertEqual(counts(run(base, check_status=0).stderr), (7, 0, 0))
        first = query(self.db, "SELECT analysed_at, record FROM files WHERE path = ?", target)[0]

        cases = [
            ("nothing changed", lambda: None, base, (0, 7, 0)),
            ("mtime changed", lambda: os.utime(target, ns=(1, 1)), base, (1, 6, 0)),
            ("content rewritten", lambda: shutil.copyfile(os.path.join(FIXTURES, "hello64.exe"), target), base, (1, 6, 0)),
            ("fewer options", lambda: None, ["--db", self.db, "-r", corpus], (0, 7, 0)),
            ("an option not stored", lambda: None, base + ["--hashes"], (7, 0, 0)),
            ("a mode not stored", lambda: None, ["--db", self.db, "-r", corpus, "--identify=display", "--hashes"], (7, 0, 0)),
            ("file deleted", lambda: os.remove(gone), ["--db", self.db, "-r", corpus, "--identify=display", "--hashes"],
             (0, 6, 1)),
            ("still gone", lambda: None, ["--db", self.db, "-r", corpus, "--identify=display", "--hashes"], (0, 6, 0)),
            ("rescan", lambda: None, ["--db", self.db, "-r", corpus, "--identify=display", "--hashes", "--rescan"],
             (6, 0, 0)),
        ]
        for name, change, args, expected in cases:
            with self.subTest(name):
                change()
                self.assertEqual(counts(run(args, check_status=0).stderr), expected)

        # The target was analysed five times: four earlier records, oldest first.
        history = query(self.db, "SELECT h.analysed_at, h.record, h.replaced_at >= h.analysed_at FROM history h"
                                 " JOIN files f ON f.id = h.file_id WHERE f.path = ? ORDER BY h.id", target)
        self.assertEqual(len(history), 5)
        self.assertEqual(history[0][:2], first)
        self.assertTrue(all(r[2] for r in history))
        sha = query(self.db, "SELECT sha256 FROM files WHERE path = ?", target)[0][0]
        with open(os.path.join(FIXTURES, "hello64.exe"), "rb") as f:
            self.assertEqual(sha, hashlib.sha256(f.read()).hexdigest())
        # Gone, not deleted; back again when it reappears.
        self.assertEqual(len(query(self.db, "SELECT 1 FROM files WHERE path = ? AND gone_at IS NOT NULL", gone)), 1)
        with open(gone, "wb") as f:
            f.write(b"back\n")
        self.assertEqual(counts(run(base, check_status=0).stderr)[0], 7)
        self.assertEqual(query(self.db, "SELECT gone_at FROM files WHERE path = ?", gone), [(None,)])

    def test_missing_path_named_on_the_command_line_is_marked_gone(self):
        corpus = self.corpus(1)
        target = os.path.join(corpus, "a000", "hello32.exe")
        run(["--db", self.db, target], check_status=0)
        os.remove(target)
        p = run(["--db", self.db, target], check_status=1)
        self.assertIn(b"no such regular file", p.stderr)
        self.assertEqual(counts(p.stderr), (0, 0, 1))
        self.assertEqual(query(self.db, "SELECT count(*) FROM files WHERE gone_at IS NOT NULL"), [(1,)])

    def kill_midway(self, args, feed=None):
        """Starts a scan and SIGKILLs it once it has committed something; returns rows committed."""
        p = subprocess.Popen([CLI] + args, stdin=subprocess.PIPE if feed else subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if feed:
            p.stdin.write(feed)
            p.stdin.flush()
            self.addCleanup(p.stdin.close)
        deadline = time.monotonic() + 60
        count = 0
        while time.monotonic() < deadline and p.poll() is None and not count:
            count = committed(self.db)
            time.sleep(0.005)
        p.send_signal(signal.SIGKILL)
        p.wait()
        return count

    def test_killed_scan_resumes_to_the_rows_of_an_uninterrupted_one(self):
        corpus = self.corpus(400)
        total = 400 * 7
        args = ["-r", corpus, "--identify", "--facts", "-j", "2"]
        reference = os.path.join(self.tmp, "reference.db")
        run(["--db", reference] + args, check_status=0)

        # Paths through standard input, held open: the process is killed with a batch in flight
        # (more paths than one transaction takes).
        paths = b"".join(os.path.join(corpus, f"a{i:03}", n).encode() + b"\n"
                         for i in range(350) for n in FIXTURE_NAMES + ["notes.txt"])
        count = self.kill_midway(["--db", self.db, "-", "--identify", "--facts", "-j", "2"], feed=paths)
        self.assertGreater(count, 0)
        self.assertLess(count, 350 * 7)
        self.assertEqual(query(self.db, "PRAGMA integrity_check"), [("ok",)])
        self.assertEqual(query(self.db, "SELECT count(*) = count(DISTINCT path) FROM files"), [(1,)])

        # And a directory walk killed at once after its first commit.
        count = self.kill_midway(["--db", self.db] + args)
        self.assertEqual(query(self.db, "PRAGMA integrity_check"), [("ok",)])
        self.assertLessEqual(count, total)

        p = run(["--db", self.db] + args, check_status=0)
        analysed, unchanged, gone = counts(p.stderr)
        self.assertEqual((analysed + unchanged, gone), (total, 0))
        self.assertGreater(unchanged, 0, "the resumed run kept what was committed")
        self.assertEqual(rows(self.db), rows(reference))
        self.assertEqual(query(self.db, "SELECT count(*) FROM history"), [(0,)], "no committed record was redone")

    def test_second_writer_is_refused_naming_the_first(self):
        corpus = self.corpus(1)
        first = subprocess.Popen([CLI, "--db", self.db, "-"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 30
            while not os.path.exists(self.db + ".lock") or not os.path.getsize(self.db + ".lock"):
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.01)
            started = time.monotonic()
            p = run(["--db", self.db, "-r", corpus])
            self.assertEqual(p.returncode, 2)
            self.assertLess(time.monotonic() - started, 5, "refused at once, no busy wait")
            self.assertIn(f"pid {first.pid}".encode(), p.stderr)
            self.assertIn(os.uname().nodename.encode(), p.stderr)
        finally:
            first.stdin.close()
            first.wait(timeout=60)
        self.assertEqual(first.returncode, 0)
        self.assertEqual(counts(run(["--db", self.db, "-r", corpus], check_status=0).stderr), (7, 0, 0))

    def test_merge_keeps_the_newest_and_the_rest_as_history(self):
        corpus = self.corpus(3)
        a, b, out = (os.path.join(self.tmp, n) for n in ("a.db", "b.db", "out.db"))
        run(["--db", a, "-r", os.path.join(corpus, "a000"), os.path.join(corpus, "a001"), "--hashes"], check_status=0)
        run(["--db", b, "-r", os.path.join(corpus, "a001"), os.path.join(corpus, "a002"), "--identify"], check_status=0)
        run(["--db", out, "--merge", a, b], check_status=0)
        self.assertEqual(query(out, "PRAGMA integrity_check"), [("ok",)])
        self.assertEqual(query(out, "SELECT count(*) FROM files"), [(21,)])
        newest = dict(query(out, "SELECT path, options FROM files"))
        for path, options in newest.items():
            self.assertEqual(options, "hashes" if "/a000/" in path else "identify", path)
        self.assertEqual(query(out, "SELECT count(*), min(options), max(options) FROM history"), [(7, "hashes", "hashes")])
        # Child rows come along: the findings of b's records.
        self.assertEqual(query(out, "SELECT count(DISTINCT file_id) FROM findings"), query(b, "SELECT count(DISTINCT file_id) FROM findings"))
        # Merging again changes nothing: the same analyses are neither newer nor history.
        run(["--db", out, "--merge", b, a], check_status=0)
        self.assertEqual(dict(query(out, "SELECT path, options FROM files")), newest)
        self.assertEqual(query(out, "SELECT count(*) FROM history"), [(7,)])
        # A later analysis of one path wins over the merged one, which joins its history.
        later = os.path.join(self.tmp, "later.db")
        target = os.path.join(corpus, "a000", "hello32.exe")
        run(["--db", later, target, "--entropy"], check_status=0)
        run(["--db", out, "--merge", later], check_status=0)
        self.assertEqual(query(out, "SELECT options FROM files WHERE path = ?", target), [("entropy",)])
        self.assertEqual(query(out, "SELECT h.options FROM history h JOIN files f ON f.id = h.file_id WHERE f.path = ?",
                               target), [("hashes",)])
        self.assertEqual(query(out, "SELECT count(*) FROM sections s JOIN files f ON f.id = s.file_id WHERE f.path = ?",
                               target), query(later, "SELECT count(*) FROM sections"))

    def test_refuses_bad_databases_and_writes_nothing(self):
        text = os.path.join(self.tmp, "notes.db")
        with open(text, "wb") as f:
            f.write(b"these are notes, not a database\n" * 10)
        newer = os.path.join(self.tmp, "newer.db")
        run(["--db", newer, os.path.join(FIXTURES, "hello32.exe")], check_status=0)
        con = sqlite3.connect(newer)
        con.execute("PRAGMA user_version = 99")
        con.close()
        readonly = os.path.join(self.tmp, "readonly.db")
        run(["--db", readonly, os.path.join(FIXTURES, "hello32.exe")], check_status=0)
        os.chmod(readonly, 0o444)
        foreign = os.path.join(self.tmp, "foreign.db")
        con = sqlite3.connect(foreign)
        con.execute("CREATE TABLE t (x)")
        con.close()
        for db, message in [(text, b"not an SQLite database"), (newer, b"newer tessaly-cli"),
                            (readonly, b"read-only"), (foreign, b"not a tessaly results store")]:
            with self.subTest(os.path.basename(db)):
                with open(db, "rb") as f:
                    before = f.read()
                p = run(["--db", db, os.path.join(FIXTURES, "hello64.exe")])
                self.assertEqual(p.returncode, 2)
                self.assertIn(message, p.stderr)
                with open(db, "rb") as f:
                    self.assertEqual(f.read(), before)
                self.assertFalse(os.path.exists(db + "-journal"))

    def test_full_disk_rolls_back_the_batch_and_keeps_what_was_committed(self):
        mount = os.path.join(self.tmp, "small")
        os.mkdir(mount)
        # Room for a batch or two of these records (some 7 KB each) and their write-ahead log.
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", mount], capture_output=True).returncode:
            self.skipTest("cannot mount a small tmpfs here")
        try:
            corpus = self.corpus(300)
            db = os.path.join(mount, "full.db")
            paths = [os.path.join(corpus, f"a{i:03}", n).encode() + b"\n"
                     for i in range(300) for n in FIXTURE_NAMES + ["notes.txt"]]
            # A first batch that fits, committed while the scan waits for more paths; then the rest.
            p = subprocess.Popen([CLI, "--db", db, "-", "--facts", "--identify", "--sections", "--exports"],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            p.stdin.write(b"".join(paths[:200]))
            p.stdin.flush()
            deadline = time.monotonic() + 60
            while committed(db) < 200:
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)
            p.stdin.write(b"".join(paths[200:]))
            _, stderr = p.communicate(timeout=300)
            self.assertEqual(p.returncode, 1, stderr)
            self.assertIn(b"disk is full", stderr)
            self.assertEqual(query(db, "PRAGMA integrity_check"), [("ok",)])
            kept = query(db, "SELECT count(*) FROM files")[0][0]
            self.assertGreaterEqual(kept, 200)
            self.assertLess(kept, 300 * 7)
            self.assertEqual(query(db, "SELECT count(*) FROM files WHERE record IS NULL OR kind IS NULL"), [(0,)])
        finally:
            subprocess.run(["umount", "-l", mount])

    def test_odd_paths_round_trip_exactly(self):
        odd = os.path.join(self.tmp, "odd").encode()
        os.mkdir(odd)
        names = [b"new\nline.exe", b"caf\xe9.exe", b"tab\there.dll", "日本.exe".encode()]
        for name in names:
            shutil.copyfile(os.path.join(FIXTURES, "hello32.exe").encode(), os.path.join(odd, name))
        run(["--db", self.db, "-r", odd.decode("utf-8", "surrogateescape")], check_status=0)
        stored = query(self.db, "SELECT path, path_bytes FROM files")
        back = sorted(pb if pb is not None else p.encode() for p, pb in stored)
        self.assertEqual(back, sorted(os.path.join(odd, n) for n in names))
        self.assertEqual([p for p, pb in stored if pb is not None], [os.path.join(odd, b"caf\xe9.exe").decode("latin-1")])
        p = run(["--db", self.db, "--format", "json", "-r", odd.decode("utf-8", "surrogateescape")], check_status=0)
        self.assertEqual(counts(p.stderr), (0, 4, 0))
        fresh = run(["--format", "json", "-r", odd.decode("utf-8", "surrogateescape")]).stdout
        self.assertEqual(p.stdout, fresh)


try:
    import tessaly
except ImportError:
    tessaly = None


@unittest.skipIf(tessaly is None, "the tessaly module is not built")
class PythonStoreTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="tessaly-store-py-")
        self.corpus = copy_corpus(os.path.join(self.tmp, "corpus"), 3)
        self.paths = sorted(os.path.join(d, n) for d, _, names in os.walk(self.corpus) for n in names)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_scan_with_db_writes_the_clis_store(self):
        py_db, cli_db = os.path.join(self.tmp, "py.db"), os.path.join(self.tmp, "cli.db")
        plain = list(tessaly.scan(self.paths, identify=True, facts="imports"))
        self.assertEqual(list(tessaly.scan(self.paths, identify=True, facts="imports", db=py_db)), plain)
        run(["--db", cli_db, "--identify", "--imports"] + self.paths, check_status=0)
        self.assertEqual(rows(py_db), rows(cli_db))
        # Again: every record from the store, none replaced.
        self.assertEqual(list(tessaly.scan(self.paths, identify=True, facts="imports", db=py_db)), plain)
        self.assertEqual(query(py_db, "SELECT count(*) FROM history"), [(0,)])
        self.assertEqual(counts(run(["--db", py_db, "--identify", "--imports"] + self.paths, check_status=0).stderr),
                         (0, len(self.paths), 0))
        list(tessaly.scan(self.paths[:2], identify=True, db=py_db, rescan=True))
        self.assertEqual(query(py_db, "SELECT count(*) FROM history"), [(2,)])

    def test_unusable_store_raises_before_any_file(self):
        bad = os.path.join(self.tmp, "bad.db")
        with open(bad, "wb") as f:
            f.write(b"not a database")
        with self.assertRaisesRegex(OSError, "not an SQLite database"):
            tessaly.scan(self.paths, db=bad)

    @unittest.skipIf(importlib.util.find_spec("distributed") is None, "no Dask")
    def test_dask_scan_merges_the_workers_stores(self):
        out, db = os.path.join(self.tmp, "records.jsonl"), os.path.join(self.tmp, "dask.db")
        env = dict(os.environ, PATH=os.path.dirname(os.path.abspath(CLI)) + os.pathsep + os.environ["PATH"])
        p = subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "examples", "dask_scan.py"), "--workers", "2",
                            "--partition-size", "5", "--identify", "--db", db, "--cli", os.path.abspath(CLI),
                            "-o", out, self.corpus], capture_output=True, timeout=300, env=env)
        self.assertEqual(p.returncode, 0, p.stderr)
        reference = os.path.join(self.tmp, "reference.db")
        run(["--db", reference, "--identify", "-r", self.corpus], check_status=0)
        self.assertEqual(rows(db), rows(reference))
        self.assertFalse(os.path.exists(db + ".parts"))


if __name__ == "__main__":
    unittest.main()
