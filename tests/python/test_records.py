"""The dicts the module builds from the engine's results against json.loads of tessaly-cli's
JSON lines, compared by type as well as value (1 == 1.0 == True, and dict equality ignores key
order), for every option set the module takes; and the module's own JSON reader, which reads the
facts and the results store's records, against json.loads."""
import json

import pytest

import tessaly
from conftest import cli_lines, first_exe_entry

FACT_NAMES = ["imports", "resources", "debug_info", "signature", "hashes", "entropy", "mitigations", "anomalies",
              "similarity", "resource_entries"]

# Option sets as keyword arguments and as the CLI's flags.
OPTION_SETS = [
    ({}, []),
    ({"header": True, "sections": True, "exports": True}, ["--header", "--sections", "--exports"]),
    ({"identify": True}, ["--identify"]),
    ({"identify": "display", "deep": True}, ["--identify=display", "--deep"]),
    ({"facts": True}, ["--facts"]),
] + [({"facts": name}, ["--" + name.replace("_", "-")]) for name in FACT_NAMES] + [
    ({"header": True, "sections": True, "exports": True, "identify": True, "facts": FACT_NAMES},
     ["--header", "--sections", "--exports", "--identify"] + ["--" + n.replace("_", "-") for n in FACT_NAMES]),
]


def option_id(case):
    return "+".join(f"{k}={v}" if k == "facts" and v is not True else k for k, v in case[0].items()) or "plain"


def difference(got, want, where="record"):
    """Where got and want differ in value, type or key order; None when they are the same."""
    if type(got) is not type(want):
        return f"{where}: {type(got).__name__} {got!r}, the CLI's {type(want).__name__} {want!r}"
    if isinstance(got, dict):
        if list(got) != list(want):
            return f"{where}: keys {list(got)}, the CLI's {list(want)}"
        return next((d for k in got if (d := difference(got[k], want[k], f"{where}[{k!r}]"))), None)
    if isinstance(got, list):
        if len(got) != len(want):
            return f"{where}: {len(got)} items, the CLI's {len(want)}"
        return next((d for i, (g, w) in enumerate(zip(got, want)) if (d := difference(g, w, f"{where}[{i}]"))), None)
    if isinstance(got, float) and got != got and want != want:
        return None
    if got != want or repr(got) != repr(want):  # repr tells -0.0 from 0.0
        return f"{where}: {got!r}, the CLI's {want!r}"
    return None


def assert_same(got, want, what):
    assert len(got) == len(want), what
    for g, w in zip(got, want):
        d = difference(g, w)
        assert d is None, f"{what}: {w.get('path')}: {d}"


@pytest.mark.parametrize("options,flags", OPTION_SETS, ids=map(option_id, OPTION_SETS))
def test_records_are_the_cli_lines_decoded(paths, options, flags):
    expected = [json.loads(line) for line in cli_lines(["--jobs", "1"] + flags + paths)]
    assert_same(list(tessaly.scan(paths, jobs=1, **options)), expected, "scan jobs=1")
    assert_same(list(tessaly.scan(paths, jobs=2, **options)), expected, "scan jobs=2")
    assert_same([tessaly.analyse(p, **options) for p in paths], expected, "analyse")
    present = [(p, r) for p, r in zip(paths, expected) if r["kind"] != "missing"]
    got = []
    for path, _ in present:
        with open(path, "rb") as f:
            got.append(tessaly.analyse_bytes(f.read(), path, **options))
    assert_same(got, [r for _, r in present], "analyse_bytes")


