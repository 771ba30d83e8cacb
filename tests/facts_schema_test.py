#!/usr/bin/env python3
"""The triage facts' JSON records against the installed JSON Schema (packaging/
tessaly-facts.schema.json) and the promises it cannot express: size, path_bytes, compile_time,
the digests --hashes=LIST picks, named ordinals, truncated sections, --resources' entries.

Needs TESSALY_CLI, TESSALY_FIXTURE_DIR and TESSALY_SCHEMA; Debian's python3-jsonschema."""
import csv
import datetime
import hashlib
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import jsonschema

CLI = os.environ.get("TESSALY_CLI", "")
FIXTURES = os.environ.get("TESSALY_FIXTURE_DIR", "")
SCHEMA = os.environ.get("TESSALY_SCHEMA", "")
FIXTURE_NAMES = ["hello32.exe", "hello64.exe", "exports32.dll", "exports64.dll", "nonames32.dll", "nonames64.dll"]
# Each option and the top-level keys it promises.
OPTION_KEYS = {
    "--imports": ["imports"], "--resources": ["resources"], "--debug-info": ["debug_info"],
    "--signature": ["signature"], "--hashes": ["hashes"], "--entropy": ["entropy"],
    "--mitigations": ["mitigations", "load_config"],
    "--anomalies": ["anomalies", "anomalies_not_judged", "import_groups"], "--similarity": ["similarity"],
}


def records(args, check=True):
    p = subprocess.run([CLI, "--format", "json", "--quiet"] + args, capture_output=True, timeout=120)
    if check and p.returncode not in (0, 1):
        raise AssertionError(p.stderr.decode(errors="replace"))
    return [json.loads(line) for line in p.stdout.decode().splitlines()]


def pe_layout(data):
    nt = struct.unpack_from("<I", data, 0x3C)[0]
    count = struct.unpack_from("<H", data, nt + 6)[0]
    soh = struct.unpack_from("<H", data, nt + 20)[0]
    magic = struct.unpack_from("<H", data, nt + 24)[0]
    table = nt + 24 + soh
    sections = [struct.unpack_from("<8sIIII", data, table + 40 * i) for i in range(count)]
    return nt, magic, sections


def rva_to_offset(sections, rva):
    for _, vsize, va, rawsize, raw in sections:
        if va <= rva < va + max(vsize, rawsize):
            return rva - va + raw
    raise ValueError(hex(rva))


def with_ordinal_import(data):
    """The image with msvcrt.dll renamed ws2_32.dll (same length) and its first thunk turned into
    an import by ordinal 23 (socket in Winsock's table) and one by 9999 (no name known)."""
    data = bytearray(data)
    nt, magic, sections = pe_layout(data)
    directories = nt + 24 + (112 if magic == 0x20B else 96)
    import_rva = struct.unpack_from("<I", data, directories + 8)[0]
    at = rva_to_offset(sections, import_rva)
    width, flag = (8, 1 << 63) if magic == 0x20B else (4, 1 << 31)
    while True:
        lookup, _, _, name_rva, iat = struct.unpack_from("<5I", data, at)
        if name_rva == 0:
            raise AssertionError("no msvcrt.dll import")
        name_at = rva_to_offset(sections, name_rva)
        if bytes(data[name_at:name_at + 10]).lower() == b"msvcrt.dll":
            data[name_at:name_at + 10] = b"ws2_32.dll"
            thunk = rva_to_offset(sections, lookup or iat)
            struct.pack_into("<Q" if width == 8 else "<I", data, thunk, flag | 23)
            struct.pack_into("<Q" if width == 8 else "<I", data, thunk + width, flag | 9999)
            return bytes(data)
        at += 20


