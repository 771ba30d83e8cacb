#!/usr/bin/python3
"""tessaly-cli --identify against the fixtures: every existing key and text stays byte-identical,
the overlay agrees with pefile's, and --identify=display changes only the two texts it may."""
import glob
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest

import pefile

CLI = os.environ["TESSALY_CLI"]
FIXTURES = sorted(glob.glob(os.path.join(os.environ["TESSALY_FIXTURE_DIR"], "*.exe")) +
                  glob.glob(os.path.join(os.environ["TESSALY_FIXTURE_DIR"], "*.dll")) +
                  glob.glob(os.path.join(os.environ["IDENTIFY_FIXTURE_DIR"], "*.exe")) +
                  glob.glob(os.path.join(os.environ["IDENTIFY_FIXTURE_DIR"], "*.dll")))


def run(*args):
    return subprocess.run([CLI, "--quiet", "--jobs", "1", *args], capture_output=True, check=False)


def overlay_kind(pe, start, size):
    """What the overlay is, from pefile's reading of the file header and the security directory."""
    at = start
    pointer = pe.FILE_HEADER.PointerToSymbolTable
    symbols = False
    if pointer and pointer == start:
        strings = pointer + 18 * pe.FILE_HEADER.NumberOfSymbols
        tail = pe.__data__[strings:strings + 4]
        if len(tail) == 4:
            at = strings + max(struct.unpack("<I", tail)[0], 4)
            symbols = True
    def padding(start, end):
        return end - start < 512 and not any(pe.__data__[start:end])
    sec = pe.OPTIONAL_HEADER.DATA_DIRECTORY[4]
    if sec.VirtualAddress and sec.Size and at <= sec.VirtualAddress < at + 8 and sec.VirtualAddress + sec.Size <= size:
        cert_end = sec.VirtualAddress + sec.Size
        return "certificate table" if padding(cert_end, size) else "appended data after a certificate"
    return "symbol table" if symbols and padding(at, size) else "appended data"