def test_user_signature_records_are_the_cli_lines_decoded(corpus, tmp_path):
    root, files = corpus
    exe, entry = first_exe_entry(files)
    db = tmp_path / "db.txt"
    db.write_bytes(f"[入口 头]\nsignature = {entry.hex(' ')}\n[other]\nsignature = {entry.hex(' ')}\n".encode())
    rules = tmp_path / "r.yar"
    rules.write_text('rule mz : tag1 tag2 { condition: uint16(0) == 0x5A4D }\nrule always { condition: true }\n')
    flags = ["--userdb", str(db), "--yara", str(rules), "--identify"]
    expected = [json.loads(line) for line in cli_lines(["--jobs", "1"] + flags + files)]
    assert any(r.get("userdb", {}).get("best") for r in expected) and any(r.get("yara") for r in expected)
    kwargs = {"userdb": db, "yara": rules, "identify": True}
    assert_same(list(tessaly.scan(files, jobs=1, **kwargs)), expected, "scan")
    assert_same([tessaly.analyse(p, **kwargs) for p in files], expected, "analyse")


def test_records_from_the_results_store_are_the_cli_lines_decoded(paths, tmp_path):
    # A record the store holds comes back as its JSON text, read by the module's reader.
    expected = [json.loads(line) for line in cli_lines(["--jobs", "1", "--facts", "--identify"] + paths)]
    store = tmp_path / "results.db"
    try:
        first = list(tessaly.scan(paths, jobs=1, facts=True, identify=True, db=store))
    except OSError as e:
        if "no results store" in str(e):
            pytest.skip("this build has no results store")
        raise
    assert_same(first, expected, "scan into the store")
    assert_same(list(tessaly.scan(paths, jobs=1, facts=True, identify=True, db=store)), expected, "from the store")


# JSON texts beyond what the CLI writes: escapes it never makes, numbers of every form, nesting,
# and texts that json refuses (the module must refuse them with json's own error).
READER_CASES = [
    b'{"a":1,"b":-0,"c":-12.5e-3,"d":1E+2,"e":0.1,"f":123456789012345678901234567890,"g":-9223372036854775809}',
    b'{"t":true,"f":false,"n":null,"l":[],"o":{},"nested":[[1,[2,{"x":[]}]]]}',
    b'{ "spaced" : [ 1 , 2 ] ,\t"x"\r\n:\n{ } }',
    b'{"esc":"\\"\\\\\\/\\b\\f\\n\\r\\t\\u0000\\u007F\\u00e9\\u4E2D"}',
    b'{"pair":"\\ud83d\\ude00","lone high":"\\ud83d","lone low":"\\ude00x","high then text":"\\ud83dab",'
    b'"two highs":"\\ud83d\\ud83d\\ude00","high at end":"\\ud800"}',
    '{"utf8":"中文 café","key é":"v"}'.encode(),
    b'{"raw":"caf\xe9 \xed\xa0\x80 \xe4\xb8","mixed":"\xff\\n\xfe"}',
    b'{"dup":1,"other":2,"dup":3}',
    b'{"a":1} trailing text is not read',
    b'[1,2]',
    b'"just a string"',
    b'{"nan":NaN,"inf":Infinity,"ninf":-Infinity}',
    b'{"deep":' + b'[' * 300 + b']' * 300 + b'}',
    # Refused by json: the module must say the same.
    b'{"a":01}',
    b'{"a":1.}',
    b'{"a":"\x01"}',
    b'{"a":"\\x"}',
    b'{"a":"\\u12"}',
    b'{"a":"\\ud800\\uzzzz"}',
    b'{"a":1,}',
    b'{"a" 1}',
    b'{"a":[1 2]}',
    b'{"a":"open',
    b'',
    b' {"a":1}',
    b'{"a":tru}',
    b'{"a":-}',
]


@pytest.mark.parametrize("text", READER_CASES, ids=range(len(READER_CASES)))
def test_json_reader_reads_as_json_does(text):
    line = text.decode("utf-8", "surrogateescape")
    try:
        want = json.decoder.JSONDecoder().scan_once(line, 0)[0]
    except Exception as e:  # noqa: BLE001 - whatever json raises, the module raises too
        with pytest.raises(type(e)):
            tessaly._decode_json(text)
        return
    got = tessaly._decode_json(text)
    assert difference(got, want) is None, difference(got, want)
