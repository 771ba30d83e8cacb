#!/usr/bin/python3
"""Agreement of --mitigations and --anomalies with the same rules computed from pefile's parse.

    bench/judge_agreement.py TESSALY_CLI [PATH...] [--out DIR]

PATHs are files or directories (walked); by default Wine's PE files, the corpus under
/var/tmp/tessaly-corpus and the PE launchers shipped with Python installs. pefile (Debian
python3-pefile) parses each file; the rules below restate each mitigation's and anomaly's
definition over pefile's fields, so a difference points at a reading fault on one side.
Prints one row per mitigation and per anomaly id (files agreeing / files compared) and
writes the differing files to DIR/judge_differences.txt.
"""
import argparse
import json
import os
import struct
import subprocess
import sys
from collections import Counter, defaultdict

import pefile

DEFAULT_ROOTS = ["/usr/lib/x86_64-linux-gnu/wine", "/var/tmp/tessaly-corpus", "/root/.pyenv/versions"]
MITIGATIONS = ["dynamic_base", "aslr", "high_entropy_va", "force_integrity", "nx", "isolation", "seh", "safe_seh",
               "gs", "cfg", "rfg", "cet", "dotnet", "authenticode"]
ANOMALIES = ["entry_outside_sections", "entry_in_writable_section", "wx_section", "checksum_mismatch",
             "tls_callbacks", "pe_in_overlay", "pe_in_resource", "raw_size_zero_virtual_large", "loader_only_imports"]


def candidates(roots):
    for root in roots:
        if os.path.isfile(root):
            yield root
            continue
        for d, _, names in os.walk(root):
            for n in sorted(names):
                p = os.path.join(d, n)
                if os.path.isfile(p) and not os.path.islink(p):
                    try:
                        with open(p, "rb") as f:
                            if f.read(2) == b"MZ":
                                yield p
                    except OSError:
                        pass


def ours(cli, paths):
    out = {}
    for i in range(0, len(paths), 100):
        text = subprocess.run([cli, "-q", "--io=plain", "--format", "json", "--mitigations", "--anomalies", "--hashes",
                               *paths[i:i + 100]], capture_output=True).stdout
        for line in text.decode("utf-8").splitlines():
            d = json.loads(line)
            out[d["path"]] = d
    return out


def load_config_field(pe, name):
    lc = getattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG", None)
    if lc is None:
        return 0
    s = lc.struct
    # Only fields the structure's own Size covers count.
    # pefile leaves out the fields its Size does not reach.
    try:
        offset = s.get_field_relative_offset(name)
    except KeyError:
        return 0
    width = 8 if pe.OPTIONAL_HEADER.Magic == 0x20B and name != "GuardFlags" else 4
    if offset is not None and offset + width > s.Size:
        return 0
    return getattr(s, name, 0) or 0


def directory(pe, index):
    dirs = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    return dirs[index] if index < len(dirs) else None


def mitigations(pe):
    dll = pe.OPTIONAL_HEADER.DllCharacteristics
    dotnet = bool(directory(pe, 14) and directory(pe, 14).VirtualAddress)
    dynamic = bool(dll & 0x40)
    aslr = dotnet or (dynamic and not pe.FILE_HEADER.Characteristics & 1)
    pe32plus = pe.OPTIONAL_HEADER.Magic == 0x20B
    guard = load_config_field(pe, "GuardFlags")
    cet = False
    for e in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
        if e.struct.Type == 20 and e.struct.SizeOfData >= 4:
            raw = pe.__data__[e.struct.PointerToRawData:e.struct.PointerToRawData + 4]
            if len(raw) == 4 and struct.unpack("<I", raw)[0] & 1:
                cet = True
    return {
        "dynamic_base": dynamic, "aslr": aslr,
        "high_entropy_va": (aslr and bool(dll & 0x20)) if pe32plus else None,
        "force_integrity": bool(dll & 0x80), "nx": bool(dll & 0x100), "isolation": not dll & 0x200,
        "seh": not dll & 0x400,
        "safe_seh": (load_config_field(pe, "SEHandlerTable") != 0 and load_config_field(pe, "SEHandlerCount") != 0)
        if pe.FILE_HEADER.Machine == 0x14C else None,
        "gs": load_config_field(pe, "SecurityCookie") != 0, "cfg": bool(dll & 0x4000),
        "rfg": bool(guard & 0x20000) and bool(guard & 0xC0000), "cet": cet, "dotnet": dotnet, "authenticode": None,
    }


def is_pe(data, at, limit):
    dos = data[at:at + 64]
    if len(dos) < 64 or dos[:2] != b"MZ":
        return False
    lfanew = struct.unpack_from("<I", dos, 0x3C)[0]
    if lfanew > 65536 or lfanew + 4 > limit:
        return False
    return data[at + lfanew:at + lfanew + 4] == b"PE\0\0"


def holder(pe, rva):
    for s in pe.sections:
        if s.VirtualAddress <= rva < s.VirtualAddress + max(s.Misc_VirtualSize, s.SizeOfRawData):
            return s
    return None


