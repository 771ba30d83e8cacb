#!/usr/bin/env python3
"""tessaly-cli.exe (the mingw-w64 build) under Wine against the Linux build: the same runs from
the same directory with the same relative paths must give the same bytes on stdout, the same
exit status and the same messages; then what only Windows has (share modes, wide names,
long paths, devices).

Needs TESSALY_CLI (Linux build), TESSALY_CLI_EXE (one or more Windows builds, separated by
os.pathsep), TESSALY_FIXTURE_DIR (the mingw-built PE fixtures) and TESSALY_WINE_HELPER
(WineHelper.exe). Optional: TESSALY_HOSTILE_WRITER (write_hostile_fixtures, adds the hostile
files to the comparison), TESSALY_CORPUS (default /var/tmp/tessaly-corpus: its signed files join
the triage-facts comparison), WINE (default "wine"), WINEPREFIX (default: a fresh one, removed at
the end; Wine starts once per run). With openssl and osslsigncode on the PATH, files signed at
test time with throw-away keys join the triage-facts comparison too."""
import json
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import cli_test  # noqa: E402  (make_tree and the fixture names)

CLI = os.environ.get("TESSALY_CLI", "")
EXES = [e for e in os.environ.get("TESSALY_CLI_EXE", "").split(os.pathsep) if e]
FIXTURES = os.environ.get("TESSALY_FIXTURE_DIR", "")
HELPER = os.environ.get("TESSALY_WINE_HELPER", "")
HOSTILE_WRITER = os.environ.get("TESSALY_HOSTILE_WRITER", "")
WINE = os.environ.get("WINE", "wine")
CORPUS = os.environ.get("TESSALY_CORPUS", "/var/tmp/tessaly-corpus")
MAX_CORPUS_SIGNED = 60

WIDE_NAME = "样本-Образец.dll"  # Chinese and Cyrillic: no single code page holds both
ENV = {}
_prefix = None


