#!/usr/bin/env python3
"""tessaly-cli end to end: formats, options and exit codes, and the batch features (jobs and
ordering, streamed standard input, directory walking, summary, progress line).

Needs TESSALY_CLI (the program) and TESSALY_FIXTURE_DIR (the mingw-built PE fixtures)."""
import csv
import hashlib
import io
import itertools
import json
import os
import pty
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

CLI = os.environ.get("TESSALY_CLI", "")
FIXTURES = os.environ.get("TESSALY_FIXTURE_DIR", "")
FIXTURE_NAMES = ["hello32.exe", "hello64.exe", "exports32.dll", "exports64.dll", "nonames32.dll", "nonames64.dll"]
JSON_KEYS = ["path", "kind", "file_name", "file_size", "surface_scan", "specific_info", "entry_point", "file_offset"]
HEADER_FIELDS = ["EPEdit", "IBEdit", "SIEdit", "BCEdit", "BDEdit", "SAEdit", "FAEdit", "MagicEdit", "SubEdit",
                 "NSEdit", "TSEdit", "SHEdit", "CharEdit", "CSEdit", "SOHEdit", "NRSEdit"]
TEXT_LABELS = ["文件名", "文件大小", "表层扫描", "具体信息", "入口点", "文件偏移"]


def fixture(name):
    return os.path.join(FIXTURES, name)


def run(args, stdin=None, check_status=None, env=None, cwd=None):
    p = subprocess.run([CLI] + args, input=stdin, capture_output=True, timeout=120, env=env, cwd=cwd)
    if check_status is not None and p.returncode != check_status:
        raise AssertionError(f"exit {p.returncode} for {args}: {p.stderr.decode(errors='replace')}")
    return p


def json_lines(data):
    return [json.loads(line) for line in data.decode("utf-8").splitlines()]


def pe_facts(path):
    """An independent reading of a PE file: entry point, DLL bit, section names, and the file
    offset of the entry point by the loader's section rule."""
    with open(path, "rb") as f:
        data = f.read()
    nt = struct.unpack_from("<I", data, 0x3C)[0]
    count, = struct.unpack_from("<H", data, nt + 6)
    soh, chars, magic = struct.unpack_from("<HHH", data, nt + 20)
    entry, = struct.unpack_from("<I", data, nt + 40)
    table = nt + 24 + soh
    sections = []
    for i in range(count):
        name, vs, va, rawsize, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        sections.append((name.rstrip(b"\0").decode("latin-1"), va, raw))
    holder = None
    for name, va, raw in sections:
        if va <= entry:
            holder = (va, raw)
    offset = entry - holder[0] + holder[1] if holder else entry
    return {"entry": entry, "dll": bool(chars & 0x2000), "magic": magic, "sections": [s[0] for s in sections],
            "offset": offset, "size": len(data)}


def make_tree(root):
    """A directory of PE fixtures, non-PE files and awkward names; returns every regular file."""
    files = []
    for i, name in enumerate(FIXTURE_NAMES * 4):
        sub = os.path.join(root, f"d{i % 3}", "deep" if i % 2 else "")
        os.makedirs(sub, exist_ok=True)
        dst = os.path.join(sub, f"{i:02d}-{name}")
        shutil.copy(fixture(name), dst)
        files.append(dst)
    extras = {
        "a-c": b"%PDF-1.4 text",
        "a.txt": b"just text, not a PE image",
        "a/b": b"\x89PNG\r\n\x1a\n0000",
        "with blank.dll": b"",
        "tiny": b"MZ",
        "empty": b"",
        "ole": bytes([0xD0, 0xCF, 0x11, 0xE0, 1, 2, 3, 4, 5, 6]),
    }
    for name, data in extras.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        files.append(path)
    shutil.copy(fixture("exports32.dll"), os.path.join(root, "with blank.dll"))
    return files


class Formats(unittest.TestCase):
    def test_json_texts_agree_with_an_independent_reader(self):
        out = run(["--format", "json", "--header"] + [fixture(n) for n in FIXTURE_NAMES], check_status=0).stdout
        records = json_lines(out)
        self.assertEqual(len(records), len(FIXTURE_NAMES))
        for name, rec in zip(FIXTURE_NAMES, records):
            with self.subTest(name):
                facts = pe_facts(fixture(name))
                self.assertEqual(list(rec)[:8], JSON_KEYS)
                self.assertEqual(rec["path"], fixture(name))
                self.assertEqual(rec["file_name"], name)
                self.assertEqual(rec["kind"], "dll" if facts["dll"] else "exe")
                self.assertEqual(rec["file_size"], f"{facts['size'] // 1024} KB")
                self.assertEqual(rec["entry_point"], f"{facts['entry']:08X}")
                self.assertEqual(rec["file_offset"], f"{facts['offset']:08X}")
                self.assertTrue(rec["surface_scan"].endswith("  (dll)" if facts["dll"] else "  (exe)"))
                self.assertTrue(rec["specific_info"].strip())
                self.assertEqual(list(rec["header"]), HEADER_FIELDS)
                self.assertEqual(rec["header"]["EPEdit"], rec["entry_point"])
                self.assertEqual(rec["header"]["MagicEdit"], f"{facts['magic']:04X}")

    def test_text_and_csv_carry_the_same_texts_as_json(self):
        paths = [fixture("hello32.exe"), fixture("exports64.dll")]
        records = json_lines(run(["--format", "json"] + paths, check_status=0).stdout)
        rows = list(csv.reader(io.StringIO(run(["--format", "csv"] + paths, check_status=0).stdout.decode())))
        self.assertEqual(rows[0], JSON_KEYS)
        self.assertEqual(rows[1:], [[r[k] for k in JSON_KEYS] for r in records])
        blocks = run(paths, check_status=0).stdout.decode().split("\n\n")
        self.assertEqual(len(blocks), 2)
        for block, rec in zip(blocks, records):
            lines = block.strip("\n").split("\n")
            self.assertEqual([l.split(": ", 1)[0] for l in lines], TEXT_LABELS)
            self.assertEqual([l.split(": ", 1)[1] if ": " in l else "" for l in lines],
                             [rec[k] for k in JSON_KEYS[2:]])

    def test_sections_and_exports(self):
        out = run(["--format", "json", "--sections", "--exports"] +
                  [fixture(n) for n in ("exports32.dll", "nonames64.dll", "hello64.exe")], check_status=0).stdout
        dll, nonames, exe = json_lines(out)
        self.assertEqual([s[0] for s in dll["sections"]], pe_facts(fixture("exports32.dll"))["sections"])
        self.assertTrue(all(len(s) == 6 for s in dll["sections"]))
        self.assertEqual([e[2] for e in dll["exports"]],
                         ["AlphaFunction", "BetaFunction", "ForwardedSleep", "GammaFunction"])
        self.assertTrue(all(isinstance(e[0], int) and e[0] >= 5 for e in dll["exports"]))
        self.assertNotIn("exports_error", dll)
        self.assertEqual(nonames["exports"], [])
        self.assertNotIn("exports_error", nonames)
        self.assertEqual(exe["sections"][0][0], pe_facts(fixture("hello64.exe"))["sections"][0])
        self.assertTrue(exe.get("exports_error"), "an EXE without export directory names the failure")

    def test_non_pe_and_missing(self):
        with tempfile.TemporaryDirectory() as d:
            ole = os.path.join(d, "doc")
            with open(ole, "wb") as f:
                f.write(bytes([0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 0]))
            p = run(["--format", "json", ole, os.path.join(d, "nope")])
            self.assertEqual(p.returncode, 1)
            doc, missing = json_lines(p.stdout)
            self.assertEqual((doc["kind"], doc["surface_scan"]), ("not_pe", "非有效的PE文件"))
            self.assertEqual(doc["specific_info"], "真实扩展名:doc或xls或ppt或fla或pub")
            self.assertEqual(missing["kind"], "missing")
            self.assertEqual(missing["file_size"], "0 KB")
            self.assertEqual(missing["specific_info"], "无信息")
            self.assertIn(b"nope", p.stderr)