def resource_leaves(pe):
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for t in getattr(root, "entries", []):
        for n in getattr(getattr(t, "directory", None), "entries", []):
            for lang in getattr(getattr(n, "directory", None), "entries", []):
                if hasattr(lang, "data"):
                    yield lang.data.struct


def anomalies(pe, data):
    found = set()
    ep = pe.OPTIONAL_HEADER.AddressOfEntryPoint
    h = holder(pe, ep) if ep else None
    if ep and h is None:
        found.add("entry_outside_sections")
    if h is not None and h.Characteristics & 0x80000000:
        found.add("entry_in_writable_section")
    if any(s.Characteristics & 0x80000000 and s.Characteristics & 0x20000000 for s in pe.sections):
        found.add("wx_section")
    if pe.OPTIONAL_HEADER.CheckSum and pe.OPTIONAL_HEADER.CheckSum != pe.generate_checksum():
        found.add("checksum_mismatch")
    tls = getattr(pe, "DIRECTORY_ENTRY_TLS", None)
    if tls is not None and tls.struct.AddressOfCallBacks:
        rva = tls.struct.AddressOfCallBacks - pe.OPTIONAL_HEADER.ImageBase
        try:
            first = pe.get_qword_at_rva(rva) if pe.OPTIONAL_HEADER.Magic == 0x20B else pe.get_dword_at_rva(rva)
        except Exception:
            first = None
        if first:
            found.add("tls_callbacks")
    raw_end = max([s.PointerToRawData + s.SizeOfRawData for s in pe.sections if s.SizeOfRawData] or [0])
    if 0 < raw_end < len(data):
        cert = directory(pe, 4)
        cert_at, cert_size = (cert.VirtualAddress, cert.Size) if cert else (0, 0)
        starts = []
        if not (cert_at and cert_size) or cert_at != raw_end:
            starts.append(raw_end)
        end = cert_at + cert_size
        if cert_at and cert_size and raw_end <= end < len(data):
            starts.append(end)
        if any(is_pe(data, at, len(data) - at) for at in starts):
            found.add("pe_in_overlay")
    for leaf in resource_leaves(pe):
        off = pe.get_offset_from_rva(leaf.OffsetToData) if holder(pe, leaf.OffsetToData) else None
        if off is not None and leaf.Size >= 64 and is_pe(data, off, leaf.Size):
            found.add("pe_in_resource")
            break
    if any(s.SizeOfRawData == 0 and s.Misc_VirtualSize >= 65536 for s in pe.sections):
        found.add("raw_size_zero_virtual_large")
    names = []
    loader_only = True
    for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) + getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []):
        for imp in e.imports:
            name = imp.name.decode("latin-1") if imp.name else None
            if e.dll.decode("latin-1").lower() not in ("kernel32.dll", "kernel32") or name is None or not (
                    name.startswith(("LoadLibrary", "GetModuleHandle")) or
                    name in ("GetProcAddress", "VirtualAlloc", "VirtualProtect", "VirtualFree", "ExitProcess")):
                loader_only = False
            names.append(name)
    if loader_only and 0 < len(names) <= 8:
        found.add("loader_only_imports")
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("cli")
    ap.add_argument("paths", nargs="*")
    ap.add_argument("--out", default=".")
    args = ap.parse_args()
    paths = sorted(set(candidates(args.paths or DEFAULT_ROOTS)))
    mine = ours(args.cli, paths)
    agree, compared = Counter(), Counter()
    shown_mine, shown_theirs = Counter(), Counter()
    diffs = []
    files = 0
    for p in paths:
        d = mine.get(p)
        if not d or d["kind"] not in ("exe", "dll") or "mitigations" not in d:
            continue
        try:
            pe = pefile.PE(p, fast_load=True)
            # Only the directories the rules read: import, resource, debug, TLS, load config, delay import.
            pe.parse_data_directories(directories=[1, 2, 6, 9, 10, 13])
        except (pefile.PEFormatError, Exception):
            continue
        with open(p, "rb") as f:
            data = f.read()
        files += 1
        theirs = mitigations(pe)
        for k in MITIGATIONS:
            compared[k] += 1
            shown_mine[k] += d["mitigations"][k] is True
            shown_theirs[k] += theirs[k] is True
            if d["mitigations"][k] == theirs[k]:
                agree[k] += 1
            else:
                diffs.append(f"{p}\t{k}\tours={d['mitigations'][k]}\tpefile={theirs[k]}")
        ids = {a["id"] for a in d["anomalies"]}
        expected = anomalies(pe, data)
        for k in ANOMALIES:
            compared[k] += 1
            shown_mine[k] += k in ids
            shown_theirs[k] += k in expected
            if (k in ids) == (k in expected):
                agree[k] += 1
            else:
                diffs.append(f"{p}\t{k}\tours={k in ids}\tpefile={k in expected}")
    print(f"{files} PE files parsed by both")
    print(f"{'rule':32} {'agree':>12} {'true/shown (ours/pefile)':>26}")
    for k in MITIGATIONS + ANOMALIES:
        extra = f"{shown_mine[k]}/{shown_theirs[k]}"
        print(f"{k:32} {agree[k]:>5}/{compared[k]:<6} {extra:>26}")
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "judge_differences.txt"), "w") as f:
        f.write("\n".join(diffs) + ("\n" if diffs else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