class IdentifyCli(unittest.TestCase):
    def test_existing_output_is_unchanged(self):
        paths = FIXTURES + [CLI, "/nonexistent.exe"]
        for fmt in ("json", "csv", "text"):
            plain = run("--format", fmt, *paths)
            ident = run("--format", fmt, "--identify", *paths)
            self.assertEqual(plain.returncode, ident.returncode)
            plain_lines = plain.stdout.decode().splitlines()
            ident_lines = ident.stdout.decode().splitlines()
            if fmt == "json":
                self.assertEqual(len(plain_lines), len(ident_lines))
                for p, i in zip(plain_lines, ident_lines):
                    # The new keys come after every existing one.
                    self.assertTrue(i.startswith(p[:-1] + ',"identification":['), i)
                    record = json.loads(i)
                    self.assertIn("overlay", record)
                    for finding in record["identification"]:
                        self.assertIn(finding["strength"], ("marker", "hint"), finding)
            elif fmt == "csv":
                self.assertEqual(plain_lines[0], "path,kind,file_name,file_size,surface_scan,specific_info,entry_point,file_offset")
                self.assertEqual(ident_lines[0], plain_lines[0] + ",identification")
                for p, i in zip(plain_lines[1:], ident_lines[1:]):
                    self.assertTrue(i.startswith(p + ","), i)
            else:
                for p, i in zip(plain.stdout.decode().split("\n\n"), ident.stdout.decode().split("\n\n")):
                    self.assertTrue(i.startswith(p.rstrip("\n") + "\n识别:\n"), i)

    def test_overlay_kind_names_symbols_and_certificates(self):
        # The same image with its overlay as each kind: a COFF symbol table the file header
        # points at, exactly a certificate table, a certificate and more bytes, plain data.
        path = os.path.join(os.environ["TESSALY_FIXTURE_DIR"], "hello64.exe")
        with open(path, "rb") as f:
            base = bytearray(f.read())
        pe = pefile.PE(data=bytes(base), fast_load=True)
        end = pe.get_overlay_data_start_offset() or len(base)
        base = base[:end]
        file_header = pe.DOS_HEADER.e_lfanew + 4
        security = pe.OPTIONAL_HEADER.get_file_offset() + (0x90 if pe.PE_TYPE == 0x20b else 0x80)
        symbols = bytes(18 * 3) + (8).to_bytes(4, "little") + b"abcd"
        certificate = (16).to_bytes(4, "little") + (0x0200).to_bytes(2, "little") + (2).to_bytes(2, "little") + bytes(8)
        cases = [("symbol table", symbols, (end, 3), None),
                 ("certificate table", certificate, None, (end, 16)),
                 ("appended data after a certificate", certificate + b"payload!" * 4, None, (end, 16)),
                 ("appended data", b"payload!" * 4, None, None)]
        for kind, tail, symtab, cert in cases:
            with self.subTest(kind=kind):
                data = bytearray(base) + tail
                data[file_header + 8:file_header + 16] = struct.pack("<II", *(symtab or (0, 0)))
                data[security:security + 8] = struct.pack("<II", *(cert or (0, 0)))
                with tempfile.NamedTemporaryFile(suffix=".exe") as f:
                    f.write(data)
                    f.flush()
                    record = json.loads(run("--format", "json", "--identify", f.name).stdout)
                self.assertEqual(record["overlay"], {"offset": end, "size": len(tail), "kind": kind})

    def test_overlay_agrees_with_pefile(self):
        for path in FIXTURES:
            with self.subTest(path=os.path.basename(path)):
                record = json.loads(run("--format", "json", "--identify", path).stdout)
                pe = pefile.PE(path, fast_load=True)
                start = pe.get_overlay_data_start_offset()
                if start is None:
                    self.assertIsNone(record["overlay"])
                else:
                    size = os.path.getsize(path)
                    self.assertEqual(record["overlay"], {"offset": start, "size": size - start,
                                                         "kind": overlay_kind(pe, start, size)})

    def test_display_changes_only_the_two_texts(self):
        for path in FIXTURES:
            with self.subTest(path=os.path.basename(path)):
                plain = json.loads(run("--format", "json", "--identify", path).stdout)
                shown = json.loads(run("--format", "json", "--identify=display", path).stdout)
                for key in plain:
                    if key not in ("surface_scan", "specific_info"):
                        self.assertEqual(plain[key], shown[key], key)
                compilers = [f["name"] for f in plain["identification"] if f["type"] == "compiler"]
                suffix = plain["surface_scan"][plain["surface_scan"].rfind("  ("):]
                self.assertEqual(shown["surface_scan"], compilers[0] + suffix if compilers else plain["surface_scan"])
                if plain["specific_info"] != "无信息":
                    self.assertEqual(shown["specific_info"], plain["specific_info"])
                elif compilers:
                    # What wraps the program (packer, installer) first, then its compiler.
                    wrappers = [f["name"] for f in plain["identification"] if f["type"] in ("packer", "installer")]
                    first = wrappers[0] if wrappers else compilers[0]
                    self.assertTrue(shown["specific_info"].startswith(first), shown["specific_info"])

    def test_summary_counts_compilers_only_with_identify(self):
        plain = run("--summary", *FIXTURES)
        ident = run("--summary", "--identify", *FIXTURES)
        self.assertNotIn(b"by compiler", plain.stderr)
        for title in (b"by compiler (top ", b"by packer (top ", b"by installer (top "):
            self.assertIn(title, ident.stderr)
        self.assertIn(b"  GCC\n", ident.stderr)

    def test_usage_errors(self):
        self.assertEqual(run("--identify=all", FIXTURES[0]).returncode, 2)

    def test_overlay_offset_past_four_gib_in_json(self):
        # A section whose raw data ends at 0x1_00001000, in a sparse file 0x2000 bytes longer.
        header = bytearray(0x400)
        header[0:2] = b"MZ"
        struct.pack_into("<I", header, 0x3C, 0x80)
        header[0x80:0x84] = b"PE\0\0"
        struct.pack_into("<HH", header, 0x84, 0x14C, 1)
        struct.pack_into("<HH", header, 0x94, 0xE0, 0x102)
        struct.pack_into("<H", header, 0x98, 0x10B)
        struct.pack_into("<I", header, 0x98 + 60, 0x400)
        table = 0x98 + 0xE0
        header[table:table + 5] = b".text"
        struct.pack_into("<IIII", header, table + 8, 0x2000, 0x1000, 0x2000, 0xFFFFF000)
        with tempfile.NamedTemporaryFile(suffix=".exe") as f:
            f.write(header)
            try:
                f.truncate(0x100003000)
            except OSError:
                self.skipTest("no room for a sparse 4 GiB file")
            f.flush()
            record = json.loads(run("--format", "json", "--identify", f.name).stdout)
            self.assertEqual(record["overlay"], {"offset": 0x100001000, "size": 0x2000, "kind": "appended data"})


if __name__ == "__main__":
    unittest.main(verbosity=2)