class FactsSchema(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(SCHEMA, encoding="utf-8") as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        cls.validator = jsonschema.Draft202012Validator(schema)
        cls.work = tempfile.mkdtemp()
        cls.paths = [os.path.join(FIXTURES, n) for n in FIXTURE_NAMES]
        with open(cls.paths[0], "rb") as f:
            cls.hello32 = f.read()
        nt, _, sections = pe_layout(cls.hello32)
        cls.nt = nt

        def write(name, data):
            path = os.path.join(cls.work.encode(), name)
            with open(path, "wb") as f:
                f.write(data)
            return path

        # A file that ends half way into its last section's raw data.
        last = max(sections, key=lambda s: s[4])
        cls.cut_section = last[0].rstrip(b"\0").decode("latin-1")
        cls.cut = write(b"cut.exe", cls.hello32[:last[4] + last[3] // 2])
        cls.cut_held = last[3] // 2
        # Delphi's fixed stamp and a zero stamp in the file header.
        stamped = bytearray(cls.hello32)
        struct.pack_into("<I", stamped, nt + 8, 0x2A425E19)
        cls.delphi = write(b"delphi.exe", bytes(stamped))
        struct.pack_into("<I", stamped, nt + 8, 0)
        cls.zero = write(b"zero.exe", bytes(stamped))
        # A name that is not UTF-8.
        cls.latin1 = write(b"caf\xe9.exe", cls.hello32)
        cls.text = write(b"notes.txt", b"not a PE image\n")
        cls.missing = os.path.join(cls.work, "missing.exe").encode()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def check(self, record, options):
        errors = sorted(self.validator.iter_errors(record), key=lambda e: list(e.path))
        self.assertEqual([f"{list(e.path)}: {e.message}" for e in errors], [], record["path"])
        for option in options:
            for key in OPTION_KEYS.get(option.split("=")[0], []):
                self.assertIn(key, record, (option, record["path"]))

    def test_every_record_validates_and_has_the_keys_asked_for(self):
        odd = [self.cut, self.delphi, self.zero, self.latin1, self.text, self.missing]
        for options in (["--facts"], ["--facts", "--mitigations", "--anomalies", "--similarity"],
                        ["--hashes=sha512,md5", "--entropy"], ["--imports"], ["--resource-entries", "--hashes"],
                        ["--facts", "--identify", "--header", "--sections", "--exports"]):
            with self.subTest(options=options):
                p = subprocess.run([CLI, "--format", "json", "--quiet"] + options + self.paths + odd,
                                   capture_output=True, timeout=120)
                got = [json.loads(line) for line in p.stdout.decode().splitlines()]
                self.assertEqual(len(got), len(self.paths) + len(odd))
                for record in got:
                    self.check(record, options)
                # Nothing to read gives null, never a missing key.
                missing = got[-1]
                self.assertEqual(missing["kind"], "missing")
                self.assertIsNone(missing["size"])
                for option in options:
                    for key in OPTION_KEYS.get(option.split("=")[0], []):
                        self.assertIsNone(missing[key])

    def test_size_path_bytes_and_compile_time(self):
        got = records(["--debug-info"] + self.paths + [self.latin1, self.delphi, self.zero, self.text, self.missing])
        by_path = {r["path"]: r for r in got}
        for path in self.paths:
            r = by_path[path]
            self.assertEqual(r["size"], os.path.getsize(path))
            self.assertNotIn("path_bytes", r)
            with open(path, "rb") as f:
                data = f.read()
            stamp = struct.unpack_from("<I", data, struct.unpack_from("<I", data, 0x3C)[0] + 8)[0]
            if stamp:
                want = datetime.datetime.fromtimestamp(stamp, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
                self.assertEqual((r["compile_time"], r.get("compile_time_reason")), (want, None), path)
            else:
                self.assertEqual((r["compile_time"], r["compile_time_reason"]), (None, "zero"), path)
        latin1 = by_path[self.latin1.decode("latin-1")]
        self.assertEqual(bytes.fromhex(latin1["path_bytes"]), self.latin1)
        self.assertEqual(latin1["size"], len(self.hello32))
        for path, reason in ((self.delphi, "delphi_fixed_stamp"), (self.zero, "zero"), (self.text, "no_image"),
                             (self.missing, "no_image")):
            r = by_path[path.decode()]
            self.assertEqual((r["compile_time"], r["compile_time_reason"]), (None, reason), path)
        self.assertEqual(by_path[self.text.decode()]["debug_info"], None)

    def test_hashes_list_picks_the_digests(self):
        path = self.paths[1]
        with open(path, "rb") as f:
            data = f.read()
        got = records(["--hashes=SHA512,md5,sha512", path])[0]["hashes"]
        self.assertEqual(list(got), ["sha512", "md5", "rich_pe_header_hash"])
        self.assertEqual(got["sha512"], hashlib.sha512(data).hexdigest())
        self.assertEqual(got["md5"], hashlib.md5(data).hexdigest())
        plain = records(["--hashes", path])[0]["hashes"]
        self.assertEqual(list(plain), ["md5", "sha1", "sha256", "rich_pe_header_hash"])
        rows = list(csv.reader(io.StringIO(subprocess.run(
            [CLI, "--format", "csv", "--hashes=sha384", path, self.missing], capture_output=True).stdout.decode())))
        self.assertEqual(rows[0][-2:], ["sha384", "rich_pe_header_hash"])
        self.assertEqual(rows[1][-2], hashlib.sha384(data).hexdigest())
        self.assertEqual({len(r) for r in rows}, {len(rows[0])})
        for bad in ("--hashes=", "--hashes=crc32", "--hashes=md5,,sha1"):
            p = subprocess.run([CLI, bad, path], capture_output=True)
            self.assertEqual(p.returncode, 2, bad)

    def test_ordinals_of_well_known_dlls_are_named(self):
        path = os.path.join(self.work, "ordinals.exe")
        with open(path, "wb") as f:
            f.write(with_ordinal_import(self.hello32))
        record = records(["--imports", path])[0]
        self.check(record, ["--imports"])
        dll = next(d for d in record["imports"]["dlls"] if d["name"] == "ws2_32.dll")
        self.assertEqual(dll["functions"][:2], [{"ordinal": 23, "name": "socket"}, {"ordinal": 9999}])
        text = subprocess.run([CLI, "--imports", path], capture_output=True).stdout.decode()
        self.assertIn(" #23 socket, #9999", text)

    def test_a_truncated_section_says_so(self):
        record = records(["--entropy", self.cut])[0]
        self.check(record, ["--entropy"])
        rows = {s["name"]: s for s in record["entropy"]["sections"]}
        cut = rows.pop(self.cut_section)
        self.assertEqual((cut["status"], cut["bytes_held"]), ("truncated", self.cut_held))
        self.assertLess(cut["bytes_held"], cut["raw_size"])
        for row in rows.values():
            self.assertNotIn("status", row)
        text = subprocess.run([CLI, "--entropy", self.cut], capture_output=True).stdout.decode()
        self.assertIn(f"(截断: 文件只有 {self.cut_held} / {cut['raw_size']} 字节)", text)

    def test_resources_carry_their_entries(self):
        for path in self.paths:
            with_entries = records(["--resources", path])[0]["resources"]
            alias = records(["--resource-entries", path])[0]["resources"]
            self.assertEqual(with_entries, alias)
            self.assertIn("entries", with_entries)


if __name__ == "__main__":
    if not CLI or not FIXTURES or not SCHEMA:
        sys.exit("set TESSALY_CLI, TESSALY_FIXTURE_DIR and TESSALY_SCHEMA")
    unittest.main(verbosity=2)
