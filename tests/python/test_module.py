"""The tessaly module against tessaly-cli: every fixture gives the CLI's JSON record through
analyse, analyse_bytes and scan; wrong arguments raise; scan streams its input."""
import itertools
import json
import os

import pytest

import tessaly
from conftest import cli_lines, cli_records, first_exe_entry

# Option sets as keyword arguments and as the CLI's flags.
OPTION_SETS = [
    ({}, []),
    ({"header": True}, ["--header"]),
    ({"sections": True, "exports": True}, ["--sections", "--exports"]),
    ({"header": True, "sections": True, "exports": True}, ["--header", "--sections", "--exports"]),
    ({"identify": True}, ["--identify"]),
    ({"header": True, "identify": True}, ["--header", "--identify"]),
    ({"identify": "display", "deep": True}, ["--identify=display", "--deep"]),
]


def option_id(case):
    return "+".join(case[0]) or "plain"


@pytest.mark.parametrize("options,flags", OPTION_SETS, ids=map(option_id, OPTION_SETS))
def test_every_fixture_gives_the_cli_record(paths, options, flags):
    lines = cli_lines(["--jobs", "1"] + flags + paths)
    expected = [json.loads(line) for line in lines]
    assert len(expected) == len(paths)
    assert [tessaly.analyse(p, **options) for p in paths] == expected
    assert [tessaly.analyse(p, as_json=True, **options) for p in paths] == lines
    for jobs in (1, 2, 5):
        assert list(tessaly.scan(paths, jobs=jobs, **options)) == expected, f"jobs={jobs}"
    assert list(tessaly.scan(paths, jobs=2, as_json=True, **options)) == lines
    for path, record in zip(paths, expected):
        if record["kind"] == "missing":
            continue
        with open(path, "rb") as f:
            data = f.read()
        # The bytes in memory, named by the path, give the record of the file.
        assert tessaly.analyse_bytes(data, path, **options) == record, path
        assert json.loads(tessaly.analyse_bytes(data, path, as_json=True, **options)) == record, path


def test_keys_come_in_the_cli_order(paths):
    flags = ["--header", "--sections", "--exports"]
    for path, line in zip(paths, cli_lines(["--jobs", "1"] + flags + paths)):
        record = tessaly.analyse(path, header=True, sections=True, exports=True)
        assert list(record) == list(json.loads(line)), path
        assert list(record)[:8] == ["path", "kind", "file_name", "file_size", "surface_scan", "specific_info",
                                    "entry_point", "file_offset"]


def test_str_bytes_and_pathlike_name_the_same_file(corpus):
    root, files = corpus
    odd = [f for f in files if os.path.basename(f) in (b"caf\xe9.exe", b"bad\xed\xa0\x80.dll", "中文名.exe".encode())]
    assert len(odd) == 3
    for raw in odd:
        expected = cli_records([raw])[0]
        assert expected["kind"] != "missing"
        # A str path carries undecodable bytes as surrogate escapes (os.fsdecode).
        for form in (raw, os.fsdecode(raw), PathLikeName(os.fsdecode(raw)), PathLikeName(raw)):
            assert tessaly.analyse(form) == expected, repr(form)
        assert tessaly.analyse_bytes(open(raw, "rb").read(), os.fsdecode(raw)) == expected


class PathLikeName:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


def test_bytes_in_memory_without_a_name_and_from_any_buffer(corpus):
    root, files = corpus
    dll = next(f for f in files if f.endswith(b"exports32.dll"))
    data = open(dll, "rb").read()
    plain = tessaly.analyse_bytes(data)
    assert (plain["path"], plain["file_name"]) == ("", "")
    assert plain["file_size"] == f"{len(data) // 1024} KB"
    named = tessaly.analyse_bytes(data, "x/y\\z.dll", exports=True)
    assert (named["path"], named["file_name"]) == ("x/y\\z.dll", "z.dll")
    assert named["exports"] == tessaly.analyse(dll, exports=True)["exports"]
    for buffer in (bytearray(data), memoryview(data), memoryview(bytearray(data))):
        assert tessaly.analyse_bytes(buffer) == plain, type(buffer)
    # A slice is the file it holds: cut into the headers, the record changes as the file's would.
    assert tessaly.analyse_bytes(memoryview(data)[:64])["kind"] == "not_pe"


