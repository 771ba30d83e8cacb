"""tessaly-cli through both I/O backends: the same bytes on stdout and stderr and the same exit
status for the real fixtures, the hostile set and special paths under each output option, and
100,000 mixed paths each answered once and in order."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

CLI = os.environ["TESSALY_CLI"]
FIXTURES = os.environ["TESSALY_FIXTURE_DIR"]
HOSTILE_WRITER = os.environ["TESSALY_HOSTILE_WRITER"]
USERDB = "/usr/share/pev/userdb.txt"


def run(args, stdin=None):
    p = subprocess.run([CLI, "-q"] + args, input=stdin, capture_output=True, timeout=300)
    return p.returncode, p.stdout, p.stderr


def uring_here():
    code, _, err = run(["--io=uring", "/dev/null"])
    return code != 2, err.decode(errors="replace")


class Backends(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        ok, why = uring_here()
        if not ok:
            raise unittest.SkipTest("no io_uring here: " + why)
        cls.dir = tempfile.mkdtemp(prefix="tessaly-io-")
        hostile = os.path.join(cls.dir, "hostile")
        os.mkdir(hostile)
        subprocess.run([HOSTILE_WRITER, hostile], check=True)
        cls.files = sorted(os.path.join(hostile, f) for f in os.listdir(hostile))
        cls.files += sorted(os.path.join(FIXTURES, f) for f in os.listdir(FIXTURES)
                            if f.endswith((".exe", ".dll")))
        fifo = os.path.join(cls.dir, "fifo")
        os.mkfifo(fifo)
        empty = os.path.join(cls.dir, "empty")
        open(empty, "wb").close()
        os.symlink(os.path.join(cls.dir, "nowhere"), os.path.join(cls.dir, "dangling"))
        cls.specials = [fifo, "/dev/null", "/dev/zero", cls.dir, empty, os.path.join(cls.dir, "dangling"),
                        os.path.join(cls.dir, "missing"), ""]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def compare(self, args, stdin=None):
        plain = run(["--io=plain"] + args, stdin)
        uring = run(["--io=uring"] + args, stdin)
        self.assertEqual(plain[0], uring[0], "exit status")
        self.assertEqual(plain[1], uring[1], "stdout")
        # The summary's time and rate are the only bytes that may differ.
        timing = re.compile(rb"[0-9.]+ s \([0-9]+ files/s\)")
        self.assertEqual(timing.sub(b"", plain[2]), timing.sub(b"", uring[2]), "stderr")
        return plain

    def test_same_answers_for_every_file_and_option(self):
        paths = self.files + self.specials
        self.assertGreater(len(self.files), 20)
        for options in (["--format", "json"], ["--format", "text"], ["--format", "csv", "--header"],
                        ["--format", "json", "--identify"], ["--format", "json", "--identify=display", "--deep"],
                        ["--format", "json", "--userdb", USERDB], ["--summary"]):
            for jobs in ("1", "2"):
                with self.subTest(options=options, jobs=jobs):
                    code, out, _ = self.compare(options + ["--jobs", jobs, "--"] + paths)
                    self.assertEqual(code, 1)  # the special paths
                    self.assertTrue(out)

    def test_streamed_input_and_directories(self):
        listing = "\n".join(self.files + self.specials).encode() + b"\n"
        for args in (["--jobs", "1", "-"], ["--jobs", "2", "--format", "json", "-"],
                     ["--jobs", "1", "-r", self.dir], ["--jobs", "1", self.files[0], self.dir, self.files[1]]):
            with self.subTest(args=args):
                self.compare(args, listing)

    def test_forcing_a_ring_for_whole_file_options_is_refused(self):
        with tempfile.NamedTemporaryFile("w", suffix=".yar") as rules:
            rules.write("rule mz { condition: uint16(0) == 0x5A4D }\n")
            rules.flush()
            code, _, err = run(["--io=uring", "--yara", rules.name, self.files[0]])
        self.assertEqual(code, 2)
        self.assertIn(b"--io=uring", err)
        # Sections and exports are read a region at a time: the ring serves them.
        code, _, _ = run(["--io=uring", "--sections", "--exports", self.files[0]])
        self.assertEqual(code, 0)
        code, _, err = run(["--io=ring", self.files[0]])
        self.assertEqual(code, 2)
        self.assertIn(b"--io takes", err)

    def test_help_tells_the_backend(self):
        _, out, _ = run(["--help"])
        self.assertIn(b"--io=uring|plain", out)
        self.assertIn(b"I/O backend by default on this system: uring", out)

    def test_100000_mixed_paths_each_answered_once_in_order(self):
        real = self.files[:40]
        specials = self.specials[:-1]  # the empty path ends a line list badly: kept to one test above
        paths = []
        for i in range(100000):
            r = i % 10
            if r < 4:
                paths.append(os.path.join(self.dir, "gone-%d" % i))
            elif r < 6:
                paths.append(specials[i % len(specials)])
            else:
                paths.append(real[i % len(real)])
        listing = ("\n".join(paths) + "\n").encode()
        answered = set(real) | {os.path.join(self.dir, "empty")}
        failing = sum(1 for p in paths if p not in answered)
        outs = {}
        for io, jobs in (("uring", "1"), ("uring", "2"), ("plain", "2")):
            code, out, err = run(["--io=" + io, "--jobs", jobs, "--format", "csv", "-"], listing)
            self.assertEqual(code, 1)
            lines = out.split(b"\n")[1:-1]  # header, trailing newline
            self.assertEqual(len(lines), len(paths), (io, jobs))
            self.assertEqual(err.count(b"\n"), failing, (io, jobs))
            outs[(io, jobs)] = out
        self.assertEqual(outs[("uring", "1")], outs[("plain", "2")])
        self.assertEqual(outs[("uring", "2")], outs[("plain", "2")])
        first_fields = [line.split(b",", 1)[0] for line in outs[("uring", "2")].split(b"\n")[1:-1]]
        self.assertEqual(first_fields[:20], [p.encode() for p in paths[:20]])


if __name__ == "__main__":
    unittest.main()