def setUpModule():
    global _prefix
    ENV.update(os.environ, WINEDEBUG="-all", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    if "WINEPREFIX" not in os.environ:
        _prefix = tempfile.TemporaryDirectory(prefix="tessaly-wine-")
        ENV["WINEPREFIX"] = _prefix.name
    boot = subprocess.run([WINE, "wineboot", "-i"], env=ENV, capture_output=True, timeout=600)
    if boot.returncode != 0:
        raise RuntimeError("wineboot failed: " + boot.stderr.decode(errors="replace"))


def tearDownModule():
    subprocess.run(["wineserver", "-k"], env=ENV, capture_output=True, timeout=60)
    if _prefix:
        _prefix.cleanup()


def linux(args, stdin=None, cwd=None):
    return subprocess.run([CLI] + args, input=stdin, capture_output=True, timeout=120, cwd=cwd)


def windows(exe, args, stdin=None, cwd=None):
    return subprocess.run([WINE, exe] + args, input=stdin, capture_output=True, timeout=300, cwd=cwd, env=ENV)


def make_signed(work, fixtures):
    """Files signed here with throw-away keys (as tests/facts/SignatureTest.cpp makes them): SHA-256,
    a nested SHA-1 signature, an RFC 3161 timestamp, and a copy whose signed bytes were changed.
    Empty without openssl or osslsigncode."""
    ssl, sign = shutil.which("openssl"), shutil.which("osslsigncode")
    if not ssl or not sign:
        return []
    d = os.path.join(work, "signed")
    os.makedirs(d)

    def run(*args):
        subprocess.run(args, cwd=d, capture_output=True, timeout=120, check=True)
    run(ssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj", "/CN=Throw-away Root",
        "-addext", "basicConstraints=critical,CA:true", "-keyout", "root.key", "-out", "root.pem")
    for name, subject, ext in (("signer", "/O=Tessaly Tests/CN=Throw-away Signer, \"quoted\"", "extendedKeyUsage=codeSigning\n"),
                               ("tsa", "/CN=Throw-away TSA", "extendedKeyUsage=critical,timeStamping\n")):
        run(ssl, "req", "-newkey", "rsa:2048", "-nodes", "-subj", subject, "-keyout", name + ".key", "-out", name + ".csr")
        with open(os.path.join(d, name + ".ext"), "w") as f:
            f.write(ext + "subjectKeyIdentifier=hash\n")
        run(ssl, "x509", "-req", "-in", name + ".csr", "-CA", "root.pem", "-CAkey", "root.key", "-CAcreateserial",
            "-days", "10", "-extfile", name + ".ext", "-out", name + ".pem")
    for chain, first in (("chain.pem", "signer.pem"), ("tsa-chain.pem", "tsa.pem")):
        with open(os.path.join(d, chain), "wb") as out:
            for part in (first, "root.pem"):
                with open(os.path.join(d, part), "rb") as f:
                    out.write(f.read())
    base = [sign, "sign", "-certs", "chain.pem", "-key", "signer.key"]
    source = os.path.join(fixtures, "hello64.exe")
    run(*base, "-h", "sha256", "-in", source, "-out", "valid.exe")
    run(*base, "-nest", "-h", "sha1", "-in", "valid.exe", "-out", "nested.exe")
    run(*base, "-h", "sha384", "-TSA-certs", "tsa-chain.pem", "-TSA-key", "tsa.key", "-TSA-time", "1700000000",
        "-in", os.path.join(fixtures, "exports32.dll"), "-out", "rfc3161.dll")
    with open(os.path.join(d, "valid.exe"), "rb") as f:
        data = bytearray(f.read())
    data[0x200] ^= 1
    with open(os.path.join(d, "tampered.exe"), "wb") as f:
        f.write(data)
    return ["signed/" + n for n in ("valid.exe", "nested.exe", "rfc3161.dll", "tampered.exe")]


def corpus_signed(work):
    """Copies of up to MAX_CORPUS_SIGNED bench-corpus files that carry a certificate table."""
    listing = os.path.join(CORPUS, "list.txt")
    if not os.path.exists(listing):
        return []
    with open(listing, "rb") as f:
        found = linux(["--format", "json", "--signature", "-j", "2", "-"], stdin=f.read())
    picked = []
    for rec in records(found.stdout):
        sig = rec.get("signature")
        if sig and sig["present"] and len(picked) < MAX_CORPUS_SIGNED:
            name = f"corpus/{len(picked):02d}{os.path.splitext(rec['path'])[1].lower()}"
            os.makedirs(os.path.join(work, "corpus"), exist_ok=True)
            shutil.copy(rec["path"], os.path.join(work, name))
            picked.append(name)
    return picked


def records(out):
    return [json.loads(line) for line in out.decode("utf-8").splitlines()]


def posix_separators(out):
    """A walk joins names with '\\' on Windows and '/' on Linux; no fixture name holds either."""
    return out.replace(b"\\\\", b"/").replace(b"\\", b"/")


class WindowsBuild(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="tessaly-wine-work-")
        cls.work = cls.tmp.name
        cwd = os.getcwd()
        os.chdir(cls.work)
        try:
            cls.tree_files = cli_test.make_tree("tree")  # relative paths
        finally:
            os.chdir(cwd)
        os.makedirs(os.path.join(cls.work, "fx"))
        cls.fx = []
        for name in cli_test.FIXTURE_NAMES:
            shutil.copy(os.path.join(FIXTURES, name), os.path.join(cls.work, "fx", name))
            cls.fx.append("fx/" + name)
        wide_dir = os.path.join(cls.work, "宽", "Имя")
        os.makedirs(wide_dir)
        shutil.copy(os.path.join(FIXTURES, "exports32.dll"), os.path.join(wide_dir, WIDE_NAME))
        cls.wide = "宽/Имя/" + WIDE_NAME
        cls.hostile = []
        if HOSTILE_WRITER:
            os.makedirs(os.path.join(cls.work, "hostile"))
            subprocess.run([HOSTILE_WRITER, os.path.join(cls.work, "hostile")], check=True, timeout=60)
            cls.hostile = ["hostile/" + n for n in sorted(os.listdir(os.path.join(cls.work, "hostile")))]
        cls.signed = make_signed(cls.work, FIXTURES) + corpus_signed(cls.work)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def both(self, exe, args, stdin=None):
        return linux(args, stdin, cwd=self.work), windows(exe, args, stdin, cwd=self.work)

    def assertSameRun(self, lin, win, walk=False):
        self.assertEqual(win.returncode, lin.returncode, win.stderr)
        out = posix_separators(win.stdout) if walk else win.stdout
        self.assertEqual(out, lin.stdout)
        # stderr is a text stream on Windows: CR LF line ends.
        self.assertEqual(win.stderr.replace(b"\r\n", b"\n"), lin.stderr)

    def test_same_bytes_as_the_linux_build(self):
        listing = "".join(f + "\n" for f in self.tree_files * 3).encode()
        every = ["--header", "--sections", "--exports"]
        cases = [
            ("json, six fixtures and a missing path", ["--format", "json"] + every + self.fx + ["fx/nope.dll"], None),
            ("text", every + self.fx, None),
            ("csv", ["--format", "csv"] + self.fx, None),
            ("not PE, empty, tiny, odd names", ["--format", "json"] + every + sorted(self.tree_files), None),
            ("hostile files", ["--format", "json", "-j", "2"] + every + self.hostile, None),
            ("stdin, one job", ["--format", "json", "--jobs", "1", "-"], listing),
            ("stdin, seven jobs, ordered", ["--format", "csv", "-j", "7", "-"], listing),
            ("stdin, CR LF line ends", ["--format", "json", "-"], listing.replace(b"\n", b"\r\n")),
            ("stdin, NUL separated", ["--format", "json", "-0", "-"], listing.replace(b"\n", b"\0")),
            ("wide names as arguments", ["--format", "json", "--exports", self.wide], None),
            ("wide names on stdin", ["--format", "text", "-"], (self.wide + "\n").encode()),
            ("stdin, missing names that are not UTF-8", ["--format", "json", "-"],
             b"fx/nope\xe9.dll\nfx/a\xed\xa0\x80b.dll\nfx/slash\xc0\xaf\n"),
            ("directory without -r", ["--format", "json", "tree", self.fx[0]], None),
            ("summary", ["--format", "json", "--summary=3", "-j", "1", self.fx[0]], None),
            ("help", ["--help"], None),
            ("identification", ["--format", "json", "--identify"] + self.fx + self.hostile, None),
            ("identification as the window shows it", ["--format", "csv", "--identify=display"] + self.fx, None),
            # Hashes, import hashes and signatures through CNG equal those through OpenSSL.
            ("triage facts", ["--format", "json", "--identify", "--facts"] + self.fx + self.hostile, None),
            ("triage facts of signed files", ["--format", "json", "--identify", "--facts"] + self.signed, None),
            ("triage facts of signed files, text", ["--format", "text", "--facts"] + self.signed, None),
        ] + [("usage error " + " ".join(a), a, None) for a in
             (["--bogus", "x"], ["--format", "xml", "x"], [], ["--format"], ["--jobs", "0", "x"],
              ["-j", "many", "x"], ["--summary=x", "x"])]
        walks = [
            ("walk", ["--format", "json", "-r", "tree"]),
            ("walk, trailing slash, csv", ["--format", "csv", "-r", "tree/"]),
            ("walk, three jobs, sections", ["--format", "json", "--sections", "-j", "3", "-r", "tree"]),
            ("walk over wide names", ["--format", "json", "-r", "宽"]),
        ]
        self.assertTrue(self.hostile or not HOSTILE_WRITER)
        for exe in EXES:
            for name, args, stdin in cases:
                with self.subTest(exe=os.path.basename(os.path.dirname(exe)), case=name):
                    lin, win = self.both(exe, args, stdin)
                    if name == "summary":  # the first line holds the time taken
                        lin.stderr = lin.stderr.split(b"\n", 1)[1]
                        win.stderr = win.stderr.split(b"\n", 1)[1]
                    if name == "help":
                        # Debian has no SQLite for MinGW: the Windows build says it has no store.
                        lin.stdout, lin_store = re.subn(rb"\nResults store:\n.*?\n\n", b"\n\n", lin.stdout, flags=re.S)
                        win.stdout, win_store = re.subn(rb"\nResults store: this build has no --db, --rescan or --merge "
                                                        rb"\(built without SQLite\)\.\r?\n\r?\n", b"\n\n", win.stdout)
                        self.assertEqual((lin_store, win_store), (1, 1))
                        # The last line names this system's I/O backend.
                        lin.stdout, lin_io = lin.stdout.rstrip(b"\n").rsplit(b"\n", 1)
                        win.stdout, win_io = win.stdout.rstrip(b"\n").rsplit(b"\n", 1)
                        self.assertIn(b"I/O backend", lin_io)
                        self.assertEqual(win_io, b"I/O backend by default on this system: plain (this build has no io_uring)")
                    self.assertSameRun(lin, win)
            for name, args in walks:
                with self.subTest(exe=os.path.basename(os.path.dirname(exe)), case=name):
                    lin, win = self.both(exe, args)
                    self.assertSameRun(lin, win, walk=True)
                    self.assertGreater(len(lin.stdout.splitlines()), 0)

    def test_signed_files_are_verified_not_just_equally_unavailable(self):
        if not self.signed:
            self.skipTest("no openssl and osslsigncode, and no bench corpus")
        for exe in EXES:
            lin, win = self.both(exe, ["--format", "json", "--facts"] + self.signed)
            self.assertSameRun(lin, win)
            verdicts = {r["path"]: r["signature"]["verdict"] for r in records(win.stdout)}
            self.assertNotIn(b"unavailable", win.stdout)
            if "signed/valid.exe" in verdicts:
                self.assertEqual([verdicts["signed/" + n] for n in ("valid.exe", "nested.exe", "rfc3161.dll", "tampered.exe")],
                                 ["valid", "valid", "valid", "file_digest_mismatch"])
                (rec,) = [r for r in records(win.stdout) if r["path"] == "signed/rfc3161.dll"]
                self.assertIsNotNone(rec["signature"]["signatures"][0]["signing_time"])

    def test_wide_names_are_read_not_just_equally_missed(self):
        for exe in EXES:
            lin, win = self.both(exe, ["--format", "json", self.wide])
            self.assertSameRun(lin, win)
            (rec,) = records(win.stdout)
            self.assertEqual((rec["kind"], rec["file_name"], rec["path"]), ("dll", WIDE_NAME, self.wide))

    def held(self, mode, name, run):
        """Runs run() while another process holds fx/name open for writing with share mode."""
        shutil.copy(os.path.join(FIXTURES, "exports64.dll"), os.path.join(self.work, "fx", name))
        holder = subprocess.Popen([WINE, HELPER, mode, "fx\\" + name], cwd=self.work, env=ENV,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(holder.stdout.readline().strip(), b"held", "the helper could not hold the file")
            run()
        finally:
            holder.stdin.close()
            holder.wait(timeout=60)
            holder.stdout.close()

    def test_file_held_by_another_process_without_write_sharing(self):
        args = ["--format", "json", "--header", "--sections", "--exports", "fx/held.dll"]
        for exe in EXES:
            def run():
                win = windows(exe, args, cwd=self.work)
                self.assertSameRun(linux(args, cwd=self.work), win)
                self.assertEqual(records(win.stdout)[0]["kind"], "dll")
            self.held("hold", "held.dll", run)

    def test_file_held_without_any_sharing_is_found_but_cannot_be_read(self):
        for exe in EXES:
            def run():
                win = windows(exe, ["--format", "json", "fx/locked.dll"], cwd=self.work)
                self.assertEqual(win.returncode, 1)
                (rec,) = records(win.stdout)
                size = os.path.getsize(os.path.join(self.work, "fx", "locked.dll"))
                self.assertEqual((rec["kind"], rec["file_size"]), ("unreadable", f"{size // 1024} KB"))
                self.assertIn(b"fx/locked.dll: cannot be read", win.stderr)
            self.held("lock", "locked.dll", run)

    def test_path_of_300_characters(self):
        deep = "long"
        while len(deep) < 290:
            deep += "/" + "d" * 40
        os.makedirs(os.path.join(self.work, deep))
        rel = deep + "/exports32.dll"
        shutil.copy(os.path.join(FIXTURES, "exports32.dll"), os.path.join(self.work, rel))
        self.assertGreater(len(rel), 300)
        absolute = "Z:" + os.path.join(self.work, rel).replace("/", "\\")
        for exe in EXES:
            lin, win = self.both(exe, ["--format", "json", "--exports", rel])
            self.assertSameRun(lin, win)
            self.assertEqual(records(win.stdout)[0]["kind"], "dll")
            # Absolute, and in the extended-length form: only the path as given differs.
            for given in (absolute, "\\\\?\\" + absolute):
                win = windows(exe, ["--format", "json", "--exports", given], cwd=self.work)
                self.assertEqual(win.returncode, 0, win.stderr)
                (rec,) = records(win.stdout)
                self.assertEqual(rec.pop("path"), given)
                (want,) = records(lin.stdout)
                want.pop("path")
                self.assertEqual(rec, want)

    def test_devices_and_pipes_are_no_regular_file_and_never_block(self):
        odd = ["NUL", "CON", "\\\\.\\NUL", "\\\\.\\pipe\\tessaly-none", "//./CONIN$", "\\\\?\\GLOBALROOT\\Device\\Null"]
        for exe in EXES:
            win = windows(exe, ["--format", "json"] + odd + ["fx/hello64.exe"], cwd=self.work)
            self.assertEqual(win.returncode, 1)
            self.assertEqual([r["kind"] for r in records(win.stdout)], ["missing"] * len(odd) + ["exe"])

    def test_stdin_streams_each_result_as_its_path_arrives(self):
        for exe in EXES:
            for jobs in ("1", "2"):
                proc = subprocess.Popen([WINE, exe, "--format", "json", "-j", jobs, "-"], cwd=self.work, env=ENV,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    for path in self.fx[:3]:
                        proc.stdin.write(path.encode() + b"\n")
                        proc.stdin.flush()
                        ready, _, _ = select.select([proc.stdout], [], [], 60)
                        self.assertTrue(ready, f"--jobs {jobs}: no answer before the next path was sent")
                        self.assertEqual(json.loads(proc.stdout.readline())["path"], path)
                    proc.stdin.close()
                    self.assertEqual(proc.wait(timeout=60), 0)
                finally:
                    proc.kill()
                    proc.stdout.close()
                    proc.stderr.close()

    def test_walk_stops_at_a_loop_of_links_the_system_shows_as_directories(self):
        # Wine shows POSIX links as plain files and directories, as Windows shows some network
        # links: only the walk's own loop check keeps it from going round for ever.
        os.makedirs(os.path.join(self.work, "loops", "d0"))
        shutil.copy(os.path.join(FIXTURES, "hello64.exe"), os.path.join(self.work, "loops", "d0", "a.exe"))
        os.symlink("../../loops", os.path.join(self.work, "loops", "d0", "loop"))
        os.symlink("d0/a.exe", os.path.join(self.work, "loops", "link.exe"))
        lin = linux(["--format", "csv", "-r", "--follow", "loops"], cwd=self.work)
        self.assertIn(b"link loop", lin.stderr)
        for exe in EXES:
            for follow in ([], ["--follow"]):
                win = windows(exe, ["--format", "csv", "-r"] + follow + ["loops"], cwd=self.work)
                self.assertEqual(win.returncode, 0, win.stderr)
                self.assertEqual(posix_separators(win.stdout), lin.stdout)
                self.assertEqual(posix_separators(win.stderr.replace(b"\r\n", b"\n")), lin.stderr)

    def test_bytes_that_are_not_utf8_name_the_file_they_are_shown_as(self):
        # Windows has no byte names: such a path on stdin opens the file its Latin-1 reading
        # names, the same text the record shows.
        shutil.copy(os.path.join(FIXTURES, "exports32.dll"), os.path.join(self.work, "fx", "café.dll"))
        for exe in EXES:
            win = windows(exe, ["--format", "json", "-"], stdin=b"fx/caf\xe9.dll\n", cwd=self.work)
            self.assertEqual(win.returncode, 0, win.stderr)
            (rec,) = records(win.stdout)
            self.assertEqual((rec["kind"], rec["path"], rec["file_name"]), ("dll", "fx/café.dll", "café.dll"))

    def test_name_that_is_not_valid_utf16(self):
        made = subprocess.run([WINE, HELPER, "surrogate", "fx\\exports32.dll", "."], cwd=self.work, env=ENV,
                              capture_output=True, timeout=120)
        if made.stdout.strip() != b"made":
            self.skipTest("this Wine cannot hold a name with a lone surrogate: " + made.stdout.decode().strip())
        for exe in EXES:
            win = windows(exe, ["--format", "json", "-r", "."], cwd=self.work)
            recs = [r for r in records(win.stdout) if r["file_name"].startswith("a") and r["file_name"].endswith("b.dll")]
            # Opened through its WTF-8 form; shown as those bytes read as Latin-1, as the
            # Linux build shows a name that is not UTF-8.
            self.assertEqual([(r["kind"], r["file_name"]) for r in recs], [("dll", "a\xed\xa0\x80b.dll")])


if __name__ == "__main__":
    if not CLI or not EXES or not FIXTURES or not HELPER:
        sys.exit("set TESSALY_CLI, TESSALY_CLI_EXE, TESSALY_FIXTURE_DIR and TESSALY_WINE_HELPER")
    unittest.main(verbosity=2)