@pytest.mark.parametrize("call,error", [
    (lambda: tessaly.analyse(42), TypeError),
    (lambda: tessaly.analyse(None), TypeError),
    (lambda: tessaly.analyse("a\0b"), ValueError),
    (lambda: tessaly.analyse("x", True), TypeError),  # options are keywords
    (lambda: tessaly.analyse("x", headers=True), TypeError),
    (lambda: tessaly.analyse_bytes("text, not bytes"), TypeError),
    (lambda: tessaly.analyse_bytes(memoryview(b"abcdef")[::2]), BufferError),
    (lambda: tessaly.analyse_bytes(b"MZ", 3), TypeError),
    (lambda: tessaly.scan("one/path"), TypeError),
    (lambda: tessaly.scan(b"one/path"), TypeError),
    (lambda: tessaly.scan(42), TypeError),
    (lambda: tessaly.scan([], jobs=-1), ValueError),
    (lambda: tessaly.scan([], jobs=1025), ValueError),
    (lambda: next(tessaly.scan([7])), TypeError),  # a bad item raises as it is read
])
def test_usage_errors_raise(call, error):
    with pytest.raises(error):
        call()


def test_missing_and_directory_are_records_not_errors(corpus):
    root, files = corpus
    for path in (os.path.join(root, b"nope"), root):
        record = tessaly.analyse(path)
        assert (record["kind"], record["file_size"], record["specific_info"]) == ("missing", "0 KB", "无信息")


def test_scan_pulls_paths_as_the_workers_need_them(corpus):
    root, files = corpus
    for jobs in (1, 2):
        pulled = 0

        def endless():
            nonlocal pulled
            for path in itertools.cycle(files):
                pulled += 1
                yield path

        scan = tessaly.scan(endless(), jobs=jobs)
        first = [next(scan) for _ in range(3 * len(files))]
        assert first == [tessaly.analyse(p) for p in files * 3]
        # One job reads at most a batch ahead (the batched backend reads 32 files together);
        # more jobs keep a bounded backlog.
        assert 3 * len(files) <= pulled <= 3 * len(files) + (32 if jobs == 1 else 256 * jobs)
        scan.close()
        with pytest.raises(StopIteration):
            next(scan)


def test_scan_after_an_error_and_as_context_manager(corpus):
    root, files = corpus
    # The record of the path read before the bad item comes first, then the error.
    scan = tessaly.scan([files[0], 7, files[1]], jobs=2)
    assert next(scan) == tessaly.analyse(files[0])
    with pytest.raises(TypeError):
        next(scan)
    assert list(scan) == []
    with tessaly.scan(files, jobs=2) as s:
        assert next(s) == tessaly.analyse(files[0])
    assert list(s) == []
    assert list(tessaly.scan([])) == []
    assert list(tessaly.scan(iter(files[:3]), jobs=0)) == [tessaly.analyse(p) for p in files[:3]]
    assert isinstance(tessaly.__version__, str) and tessaly.analyse.__doc__ and tessaly.scan.__doc__


@pytest.mark.parametrize("jobs", [1, 2, 0])
def test_a_failing_input_delivers_every_record_read_before_it(corpus, jobs):
    root, files = corpus
    paths = (files * 20)[:100]

    def failing():
        yield from paths
        raise OSError("the list ended badly")

    got = []
    with pytest.raises(OSError, match="the list ended badly"):
        for record in tessaly.scan(failing(), jobs=jobs):
            got.append(record)
    assert got == [tessaly.analyse(p) for p in paths]


