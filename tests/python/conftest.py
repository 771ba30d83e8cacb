"""Shared setup of the Python module tests: the CLI to compare with and a corpus of every
fixture (the mingw-built PE files, every hostile file, and a few non-PE and oddly named files).

ctest passes TESSALY_CLI, TESSALY_FIXTURE_DIR, TESSALY_HOSTILE_WRITER, TESSALY_SOURCE_DIR and
a PYTHONPATH that holds the built module."""
import json
import os
import shutil
import subprocess

import pytest

CLI = os.environ.get("TESSALY_CLI", "")
FIXTURES = os.environ.get("TESSALY_FIXTURE_DIR", "")
HOSTILE_WRITER = os.environ.get("TESSALY_HOSTILE_WRITER", "")
SOURCE_DIR = os.environ.get("TESSALY_SOURCE_DIR", "")

# Files whose names or contents the mingw and hostile fixtures do not cover.
EXTRA_FILES = {
    b"empty": b"",
    b"tiny": b"MZ",
    b"text.txt": b"just text, not a PE image",
    b"ole.doc": bytes([0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 0]),
    b"with blank.dll": None,    # a copy of exports32.dll
    "中文名.exe".encode(): None,  # a copy of hello32.exe
    b"caf\xe9.exe": None,       # not UTF-8: shown as Latin-1
    b"bad\xed\xa0\x80.dll": None,  # a UTF-8-encoded surrogate is not UTF-8 either
}
COPIES = {b"with blank.dll": "exports32.dll", "中文名.exe".encode(): "hello32.exe",
          b"caf\xe9.exe": "hello64.exe", b"bad\xed\xa0\x80.dll": "exports64.dll"}


def require_environment():
    missing = [n for n, v in (("TESSALY_CLI", CLI), ("TESSALY_FIXTURE_DIR", FIXTURES),
                              ("TESSALY_HOSTILE_WRITER", HOSTILE_WRITER), ("TESSALY_SOURCE_DIR", SOURCE_DIR)) if not v]
    if missing:
        pytest.fail("run from ctest; missing " + ", ".join(missing))


@pytest.fixture(scope="session")
def corpus(tmp_path_factory):
    """The corpus directory and its regular files, as bytes, sorted."""
    require_environment()
    root = os.fsencode(tmp_path_factory.mktemp("corpus"))
    for name in os.listdir(FIXTURES):
        if name.endswith((".exe", ".dll")):
            shutil.copy(os.path.join(FIXTURES, name), os.path.join(os.fsdecode(root), name))
    hostile = os.path.join(root, b"hostile")
    os.mkdir(hostile)
    subprocess.run([HOSTILE_WRITER, hostile], check=True)
    for name, data in EXTRA_FILES.items():
        path = os.path.join(root, b"odd", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if data is None:
            shutil.copy(os.path.join(FIXTURES, COPIES[name]), path)
        else:
            with open(path, "wb") as f:
                f.write(data)
    files = sorted(os.path.join(d, f) for d, _, names in os.walk(root) for f in names)
    assert len(files) > 40, "the hostile writer wrote too few files"
    return root, files


@pytest.fixture(scope="session")
def paths(corpus):
    root, files = corpus
    # One path that is not there: a result, not an error.
    return files + [os.path.join(root, b"no such file")]


def cli_lines(args, stdin=None, cwd=None):
    """tessaly-cli's stdout as its JSON lines, decoded byte for byte."""
    p = subprocess.run([CLI, "--format", "json", "--quiet"] + list(args), input=stdin, capture_output=True,
                       cwd=cwd, timeout=300)
    assert p.returncode in (0, 1), p.stderr
    return p.stdout.decode("utf-8").splitlines()


def cli_records(args, stdin=None):
    return [json.loads(line) for line in cli_lines(args, stdin)]


def first_exe_entry(files):
    """The first .exe among the files and the four bytes at its entry point: a user signature
    that matches it."""
    import tessaly
    exe = next(f for f in files if f.endswith(b".exe"))
    with open(exe, "rb") as f:
        return exe, f.read()[int(tessaly.analyse(exe)["file_offset"], 16):][:4]