class Usage(unittest.TestCase):
    def test_usage_errors_exit_2(self):
        for args in (["--bogus", "x"], ["--format", "xml", "x"], [], ["--format"], ["--jobs", "0", "x"],
                     ["-j", "many", "x"], ["--summary=x", "x"]):
            with self.subTest(args=args):
                p = run(args)
                self.assertEqual(p.returncode, 2)
                self.assertEqual(p.stdout, b"")
                self.assertIn(b"--help", p.stderr)

    def test_long_option_names_need_two_dashes(self):
        # "-jobs 2" once read as "-j obs"; a bare getopt would also read "-help" as "-h".
        for args in (["-jobs", "2", "x"], ["-help"], ["-format", "json", "x"], ["-r", "-summary", "x"]):
            with self.subTest(args=args):
                p = run(args)
                self.assertEqual(p.returncode, 2)
                self.assertEqual(p.stdout, b"")
                wrong = next(a for a in args if a != "-r")
                self.assertIn(f"unknown option '{wrong}'".encode(), p.stderr)
        # Short options still take their value attached or apart, long ones with "=" or apart,
        # in any order around the paths; after "--" a path of that spelling is a path.
        hello = fixture("hello32.exe")
        expected = run(["--format", "json", hello], check_status=0).stdout
        for args in (["-j2", "--format=json", hello], [hello, "-j", "2", "--format", "json"],
                     ["-qr", "--format", "json", "--jobs=1", hello]):
            with self.subTest(args=args):
                self.assertEqual(run(args, check_status=0).stdout, expected)
        with tempfile.TemporaryDirectory() as d:
            shutil.copy(hello, os.path.join(d, "-jobs"))
            p = run(["--format", "json", "--", "-jobs"], check_status=0, cwd=d)
            self.assertEqual(json_lines(p.stdout)[0]["kind"], "exe")

    def test_help_documents_every_option(self):
        text = run(["--help"], check_status=0).stdout.decode()
        for option in ("--format", "--header", "--sections", "--exports", "-r", "--jobs", "--unordered", "-0",
                       "--follow", "--summary", "--quiet", "Exit status"):
            self.assertIn(option, text)

    def test_a_directory_gets_the_same_answer_named_or_streamed(self):
        with tempfile.TemporaryDirectory() as d:
            shutil.copy(fixture("hello32.exe"), d)
            named = run([d, fixture("hello32.exe"), "--format", "json"])
            streamed = run(["-", "--format", "json"], stdin=os.fsencode(d) + b"\n" + os.fsencode(fixture("hello32.exe")))
            for p in (named, streamed):
                self.assertEqual(p.returncode, 1)
                self.assertEqual([r["kind"] for r in json_lines(p.stdout)], ["missing", "exe"])
                self.assertEqual(p.stderr, f"tessaly-cli: {d}: is a directory (use -r)\n".encode())
            self.assertEqual(named.stdout, streamed.stdout)
            # With -r both walk it.
            named = run(["-r", d, "--format", "json"], check_status=0)
            streamed = run(["-r", "-", "--format", "json"], stdin=os.fsencode(d) + b"\n", check_status=0)
            self.assertEqual([r["file_name"] for r in json_lines(named.stdout)], ["hello32.exe"])
            self.assertEqual(named.stdout, streamed.stdout)

    def test_an_option_without_the_one_it_needs_is_a_usage_error(self):
        for args, message in ((["--deep"], b"--deep needs --identify"),
                              (["--yara-timeout", "5"], b"--yara-timeout needs --yara")):
            with self.subTest(args=args):
                p = run(args + [fixture("hello32.exe")])
                self.assertEqual(p.returncode, 2)
                self.assertEqual(p.stdout, b"")
                self.assertIn(message, p.stderr)
        run(["--deep", "--identify", "--format", "json", fixture("hello32.exe")], check_status=0)