def test_cli_options_for_user_signatures(corpus, tmp_path):
    root, files = corpus
    exe, entry = first_exe_entry(files)
    db = tmp_path / "db.txt"
    db.write_bytes(f"\ufeff[入口 头]\nsignature = {entry.hex(' ')}\n".encode())
    rules = tmp_path / "r.yar"
    rules.write_text("rule mz { condition: uint16(0) == 0x5A4D }\n")
    flags = ["--userdb", str(db), "--userdb", str(db), "--yara", str(rules), "--yara-timeout", "5"]
    expected = cli_records(flags + ["-"], stdin=b"".join(p + b"\n" for p in files))
    kwargs = {"userdb": [db, str(db)], "yara": rules, "yara_timeout": 5}
    assert list(tessaly.scan(files, jobs=2, **kwargs)) == expected
    assert tessaly.analyse(files[0], **kwargs) == expected[0]
    assert tessaly.analyse(exe, userdb=db)["userdb"] == {"best": "入口 头", "matches": ["入口 头"]}
    empty = tmp_path / "empty.txt"
    empty.write_bytes(b"")
    malformed = tmp_path / "bad.txt"
    malformed.write_text("[bad]\nsignature = 4\n[ok]\nsignature = 4D\n")
    for call, error, words in [
        (lambda: tessaly.analyse(files[0], userdb=empty), ValueError, "no signature entries"),
        (lambda: tessaly.scan(files, userdb=[db, empty]), ValueError, "no signature entries"),
        (lambda: tessaly.analyse(files[0], yara=tmp_path), ValueError, "not a regular file"),
        (lambda: tessaly.analyse(files[0], deep=True), ValueError, "deep needs identify"),
        (lambda: tessaly.analyse(files[0], yara_timeout=5), ValueError, "yara_timeout needs yara"),
        (lambda: tessaly.analyse(files[0], identify="yes"), ValueError, "'display'"),
        (lambda: tessaly.analyse(files[0], identify=1), TypeError, "'display'"),
        # A dict would pass for its keys and a number for nothing: both are refused by name.
        (lambda: tessaly.scan(files, facts={"imports": True}), TypeError, "^facts takes .* not dict"),
        (lambda: tessaly.scan(files, facts=3), TypeError, "^facts takes .* not int"),
        (lambda: tessaly.analyse(files[0], facts=b"imports"), TypeError, "^facts takes .* not bytes"),
        (lambda: tessaly.analyse(files[0], facts=["imports", 1]), TypeError, "^facts takes .* not int"),
        (lambda: tessaly.analyse(files[0], facts=["import"]), ValueError, "not 'import'"),
    ]:
        with pytest.raises(error, match=words):
            call()
    with pytest.warns(UserWarning, match="odd number of digits"):
        tessaly.analyse(files[0], userdb=malformed)


def test_help_and_stub_name_every_option():
    stub = open(os.path.join(os.path.dirname(tessaly.__file__), "tessaly.pyi"), encoding="utf-8").read()
    for function in (tessaly.analyse, tessaly.analyse_bytes, tessaly.scan):
        for word in ("identify", "deep", "userdb", "yara", "yara_timeout", "overlay", "identification"):
            assert word in function.__doc__, (function.__name__, word)
    for word in ("deep: bool", "userdb:", "yara:", "yara_timeout:", "overlay", "identification", "Buffer"):
        assert word in stub, word
    # facts: what help() says it takes is what the stub types, and what the module accepts.
    for function in (tessaly.analyse, tessaly.analyse_bytes, tessaly.scan):
        assert "TypeError" in function.__doc__ and "iterable of names (str)" in function.__doc__, function.__name__
    assert "facts: Facts = None" in stub and "A dict, an int or bytes" in stub
    names = stub.split("FactName = Literal[", 1)[1].split("]", 1)[0]
    for name in [n.strip().strip('"') for n in names.replace("\n", " ").split(",")]:
        # Every key asked for is in the record, None for bytes that are no image (hashes need none).
        key = "resources" if name == "resource_entries" else name
        record = tessaly.analyse_bytes(b"MZ", "x", facts=[name])
        assert record[key] is None or (key == "hashes" and "rich_pe_header_hash" in record[key]), name


def test_many_paths_keep_input_order(corpus):
    root, files = corpus
    paths = files * 60
    expected = cli_records(["--jobs", "2", "-"], stdin=b"".join(p + b"\n" for p in paths))
    assert list(tessaly.scan(paths, jobs=3)) == expected


def test_type_stub_sits_beside_the_module():
    stub = os.path.join(os.path.dirname(tessaly.__file__), "tessaly.pyi")
    text = open(stub, encoding="utf-8").read()
    for name in ("def analyse(", "def analyse_bytes(", "def scan(", "class Scan("):
        assert name in text