class Batch(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.files = make_tree(os.path.join(self.root, "tree"))

    def tearDown(self):
        self.tmp.cleanup()

    def test_jobs_keep_input_order_and_unordered_gives_the_same_records(self):
        listing = b"".join(os.fsencode(f) + b"\n" for f in self.files * 10)
        for fmt in ("json", "text", "csv"):
            with self.subTest(fmt):
                one = run(["--format", fmt, "--jobs", "1", "-"], stdin=listing, check_status=0).stdout
                for jobs in ("2", "7"):
                    self.assertEqual(run(["--format", fmt, "-j", jobs, "-"], stdin=listing, check_status=0).stdout,
                                     one)
        one = run(["--format", "json", "--jobs", "1", "-"], stdin=listing, check_status=0).stdout
        loose = run(["--format", "json", "--jobs", "3", "--unordered", "-"], stdin=listing, check_status=0).stdout
        self.assertEqual(sorted(one.splitlines()), sorted(loose.splitlines()))
        self.assertEqual(len(one.splitlines()), len(self.files) * 10)

    def test_recursive_walk_is_in_sorted_path_order_and_skips_links(self):
        tree = os.path.join(self.root, "tree")
        os.symlink(self.files[0], os.path.join(tree, "link-to-file"))
        os.symlink(os.path.join(tree, "d1"), os.path.join(tree, "link-to-dir"))
        for args in (["--jobs", "1"], ["--jobs", "3"]):
            out = run(["--format", "json", "-r", tree] + args, check_status=0).stdout
            self.assertEqual([r["path"] for r in json_lines(out)], sorted(self.files))
        with_slash = json_lines(run(["--format", "json", "-r", tree + "/"], check_status=0).stdout)
        self.assertEqual([r["path"] for r in with_slash], sorted(self.files))

    def test_follow_enters_links_and_stops_at_loops(self):
        tree = os.path.join(self.root, "tree")
        os.symlink(self.files[0], os.path.join(tree, "link-to-file"))
        os.symlink(tree, os.path.join(tree, "d0", "loop"))
        p = run(["--format", "json", "-r", "--follow", tree])
        self.assertEqual(p.returncode, 0, p.stderr)
        paths = [r["path"] for r in json_lines(p.stdout)]
        self.assertEqual(paths, sorted(self.files + [os.path.join(tree, "link-to-file")]))
        self.assertIn(b"loop", p.stderr)

    @unittest.skipUnless(os.geteuid() != 0 or shutil.which("setpriv"), "needs an unprivileged user")
    def test_unreadable_directory_is_reported_counted_and_not_fatal(self):
        tree = os.path.join(self.root, "tree")
        locked = os.path.join(tree, "d1")
        for dirpath, _, _ in os.walk(self.root):
            os.chmod(dirpath, 0o755)
        os.chmod(self.root, 0o755)
        os.chmod(locked, 0)
        try:
            prefix = [] if os.geteuid() != 0 else ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
            p = subprocess.run(prefix + [CLI, "--format", "json", "-r", tree], capture_output=True, timeout=60)
        finally:
            os.chmod(locked, 0o755)
        self.assertEqual(p.returncode, 1)
        self.assertIn(locked.encode(), p.stderr)
        paths = [r["path"] for r in json_lines(p.stdout)]
        self.assertEqual(paths, sorted(f for f in self.files if not f.startswith(locked + "/")))

    def test_stdin_streams_each_result_as_its_path_arrives(self):
        for jobs in ("1", "2"):
            proc = subprocess.Popen([CLI, "--format", "json", "-j", jobs, "-"], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                for path in self.files[:5]:
                    proc.stdin.write(os.fsencode(path) + b"\n")
                    proc.stdin.flush()
                    ready, _, _ = select.select([proc.stdout], [], [], 20)
                    self.assertTrue(ready, f"--jobs {jobs}: no answer before the next path was sent")
                    self.assertEqual(json.loads(proc.stdout.readline())["path"], path)
                proc.stdin.close()
                self.assertEqual(proc.wait(timeout=20), 0)
            finally:
                proc.kill()
                proc.stdout.close()
                proc.stderr.close()

    def test_stdin_paths_with_blanks_odd_bytes_and_great_length(self):
        odd = os.path.join(self.root, "odd")
        os.makedirs(odd)
        blank = os.path.join(odd, " lead and trail ")
        latin = os.path.join(odd, "caf\xe9").encode("latin-1")  # not UTF-8
        overlong = os.fsencode(odd) + b"/slash\xc0\xaf"  # an overlong "/": not UTF-8 either
        newline = os.path.join(odd, "two\nlines")
        # A long path made of many directories, past what one name may hold.
        deep = odd
        while len(deep) < 1500:
            deep = os.path.join(deep, "x" * 100)
        os.makedirs(deep)
        deep_file = os.path.join(deep, "f.dll")
        for p in (blank, latin, newline, deep_file, overlong):
            shutil.copy(fixture("exports32.dll"), p)
        too_long = "/" + "y" * 5000
        lines = [os.fsencode(blank), latin, b"", os.fsencode(deep_file), b"   ", os.fsencode(too_long), overlong]
        p = run(["--format", "json", "-"], stdin=b"\n".join(lines) + b"\n")
        self.assertEqual(p.returncode, 1)  # "   " and the too-long path name no file
        recs = json_lines(p.stdout)  # strict UTF-8 decoding of the whole output
        self.assertEqual([r["kind"] for r in recs], ["dll", "dll", "dll", "missing", "missing", "dll"])
        self.assertEqual(recs[5]["file_name"], "slash\xc0\xaf")
        self.assertEqual(recs[0]["file_name"], " lead and trail ")
        self.assertEqual(recs[1]["file_name"], "café")  # the Latin-1 reading of the byte E9
        self.assertEqual(recs[2]["path"], deep_file)
        self.assertEqual(recs[4]["path"], too_long)
        # NUL-separated: a newline inside a name is part of the name.
        p = run(["--format", "json", "-0", "-"], stdin=os.fsencode(newline) + b"\0" + latin + b"\0\0")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual([r["file_name"] for r in json_lines(p.stdout)], ["two\nlines", "café"])

    def test_summary_counts_kinds_and_top_signatures(self):
        p = run(["--format", "json", "--summary=2", "-r", os.path.join(self.root, "tree")], check_status=0)
        recs = json_lines(p.stdout)
        err = p.stderr.decode()
        for kind in ("exe", "dll", "not_pe"):
            count = sum(r["kind"] == kind for r in recs)
            self.assertRegex(err, rf"\n  {kind} +{count}\n")
        names = {}
        for r in recs:
            if r["kind"] in ("exe", "dll"):
                names[r["specific_info"]] = names.get(r["specific_info"], 0) + 1
        top = sorted(names.values(), reverse=True)[:2]
        listed = [int(line.split()[0]) for line in err.split("by signature")[1].splitlines()[1:]]
        self.assertEqual(listed, top)
        self.assertIn(f"{len(recs)} files", err)

    def test_progress_line_only_on_a_terminal_and_not_with_quiet(self):
        tree = os.path.join(self.root, "tree")
        self.assertEqual(run(["--format", "json", "-r", tree], check_status=0).stderr, b"")

        def stderr_on_a_terminal(extra):
            master, slave = pty.openpty()
            # A slow reader keeps the run going long enough for a progress tick.
            listing = b"".join(os.fsencode(f) + b"\n" for f in self.files * 3)
            proc = subprocess.Popen([CLI, "--format", "json", "-"] + extra, stdin=subprocess.PIPE,
                                    stdout=subprocess.DEVNULL, stderr=slave)
            os.close(slave)
            for i in range(0, len(listing), 400):
                proc.stdin.write(listing[i:i + 400])
                proc.stdin.flush()
                select.select([], [], [], 0.05)
            proc.stdin.close()
            proc.wait(timeout=30)
            got = b""
            while select.select([master], [], [], 0.2)[0]:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                got += chunk
            os.close(master)
            return got

        shown = stderr_on_a_terminal([])
        self.assertIn(b"files/s", shown)
        self.assertIn(b"ETA", shown)
        self.assertEqual(stderr_on_a_terminal(["--quiet"]), b"")


class WholeFileReaders(unittest.TestCase):
    def test_memory_stays_flat_however_large_the_file(self):
        # A PE with a 400 MB hole behind it: digests, entropy and the Authenticode digest read
        # it all, in pieces. With the data segment capped far below the file's size, a reader
        # that kept what it read would run out of memory.
        import resource
        with tempfile.TemporaryDirectory() as d:
            big = os.path.join(d, "big.exe")
            shutil.copyfile(fixture("hello64.exe"), big)
            os.truncate(big, 400 << 20)
            digest = hashlib.sha256()
            with open(big, "rb") as f:
                for piece in iter(lambda: f.read(1 << 20), b""):
                    digest.update(piece)
            expected = digest.hexdigest()
            cap = 120 << 20

            def limit():
                resource.setrlimit(resource.RLIMIT_DATA, (cap, cap))

            # A sanitizer's shadow memory alone is larger than the cap: nothing to learn there.
            if subprocess.run([CLI, "--version"], capture_output=True, timeout=60, preexec_fn=limit).returncode != 0:
                self.skipTest("the program does not start under a data-segment limit (a sanitizer build)")

            for io_backend in ("plain", "uring"):
                p = subprocess.run([CLI, "--io=" + io_backend, "--format", "json", "--hashes", "--entropy",
                                    "--signature", big], capture_output=True, timeout=300, preexec_fn=limit)
                if p.returncode == 2 and b"--io=uring" in p.stderr:
                    continue  # no ring on this system
                self.assertEqual(p.returncode, 0, p.stderr)
                record = json_lines(p.stdout)[0]
                self.assertEqual(record["hashes"]["sha256"], expected)
                overlay = record["entropy"]["overlay"]
                self.assertEqual((overlay["size"], overlay["entropy"]), ((400 << 20) - overlay["offset"], 0.0))


def entry_bytes(path, count):
    """count bytes at the entry point's file offset, by the independent reader."""
    with open(path, "rb") as f:
        data = f.read()
    offset = pe_facts(path)["offset"]
    return data[offset:offset + count]


def peid_hex(data, wildcards=()):
    return " ".join("??" if i in wildcards else f"{b:02X}" for i, b in enumerate(data))


class UserSignatures(unittest.TestCase):
    """--userdb and --yara: what they add, and that without them nothing changes."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        return path

    def test_userdb_matches_in_database_order_and_the_longest_is_best(self):
        exe = fixture("hello32.exe")
        ep = entry_bytes(exe, 16)
        other = bytes((b + 1) & 0xFF for b in ep)
        db = self.write("db.txt", (
            "; made for the test\r\n\r\n"
            f"[eight with holes]\r\nsignature = {peid_hex(ep[:8], (1, 3))}\r\nep_only = true\r\n"
            f"[sixteen]\r\nsignature = {peid_hex(ep)}\r\nep_only = true\r\n"
            f"[never]\r\nsignature = {peid_hex(other)}\r\nep_only = true\r\n"
            f"[four, caf\xe9]\r\nsignature = {peid_hex(ep[:4])}\r\nep_only = false\r\n").encode("latin-1"))
        rec = json_lines(run(["--format", "json", "--userdb", db, exe], check_status=0).stdout)[0]
        self.assertEqual(rec["userdb"], {"best": "sixteen", "matches": ["eight with holes", "sixteen", "four, café"]})
        # A second database adds its entries behind the first's.
        db2 = self.write("db2.txt", f"[again]\nsignature = {peid_hex(ep)}\n")
        rec = json_lines(run(["--format", "json", f"--userdb={db}", "--userdb", db2, exe], check_status=0).stdout)[0]
        self.assertEqual(rec["userdb"]["matches"][-1], "again")
        self.assertEqual(rec["userdb"]["best"], "sixteen")
        # Text and CSV carry the best name; files that are no PE image match nothing.
        notpe = self.write("plain.txt", b"MZ but nothing more")
        text = run(["--userdb", db, exe, notpe], check_status=0).stdout.decode()
        self.assertEqual([l for l in text.splitlines() if l.startswith("用户签名")], ["用户签名: sixteen", "用户签名: 无"])
        rows = list(csv.reader(io.StringIO(run(["--format", "csv", "--userdb", db, exe, notpe],
                                               check_status=0).stdout.decode())))
        self.assertEqual(rows[0], JSON_KEYS + ["userdb"])
        self.assertEqual([r[-1] for r in rows[1:]], ["sixteen", ""])

    def test_without_the_options_no_record_changes(self):
        paths = [fixture(n) for n in FIXTURE_NAMES]
        for fmt in ("json", "csv", "text"):
            with self.subTest(fmt):
                plain = run(["--format", fmt] + paths, check_status=0).stdout
                self.assertNotIn(b"userdb", plain)
                self.assertNotIn(b"yara", plain)
        db = self.write("db.txt", "[x]\nsignature = 4D 5A\n")
        with_db = json_lines(run(["--format", "json", "--userdb", db] + paths, check_status=0).stdout)
        plain = json_lines(run(["--format", "json"] + paths, check_status=0).stdout)
        self.assertEqual([{k: v for k, v in r.items() if k != "userdb"} for r in with_db], plain)

    def test_malformed_entries_are_named_and_the_run_goes_on(self):
        db = self.write("bad.txt", "[odd]\nsignature = 55 8\n[hex]\nsignature = 55 XY\n[ok]\nsignature = 4D 5A\n")
        p = run(["--format", "json", "--userdb", db, fixture("hello32.exe")], check_status=0)
        self.assertIn(f"{db}:2: odd number of digits in '8'".encode(), p.stderr)
        self.assertIn(f"{db}:4: not a hex digit".encode(), p.stderr)
        self.assertEqual(json_lines(p.stdout)[0]["userdb"]["matches"], [])

    def test_help_tells_the_options_and_the_section_rule(self):
        text = run(["--help"], check_status=0).stdout.decode()
        for words in ("--userdb FILE", "--yara RULES", "--yara-timeout S", "ep_only = false", "4 KiB", "filename",
                      "filepath", "extension"):
            self.assertIn(words, text)

    def test_bad_option_values_are_usage_errors(self):
        rules = self.write("r.yar", "rule r { condition: true }\n")
        for args in (["--userdb", os.path.join(self.dir, "missing.txt")], ["--userdb", self.dir], ["--userdb"],
                     ["--yara", os.path.join(self.dir, "missing.yar")], ["--yara", rules, "--yara", rules],
                     ["--yara", rules, "--yara-timeout", "0"], ["--yara", rules, "--yara-timeout", "x"],
                     ["--yara", rules, "--yara-timeout=9999"]):
            with self.subTest(args=args):
                p = run(args + [fixture("hello32.exe")])
                self.assertEqual(p.returncode, 2)
                self.assertEqual(p.stdout, b"")
                self.assertIn(b"--help", p.stderr)

    def test_a_50_mb_database_is_read_once(self):
        exe = fixture("hello32.exe")
        ep = entry_bytes(exe, 8)
        path = os.path.join(self.dir, "big.txt")
        with open(path, "w") as f:
            row = "signature = " + " ".join(f"{(i * 7) & 0xFF:02X}" for i in range(48)) + "\nep_only = false\n"
            i = 0
            while f.tell() < 50 * 1024 * 1024:
                f.write(f"[filler {i}]\n{row}")
                i += 1
            f.write(f"[the one]\nsignature = {peid_hex(ep)}\n")
        p = run(["--format", "json", "--userdb", path, exe, fixture("hello64.exe")], check_status=0)
        self.assertEqual(p.stderr, b"")
        recs = json_lines(p.stdout)
        self.assertEqual(recs[0]["userdb"]["best"], "the one")

    def test_yara_rules_names_tags_and_the_external_variables(self):
        rules = self.write("rules.yar", """
rule mz_at_start : pe header { condition: uint16(0) == 0x5A4D }
rule named { condition: filename == "hello32.exe" and extension == ".exe" and filepath endswith "/hello32.exe" }
rule dll_extension { condition: extension == ".dll" }
rule never { strings: $a = "no such text in any fixture 0123" condition: $a }
private rule hidden { condition: true }
rule empty_file { condition: filesize == 0 and extension == "" }
""")
        paths = [fixture("hello32.exe"), fixture("exports32.dll"), self.write("note.TXT", b"text"),
                 self.write(".hidden", b"")]
        recs = json_lines(run(["--format", "json", "--yara", rules] + paths, check_status=0).stdout)
        got = [[m["rule"] for m in r["yara"]] for r in recs]
        self.assertEqual(got, [["mz_at_start", "named"], ["mz_at_start", "dll_extension"], [], ["empty_file"]])
        self.assertEqual(recs[0]["yara"][0]["tags"], ["pe", "header"])
        self.assertNotIn("yara_error", recs[0])
        # The yara command, given the same variables, reports the same rules.
        if shutil.which("yara"):
            for path, rules_seen in zip(paths, got):
                name = os.path.basename(path)
                ext = os.path.splitext(name)[1].lower()  # ".hidden" has none, as in ours
                out = subprocess.run(["yara", "-d", f"filename={name}", "-d", f"filepath={path}",
                                      "-d", f"extension={ext}", rules, path], capture_output=True, check=True)
                self.assertEqual([l.split()[0] for l in out.stdout.decode().splitlines()], rules_seen)
        text = run(["--yara", rules, paths[0]], check_status=0).stdout.decode()
        self.assertIn("YARA: mz_at_start, named\n", text)
        rows = list(csv.reader(io.StringIO(run(["--format", "csv", "--yara", rules, "--userdb",
                                                self.write("db.txt", "[x]\nsignature = 4D\n"), paths[0]],
                                               check_status=0).stdout.decode())))
        self.assertEqual(rows[0], JSON_KEYS + ["userdb", "yara"])
        self.assertEqual(rows[1][-1], "mz_at_start named")

    def test_compiled_rules_are_loaded(self):
        if not shutil.which("yarac"):
            self.skipTest("yarac is not installed")
        source = self.write("r.yar", "rule mz { condition: uint16(0) == 0x5A4D }\n")
        compiled = os.path.join(self.dir, "r.yarc")
        subprocess.run(["yarac", source, compiled], check=True, capture_output=True)
        rec = json_lines(run(["--format", "json", "--yara", compiled, fixture("hello64.exe")], check_status=0).stdout)[0]
        self.assertEqual(rec["yara"], [{"rule": "mz", "tags": []}])

    def test_rules_that_do_not_compile_name_file_and_line(self):
        rules = self.write("broken.yar", "rule fine { condition: true }\n\nrule broken {\n  condition:\n    true and\n}\n")
        p = run(["--yara", rules, fixture("hello32.exe")])
        self.assertEqual(p.returncode, 2)
        self.assertEqual(p.stdout, b"")
        self.assertRegex(p.stderr.decode(), rf"{rules}:6: .*syntax error")
        undefined = self.write("undefined.yar", "rule u { condition: no_such_variable }\n")
        p = run(["--yara", undefined, fixture("hello32.exe")])
        self.assertEqual(p.returncode, 2)
        self.assertIn(f"{undefined}:1: ".encode(), p.stderr)

    def test_a_scan_that_takes_too_long_is_reported_as_timed_out(self):
        rules = self.write("slow.yar", "rule slow { strings: $r = /a.*a.*a.*a.*a.*b/ condition: $r }\n")
        slow = self.write("aaaa.bin", b"a" * (256 * 1024))
        p = run(["--format", "json", "--yara", rules, "--yara-timeout", "1", slow, fixture("hello32.exe")])
        self.assertEqual(p.returncode, 1)  # a file not fully analysed, as an unreadable one
        recs = json_lines(p.stdout)
        self.assertEqual([r["path"] for r in recs], [slow, fixture("hello32.exe")])
        self.assertEqual(recs[0]["yara"], [])
        self.assertEqual(recs[0]["yara_error"], "timeout")
        self.assertNotIn("yara_error", recs[1])
        self.assertIn(f"{slow}: YARA scan failed: timeout".encode(), p.stderr)
        self.assertEqual(run(["--format", "csv", "--yara", rules, "--yara-timeout=1", slow]).stdout.decode()
                         .splitlines()[1].split(",")[-1], "error:timeout")

    def test_utf8_names_are_shown_as_they_are(self):
        exe = fixture("hello32.exe")
        ep = entry_bytes(exe, 8)
        # A byte order mark first (Notepad writes one), then a UTF-8 name and a Latin-1 one.
        db = self.write("bom.txt", b"\xef\xbb\xbf[PcShare \xe6\x96\x87\xe4\xbb\xb6\xe6\x8d\x86\xe7\xbb\x91\xe5\x99\xa8]\r\n"
                        + f"signature = {peid_hex(ep)}\r\n".encode()
                        + b"[caf\xe9]\r\n" + f"signature = {peid_hex(ep[:4])}\r\n".encode())
        p = run(["--format", "json", "--userdb", db, exe], check_status=0)
        self.assertEqual(p.stderr, b"")
        self.assertEqual(json_lines(p.stdout)[0]["userdb"],
                         {"best": "PcShare 文件捆绑器", "matches": ["PcShare 文件捆绑器", "café"]})
        self.assertIn("用户签名: PcShare 文件捆绑器\n", run(["--userdb", db, exe], check_status=0).stdout.decode())
        rows = list(csv.reader(io.StringIO(run(["--format", "csv", "--userdb", db, exe], check_status=0).stdout.decode())))
        self.assertEqual(rows[1][-1], "PcShare 文件捆绑器")

    def test_a_database_that_gives_nothing_is_one_error(self):
        exe = fixture("hello32.exe")
        good = self.write("good.txt", "[x]\nsignature = 4D 5A\n")
        for name, data in (("empty.txt", b""), ("comments.txt", b"; only this\n"), ("hello.exe", None)):
            with self.subTest(name):
                db = exe if data is None else self.write(name, data)
                p = run(["--userdb", good, "--userdb", db, exe])
                self.assertEqual(p.returncode, 2)
                self.assertEqual(p.stdout, b"")
                self.assertEqual(p.stderr.decode().splitlines(),
                                 [f"tessaly-cli: --userdb: '{db}' holds no signature entries (not a PEiD-format"
                                  " database?)", "Try 'tessaly-cli --help'."])

    def test_diagnostics_are_capped_per_database(self):
        db = self.write("many.txt", "[ok]\nsignature = 4D\n" + "".join(f"[b{i}]\nsignature = 4\n" for i in range(50)))
        p = run(["--format", "json", "--userdb", db, fixture("hello32.exe")], check_status=0)
        lines = p.stderr.decode().splitlines()
        self.assertEqual(len(lines), 21)
        self.assertEqual(lines[-1], f"tessaly-cli: {db}: … and 30 more")

    def test_a_database_named_twice_reports_its_matches_once(self):
        db = self.write("db.txt", f"[mz]\nsignature = {peid_hex(entry_bytes(fixture('hello32.exe'), 4))}\n")
        os.symlink(db, os.path.join(self.dir, "link.txt"))
        rec = json_lines(run(["--format", "json", "--userdb", db, "--userdb", os.path.join(self.dir, "link.txt"),
                              "--userdb", db, fixture("hello32.exe")], check_status=0).stdout)[0]
        self.assertEqual(rec["userdb"], {"best": "mz", "matches": ["mz"]})

    def test_rules_from_a_pipe_or_fifo_are_refused_at_once(self):
        exe = fixture("hello32.exe")
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)
        for rules, stdin in (("/dev/stdin", b"rule p { condition: true }\n"), (fifo, None)):
            with self.subTest(rules):
                p = subprocess.run([CLI, "--format", "json", "--yara", rules, exe], input=stdin,
                                   stdin=None if stdin else subprocess.DEVNULL, capture_output=True, timeout=20)
                self.assertEqual(p.returncode, 2)
                self.assertEqual(p.stdout, b"")
                self.assertIn(b": not a regular file (rules are read from regular files only", p.stderr)

    def test_libyara_errors_in_words_and_warnings_on_stderr(self):
        if not shutil.which("yarac"):
            self.skipTest("yarac is not installed")
        source = self.write("r.yar", "rule mz { condition: uint16(0) == 0x5A4D }\n")
        compiled = os.path.join(self.dir, "r.yarc")
        subprocess.run(["yarac", source, compiled], check=True, capture_output=True)
        with open(compiled, "rb") as f:
            cut = self.write("cut.yarc", f.read()[:200])
        p = run(["--yara", cut, fixture("hello32.exe")])
        self.assertEqual(p.returncode, 2)
        self.assertIn(f"tessaly-cli: {cut}: corrupt compiled rules\n".encode(), p.stderr)
        slow = self.write("slow.yar", "rule one_byte { strings: $a = { 4D } condition: $a }\n")
        p = run(["--format", "json", "--yara", slow, fixture("hello32.exe")], check_status=0)
        self.assertRegex(p.stderr.decode(), rf"^tessaly-cli: {slow}:1: .*\n$")
        self.assertEqual(json_lines(p.stdout)[0]["yara"], [{"rule": "one_byte", "tags": []}])

    def test_summary_words_counts_and_top_n(self):
        one = run(["--format", "json", "--summary", fixture("hello32.exe")], check_status=0).stderr.decode()
        self.assertRegex(one, r"^tessaly-cli: 1 file in ")
        paths = [fixture(n) for n in FIXTURE_NAMES]
        err = run(["--format", "json", "--identify", "--summary=1"] + paths, check_status=0).stderr.decode()
        self.assertRegex(err, r"^tessaly-cli: 6 files in ")
        for title in ("by signature", "by compiler", "by packer", "by installer"):
            block = err.split(title)[1].splitlines()
            rows = list(itertools.takewhile(lambda l: l.startswith("  "), block[1:]))
            self.assertLessEqual(len(rows), 1, title)
            self.assertRegex(block[0], r"^ \(top [01] of \d+\):$")
        # A file whose first two sections carry UPX's names is counted under its packer.
        with open(fixture("hello32.exe"), "rb") as f:
            data = bytearray(f.read())
        nt = struct.unpack_from("<I", data, 0x3C)[0]
        table = nt + 24 + struct.unpack_from("<H", data, nt + 20)[0]
        data[table:table + 8] = b"UPX0\0\0\0\0"
        data[table + 40:table + 48] = b"UPX1\0\0\0\0"
        with tempfile.TemporaryDirectory() as d:
            packed = os.path.join(d, "packed.exe")
            with open(packed, "wb") as f:
                f.write(data)
            err = run(["--format", "json", "--identify", "--summary", packed, packed, fixture("hello64.exe")],
                      check_status=0).stderr.decode()
        self.assertIn("by packer (top 1 of 1):\n         2  UPX\n", err)



class TriageFactsAndUnreadableFiles(unittest.TestCase):
    """The triage options add their keys only when asked for, and a file that cannot be read
    is a record of its own kind."""

    FACT_KEYS = ["imports", "resources", "debug_info", "signature", "hashes", "entropy"]
    # Beside the readers' keys every facts record has these (path_bytes only for a non-UTF-8 path).
    RECORD_KEYS = {"format_version", "size", "compile_time"}

    @staticmethod
    def reason(record):
        return {"compile_time_reason"} if record["compile_time"] is None else set()

    def test_each_option_adds_its_key_and_nothing_else(self):
        path = fixture("exports32.dll")
        plain = json_lines(run(["--format", "json", path], check_status=0).stdout)[0]
        for option, key in zip(["--imports", "--resources", "--debug-info", "--signature", "--hashes", "--entropy"],
                               self.FACT_KEYS):
            with self.subTest(option=option):
                got = json_lines(run(["--format", "json", option, path], check_status=0).stdout)[0]
                self.assertEqual(set(got) - set(plain), {key} | self.RECORD_KEYS | self.reason(got))
                self.assertEqual(got["format_version"], 2)
                self.assertEqual({k: got[k] for k in plain}, plain)
        every = json_lines(run(["--format", "json", "--facts", path], check_status=0).stdout)[0]
        self.assertEqual(set(every) - set(plain), set(self.FACT_KEYS) | self.RECORD_KEYS | self.reason(every))

    def test_hashes_match_an_independent_digest_and_csv_gains_columns_only_when_asked(self):
        import hashlib
        path = fixture("hello64.exe")
        with open(path, "rb") as f:
            data = f.read()
        got = json_lines(run(["--format", "json", "--hashes", path], check_status=0).stdout)[0]["hashes"]
        self.assertEqual(got["sha256"], hashlib.sha256(data).hexdigest())
        self.assertEqual(got["md5"], hashlib.md5(data).hexdigest())
        plain_header = run(["--format", "csv", path], check_status=0).stdout.decode().splitlines()[0]
        header = run(["--format", "csv", "--hashes", path], check_status=0).stdout.decode().splitlines()[0]
        self.assertTrue(header.startswith(plain_header + ","), header)
        self.assertIn("sha256", header.split(","))

    def test_summary_counts_images_by_verdict_with_signature(self):
        paths = [fixture(n) for n in FIXTURE_NAMES]
        err = run(["--format", "json", "--quiet", "--summary", "--signature"] + paths, check_status=0).stderr.decode()
        self.assertIn("by Authenticode verdict (offline checks, no trust judged):\n  valid                        0\n", err)
        self.assertIn("  no_embedded_signature        6\n", err)
        self.assertIn("by signer of valid signatures (top 0 of 0):\n", err)
        plain = run(["--format", "json", "--quiet", "--summary"] + paths, check_status=0).stderr.decode()
        self.assertNotIn("Authenticode", plain)

    def test_summary_counts_imphashes_rich_hashes_and_pdb_names_and_csv_has_the_verdict(self):
        import collections
        paths = [fixture(n) for n in FIXTURE_NAMES] * 2 + [fixture("hello32.exe")]
        got = run(["--format", "json", "--quiet", "--summary=2", "--imports", "--hashes", "--debug-info", "--signature"] + paths,
                  check_status=0)
        records = json_lines(got.stdout)
        err = got.stderr.decode()
        for title, values in (("by imphash", [r["imports"]["imphash"] for r in records]),
                              ("by Rich header hash", [r["hashes"]["rich_pe_header_hash"] for r in records]),
                              ("by PDB file name", [e["pdb_path"].replace("\\", "/").rsplit("/", 1)[-1]
                                                    for r in records for e in r["debug_info"]["entries"][:1] if "pdb_path" in e])):
            counts = collections.Counter(v for v in values if v)
            shown = min(2, len(counts))
            self.assertIn(f"{title} (top {shown} of {len(counts)}):\n", err)
            for value, count in counts.most_common(1):
                self.assertIn(f"  {count:8d}  {value}\n", err)
        plain = run(["--format", "json", "--quiet", "--summary"] + paths, check_status=0).stderr.decode()
        self.assertNotIn("by imphash", plain)
        rows = list(csv.DictReader(io.StringIO(run(["--format", "csv", "--signature"] + paths[:6], check_status=0).stdout.decode())))
        self.assertEqual([r["verdict"] for r in rows], [r["signature"]["verdict"] for r in records[:6]])

    def test_summary_names_signers_of_valid_signatures_only(self):
        # A file signed here with a throw-away key, the same file tampered, and forged: a code
        # byte flipped and the new file digest written into the signed content, not re-signed.
        if not (shutil.which("openssl") and shutil.which("osslsigncode")):
            self.skipTest("openssl or osslsigncode missing")
        with tempfile.TemporaryDirectory() as work:
            key, cert = os.path.join(work, "key.pem"), os.path.join(work, "cert.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                            "/CN=Throw-away Signer", "-keyout", key, "-out", cert], check=True, capture_output=True)
            valid = os.path.join(work, "valid.exe")
            subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-h", "sha256", "-in",
                            fixture("hello32.exe"), "-out", valid], check=True, capture_output=True)
            with open(valid, "rb") as f:
                data = bytearray(f.read())
            claimed = json_lines(run(["--format", "json", "--signature", valid], check_status=0).stdout)[0]
            claimed = bytes.fromhex(claimed["signature"]["signatures"][0]["signed_digest"])
            data[0x500] ^= 0xFF
            tampered = os.path.join(work, "tampered.exe")
            with open(tampered, "wb") as f:
                f.write(data)
            computed = json_lines(run(["--format", "json", "--signature", tampered], check_status=0).stdout)[0]
            computed = bytes.fromhex(computed["signature"]["signatures"][0]["file_digest"])
            at = data.find(claimed)
            data[at:at + len(claimed)] = computed
            forged = os.path.join(work, "forged.exe")
            with open(forged, "wb") as f:
                f.write(data)
            got = run(["--format", "json", "--quiet", "--summary", "--signature", valid, tampered, forged,
                       fixture("hello64.exe")], check_status=0)
            verdicts = [r["signature"]["verdict"] for r in json_lines(got.stdout)]
            self.assertEqual(verdicts, ["valid", "file_digest_mismatch", "message_digest_mismatch", "no_embedded_signature"])
            err = got.stderr.decode()
            for line in ["  valid                        1\n", "  file_digest_mismatch         1\n",
                         "  message_digest_mismatch      1\n", "  no_embedded_signature        1\n",
                         "by signer of valid signatures (top 1 of 1):\n         1  CN=Throw-away Signer\n"]:
                self.assertIn(line, err)

    def test_every_csv_row_has_the_header_width_and_file_names_are_neutralised(self):
        with tempfile.TemporaryDirectory() as work:
            fifo, folder = os.path.join(work, "fifo"), os.path.join(work, "folder")
            os.mkfifo(fifo)
            os.mkdir(folder)
            risky = {}
            for lead in ["=", "+", "-", "@", "\t", "\r"]:
                name = os.path.join(work, lead + "cmd.exe")
                shutil.copy(fixture("hello32.exe"), name)
                risky[name] = lead
            paths = [fixture("hello64.exe"), os.path.join(work, "missing.exe"), fifo, folder] + sorted(risky)
            for options in (["--signature"], ["--facts", "--identify"], ["--hashes", "--entropy"], []):
                for raw in ([], ["--csv-raw"]):
                    got = run(["--format", "csv"] + options + raw + paths).stdout.decode()
                    rows = list(csv.reader(io.StringIO(got, newline="")))
                    self.assertEqual({len(r) for r in rows}, {len(rows[0])}, (options, raw))
                    by_path = {r[0]: r for r in rows[1:]}  # absolute paths: none starts with a risky character
                    for name, lead in risky.items():
                        shown = os.path.basename(name)
                        self.assertEqual(by_path[name][2], shown if raw else "'" + shown, (options, raw, lead))
            # Without a risky first character nothing changes.
            plain = run(["--format", "csv", fixture("hello64.exe")], check_status=0).stdout
            self.assertEqual(plain, run(["--format", "csv", "--csv-raw", fixture("hello64.exe")], check_status=0).stdout)

    def test_an_unreadable_file_has_its_own_kind_and_fails_the_run(self):
        # Root reads every file: then the program runs as nobody.
        as_nobody = []
        if os.geteuid() == 0:
            if not shutil.which("setpriv"):
                self.skipTest("root without setpriv")
            as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        with tempfile.TemporaryDirectory() as tmp:
            os.chmod(tmp, 0o755)
            path = os.path.join(tmp, "locked.exe")
            shutil.copy(fixture("hello32.exe"), path)
            os.chmod(path, 0)
            p = subprocess.run(as_nobody + [CLI, "--format", "json", "--summary", path], capture_output=True, timeout=60)
            self.assertEqual(p.returncode, 1)
            record = json_lines(p.stdout)[0]
            self.assertEqual(record["kind"], "unreadable")
            self.assertEqual(record["surface_scan"], "非有效的PE文件")
            self.assertIn(b"cannot be read", p.stderr)
            self.assertIn(b"unreadable", p.stderr)

if __name__ == "__main__":
    if not CLI or not FIXTURES:
        sys.exit("set TESSALY_CLI and TESSALY_FIXTURE_DIR")
    unittest.main(verbosity=2)
