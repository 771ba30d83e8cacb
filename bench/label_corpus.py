#!/usr/bin/python3
"""Labels every PE image of the bench corpus with the compiler its package is known to be built
with, and checks each label against independent evidence in the file itself.

    bench/label_corpus.py [CORPUS_DIR] > bench/labels.tsv     (default /var/tmp/tessaly-corpus)
    bench/label_corpus.py --languages [CORPUS_DIR] > bench/labels_languages.tsv

The label comes from provenance (how the package is built), never from a detector. The check
column records what pefile and a byte search saw, so a label that the file contradicts stands
out ("MISMATCH") and can be looked at by hand.

Columns: path (below CORPUS_DIR/files), package, compiler ("-": the file holds no compiled
code; "?": not known, left out of the compiler counts), installer, packer or bundler expected
("-" for none; several joined by "+"), rule, check. --languages labels the packages of other
languages' toolchains, bundles and packed programs (LANGUAGE_RULES) instead of RULES.
"""
import os
import re
import sys

import pefile

# (path pattern below files/, package, compiler, expected installer/packer, rule)
# The rule names which evidence check applies and is where the provenance is written down:
#   mingw-runtime  Debian builds gcc-mingw-w64's runtime DLLs with its own mingw-w64 GCC.
#   wine-mingw     Debian's wine 8.0~repack-4 builds its PE modules with gcc-mingw-w64 (its
#                  Build-Depends; every module carries "GCC: (GNU) 12-win32" strings and
#                  GNU ld 2.39's linker version), not with llvm-mingw.
#   wine-nocode    a few wine modules hold no code at all (resource-only or forwarder-only DLLs
#                  and type libraries, written directly by winebuild: SizeOfCode 0, entry 0,
#                  linker field 7.10). No compiler made them: the right answer is none.
#   efi-gcc        grub, shim, iPXE, memtest86+ and syslinux are built by Debian with gcc; the
#                  PE header is written by objcopy/gnu-efi, grub-mkimage, iPXE's elf2efi or
#                  memtest86+'s own header.S, so no linker identifies itself.
#   nsis-mingw     win32-loader is made with Debian's makensis, whose exehead stub Debian
#                  compiles with mingw-w64 GCC ("GCC: (GNU) 10-win32" strings in the stub).
#   dotnet         Mono's class libraries and tools, and the C# programs of node-windows
#                  (winsw, sudowin): CIL assemblies, compiler ".NET" whatever the language.
#   go             esbuild is written in Go and released with Go's own toolchain.
#   rust-msvc      swc, rollup and lightningcss ship napi-rs modules built by rustc for the
#                  *-pc-windows-msvc targets: Rust compiled, Microsoft's link.exe linked
#                  (swc's x64 module is linked by rust-lld instead: no Rich header).
#   msvc           7-Zip's 7za.exe, notifu and SnoreToast are C/C++ built with Visual Studio;
#                  @parcel/watcher is a C++ node-addon-api module built by node-gyp with
#                  MSVC (no Rust: no rustc paths or panic strings in it); so are the
#                  prebuildify addons of serialport, bufferutil and utf-8-validate, sharp's
#                  addon and its libvips-cpp wrapper, and Inno Setup's compression and
#                  crypto helpers (islzma*, isbzip, iszlib, ISCrypt ...: Visual C++ builds).
#   nsis-stub      nsis-common's Stubs are makensis's exehead programs without any data,
#                  compiled by Debian with mingw-w64 GCC: an NSIS installer module.
#   nsis-gcc       nsis-common's plug-in DLLs, RegTool and the UI resource programs: mingw-w64
#                  GCC, no installer.
#   delphi         Inno Setup is written in Delphi (its source builds with Embarcadero Delphi);
#                  Setup.e32, SetupLdr.e32 and unins000.exe are its installer modules.
#   llvm-mingw     sharp-libvips builds libvips-42.dll with the LLVM-MinGW toolchain (clang +
#                  lld, UCRT): no GCC strings, LLD's linker field 14.0, no Rich header.
#   fpc            fcl-base examples built by bench/make_corpus.sh with Debian's Free Pascal 3.2.2
#                  and its internal linker (win64, and win32 with a cross compiler).
RULES = [
    (r"^deb/gcc-mingw-w64-[^/]*-win32-runtime_", "gcc-mingw-w64 runtime", "GCC", "-", "mingw-runtime"),
    (r"^deb/libwine_", "wine (libwine)", "GCC", "-", "wine-mingw"),
    (r"^deb/grub-efi-amd64-signed_", "grub-efi-amd64-signed", "GCC", "-", "efi-gcc"),
    (r"^deb/shim-signed_", "shim-signed", "GCC", "-", "efi-gcc"),
    (r"^deb/ipxe_", "ipxe", "GCC", "-", "efi-gcc"),
    (r"^deb/memtest86\+_", "memtest86+", "GCC", "-", "efi-gcc"),
    (r"^deb/syslinux-efi_", "syslinux-efi", "GCC", "-", "efi-gcc"),
    (r"^deb/win32-loader_", "win32-loader", "GCC", "NSIS", "nsis-mingw"),
    (r"^deb/(mono-devel|libmono-[^/]*)_", "mono", ".NET", "-", "dotnet"),
    (r"^npm/node-windows-", "node-windows", ".NET", "-", "dotnet"),
    (r"^deb/nsis-common_[^/]*/usr/share/nsis/Stubs/", "nsis-common stubs", "GCC", "NSIS", "nsis-stub"),
    (r"^deb/nsis-common_", "nsis-common", "GCC", "-", "nsis-gcc"),
    (r"^npm/innosetup-compiler-[^/]*/package/bin/(Setup\.e32|SetupLdr\.e32|unins000\.exe)$", "Inno Setup modules",
     "Delphi", "Inno Setup", "delphi"),
    (r"^npm/innosetup-compiler-[^/]*/package/bin/(ISCC\.exe|Compil32\.exe|ISCmplr\.dll|ISPP\.dll)$", "Inno Setup compiler",
     "Delphi", "-", "delphi"),
    (r"^npm/innosetup-compiler-", "Inno Setup helpers", "MSVC", "-", "msvc"),
    (r"^npm/img-sharp-win32-[^/]*/package/lib/libvips-42\.dll$", "sharp-libvips", "Clang", "-", "llvm-mingw"),
    (r"^npm/img-sharp-win32-", "sharp", "MSVC", "-", "msvc"),
    (r"^npm/(biomejs-cli|dprint|tailwindcss-oxide|oxc-parser-binding)-win32-", "Rust CLI or module", "Rust", "-", "rust-msvc"),
    (r"^npm/(lefthook-windows|bufbuild-buf-win32|esbuild-windows)-", "Go CLI", "Go", "-", "go"),
    (r"^npm/(serialport-bindings-cpp|bufferutil|utf-8-validate)-", "prebuildify addon", "MSVC", "-", "msvc"),
    (r"^fpc/", "Free Pascal example", "Free Pascal", "-", "fpc"),
    (r"^npm/esbuild-win32-", "esbuild", "Go", "-", "go"),
    (r"^npm/(swc-core|rollup-rollup|lightningcss)-win32-", "napi-rs module", "Rust", "-", "rust-msvc"),
    (r"^npm/7zip-bin-", "7zip-bin", "MSVC", "-", "msvc"),
    (r"^npm/node-notifier-", "node-notifier", "MSVC", "-", "msvc"),
    (r"^npm/parcel-watcher-win32-", "@parcel/watcher", "MSVC", "-", "msvc"),
]

# --languages: each package's language from its upstream (its README or build files say what it
# is written in), checked against what the language's runtime leaves in the file:
#   ocaml      BuckleScript / ReScript's compiler and tools, and Flow up to its Rust rewrite, are
#              OCaml native programs; on Windows OCaml links through flexlink (flexdll), which
#              adds its export table section .exptbl listing the runtime's caml_* symbols, and
#              the runtime reads OCAMLRUNPARAM / CAMLRUNPARAM (UTF-16 from OCaml 4.06 on).
#   ghc        the Elm compiler and elm-format are Haskell, built with GHC: its runtime's
#              printRtsInfo pair ("GHC RTS", "YES") and the GHCRTS variable it reads.
#   zig        OpenTUI's native core and ghostty-opentui are Zig (build.zig upstream; the
#              packages say "native Zig core" and "Ghostty's Zig terminal emulation library");
#              Zig's std panic handler text "aborting due to recursive panic" and LLD's linker
#              fields 14.0 without a Rich header.
#   graalvm    recheck's Windows binary is a GraalVM native image of its Scala code: the
#              SubstrateVM image heap section (.svm_hea...) and com.oracle.svm.core class names.
#   dotnet-sf  Azure MCP Server is published as a .NET single-file bundle: Microsoft's C++ host
#              (Rich header) with the bundle marker of dotnet/runtime's bundle_marker.c and a
#              non-zero bundle header offset before it.
#              The SARIF Multitool is a .NET tool published self-contained as one file: the same
#              marker in the larger host that links the runtime in; its native DLLs beside it
#              (DIA SDK, C++ runtime, SQL client, trace control) are Microsoft's C++.
#   node-sea   GitHub Copilot CLI ships as a Node.js single executable application: Node 24's
#              official Windows build (clang-cl and lld-link since Node 24: LLD's linker fields,
#              no Rich header, no GCC string) with the app injected as RCDATA NODE_SEA_BLOB and
#              its fuse flipped to 1.
#   rust-gnu   ReScript 12's rescript.exe (its build system, rewritten in Rust): /rustc/ paths.
#   msvc       ninja.exe as ReScript ships it: Rich header, no rustc paths.
#   clamav     ClamAV's test files: a small C++ program (Visual C++ 2005 Rich header kept by the
#              packers) packed by the packer its name says, AutoIt EA05/EA06 compiled scripts
#              on their UPX-packed interpreter, an NSIS 2.37 installer (its stub: Visual C++
#              7.10) and InstallShield setup launchers (Visual C++ 6.0). MEW and Upack rewrite
#              the header, so their program's compiler is not known ("?"); clam.exe itself is
#              a hand-assembled 544-byte file.
LANGUAGE_RULES = [
    (r"^npm/bs-platform-[^/]*/package/win32/ninja\.exe$", "ninja (BuckleScript)", "MSVC", "-", "msvc"),
    (r"^npm/bs-platform-[^/]*/package/win32/", "BuckleScript 9.0.2", "OCaml", "-", "ocaml"),
    (r"^npm/rescript-11[^/]*/package/win32/ninja\.exe$", "ninja (ReScript)", "MSVC", "-", "msvc"),
    (r"^npm/rescript-11[^/]*/package/win32/", "ReScript 11.1.4", "OCaml", "-", "ocaml"),
    (r"^npm/rescript-win32-x64-[^/]*/package/bin/ninja\.exe$", "ninja (ReScript)", "MSVC", "-", "msvc"),
    (r"^npm/rescript-win32-x64-[^/]*/package/bin/rescript\.exe$", "ReScript 12 build system", "Rust", "-", "rust-gnu"),
    (r"^npm/rescript-win32-x64-[^/]*/package/bin/", "ReScript 12.2.0", "OCaml", "-", "ocaml"),
    (r"^npm/flow-bin-0\.250\.0/package/flow-win64-", "Flow 0.250.0", "OCaml", "-", "ocaml"),
    (r"^npm/(elm_binaries-win32_x64|avh4-elm-format-win32-x64)-", "Elm / elm-format", "GHC", "-", "ghc"),
    (r"^npm/(opentui-core-win32-|ghostty-opentui-)", "OpenTUI / ghostty-opentui", "Zig", "-", "zig"),
    (r"^npm/recheck-windows-x64-", "recheck", "GraalVM Native Image", "-", "graalvm"),
    (r"^npm/azure-mcp-win32-x64-", "Azure MCP Server", "MSVC", ".NET single-file", "dotnet-sf"),
    (r"^npm/github-copilot-win32-x64-[^/]*/package/copilot\.exe$", "GitHub Copilot CLI", "Clang", "Node.js SEA", "node-sea"),
    (r"^npm/microsoft-sarif-multitool-win32-[^/]*/package/Sarif\.Multitool\.exe$", "SARIF Multitool", "MSVC", ".NET single-file", "dotnet-sf"),
    (r"^npm/microsoft-sarif-multitool-win32-[^/]*/package/", "SARIF Multitool's native DLLs", "MSVC", "-", "msvc"),
    (r"^deb/clamav-testfiles_[^/]*/.*/clam-aspack\.exe$", "clamav-testfiles", "MSVC", "ASPack", "clamav"),
    (r"^deb/clamav-testfiles_[^/]*/.*/clam-fsg\.exe$", "clamav-testfiles", "MSVC", "FSG", "clamav"),
    (r"^deb/clamav-testfiles_[^/]*/.*/clam-mew\.exe$", "clamav-testfiles", "?", "MEW", "clamav"),
    (r"^deb/clamav-testfiles_[^/]*/.*/clam-pespin\.exe$", "clamav-testfiles", "MSVC", "PESpin", "clamav"),
    (r"^deb/clamav-testfiles_[^/]*/.*/clam-petite\.exe$", "clamav-testfiles", "MSVC", "Petite", "clamav"),
    (r"^deb/clamav-testfiles_[^/]*/.*/clam-upack\.exe$", "clamav-testfiles", "?", "Upack", "clamav"),
    (r"^deb/clamav-testfiles_[^/]*/.*/clam-upx\.exe$", "clamav-testfiles", "MSVC", "UPX", "clamav"),
    (r"^deb/clamav-testfiles_[^/]*/.*/clam-wwpack\.exe$", "clamav-testfiles", "MSVC", "WWPack32", "clamav"),
    (r"^deb/clamav-testfiles_[^/]*/.*/clam-yc\.exe$", "clamav-testfiles", "MSVC", "yoda's Crypter+UPX", "clamav"),
    (r"^deb/clamav-testfiles_[^/]*/.*/clam\.ea0[56]\.exe$", "clamav-testfiles", "MSVC", "UPX+AutoIt", "clamav"),
    (r"^deb/clamav-testfiles_[^/]*/.*/clam-nsis\.exe$", "clamav-testfiles", "MSVC", "NSIS", "clamav"),
    (r"^deb/clamav-testfiles_[^/]*/.*/clam_IS[a-z]+_(ext|int)\.exe$", "clamav-testfiles", "MSVC", "InstallShield", "clamav"),
    (r"^deb/clamav-testfiles_[^/]*/.*/clam\.exe$", "clamav-testfiles", "?", "-", "clamav"),
]

RUSTC_PATH = re.compile(rb"/rustc/[0-9a-f]{40}[/\\]")
GCC_IDENT = re.compile(rb"GCC: \(GNU\) [^\0]{1,40}")
# DWARF producer strings g++/gcc leave in unstripped DLLs (libstdc++ has no "GCC:" string).
GCC_PRODUCER = re.compile(rb"GNU C(?:\+\+)?[0-9]{2} [0-9][^\0]{0,30}")
# Go's pclntab header: magic (0xfffffffb Go 1.2, 0xfffffffa 1.16, 0xfffffff0 1.18, 0xfffffff1 1.20+),
# two zero bytes, instruction quantum 1, pointer size.
GO_PCLNTAB = re.compile(rb"[\xf0\xf1\xfa\xfb]\xff\xff\xff\x00\x00\x01[\x04\x08]")


def is_pe(path):
    try:
        with open(path, "rb") as f:
            head = f.read(64)
            if len(head) < 64 or head[:2] != b"MZ":
                return False
            f.seek(int.from_bytes(head[60:64], "little", signed=True))
            return f.read(4) == b"PE\0\0"
    except (OSError, ValueError):
        return False


def has_code(path):
    opt = pefile.PE(path, fast_load=True).OPTIONAL_HEADER
    return opt.SizeOfCode != 0 or opt.AddressOfEntryPoint != 0


def evidence(rule, path):
    """What the file shows for its rule: 'ok: ...' or 'MISMATCH: ...'."""
    data = open(path, "rb").read()
    pe = pefile.PE(data=data, fast_load=True)
    opt = pe.OPTIONAL_HEADER
    linker = f"{opt.MajorLinkerVersion}.{opt.MinorLinkerVersion}"
    clr = len(opt.DATA_DIRECTORY) > 14 and opt.DATA_DIRECTORY[14].VirtualAddress != 0
    rich = pe.parse_rich_header() is not None
    gcc = GCC_IDENT.search(data) or GCC_PRODUCER.search(data)
    rust = RUSTC_PATH.search(data) is not None
    seen = []
    ok = True
    if rule == "wine-nocode":
        ok = opt.SizeOfCode == 0 and opt.AddressOfEntryPoint == 0 and b"Wine builtin DLL" in data
        seen.append(f"no code, entry 0, winebuild's linker field {linker}")
    elif rule == "delphi":
        ok = opt.MajorLinkerVersion == 2 and opt.MinorLinkerVersion == 25 and "D\0V\0C\0L\0A\0L".encode() in data
        seen.append(f"linker field {linker}, DVCLAL resource" if ok else f"linker field {linker}")
        if b"b\0u\0i\0l\0t\0 \0w\0i\0t\0h\0 \0I\0n\0n\0o\0 \0S\0e\0t\0u\0p" in data:
            seen.append("version comment: built with Inno Setup")
    elif rule == "llvm-mingw":
        ok = linker == "14.0" and not rich and gcc is None and not clr
        seen.append(f"linker field {linker}, no Rich header, " + ("no GCC string" if gcc is None else "GCC string"))
    elif rule == "fpc":
        stamp = re.search(rb"FPC [0-9.]+[^\0]{0,40}", data)
        ok = stamp is not None and not rich
        seen.append(stamp.group().decode("latin-1") if stamp else "no FPC stamp")
        seen.append(f"linker field {linker}")
    elif rule in ("mingw-runtime", "wine-mingw", "nsis-mingw", "nsis-stub", "nsis-gcc"):
        ok = opt.MajorLinkerVersion == 2 and gcc is not None and not rich and not clr
        seen.append(f"GNU ld {linker}")
        seen.append(gcc.group().decode("latin-1") if gcc else "no GCC string")
        if rule == "nsis-stub":
            ndata = any(sec.Name.rstrip(b"\0") == b".ndata" for sec in pe.sections)
            ok = ok and ndata
            seen.append(".ndata section" if ndata else "no .ndata section")
        if rule == "nsis-mingw":
            nsis = b"Nullsoft.NSIS.exehead" in data
            ok = ok and nsis
            seen.append("NSIS exehead manifest" if nsis else "no NSIS manifest")
    elif rule == "efi-gcc":
        ok = opt.Subsystem == 10 and not rich and not clr
        seen.append(f"subsystem {opt.Subsystem}, linker field {linker}, no Rich header" if not rich else "Rich header")
        if gcc:
            seen.append(gcc.group().decode("latin-1"))
    elif rule == "dotnet":
        ok = clr
        seen.append("CLR header" if clr else "no CLR header")
    elif rule == "go":
        build_id = b"\xff Go build ID: \"" in data
        pclntab = GO_PCLNTAB.search(data) is not None
        version = re.search(rb"go1\.[0-9]+(?:\.[0-9]+)?", data)
        ok = pclntab and not rich
        seen.append("Go build ID" if build_id else "no Go build ID")
        seen.append("pclntab header" if pclntab else "no pclntab header")
        if version:
            seen.append(version.group().decode())
    elif rule == "ocaml":
        exptbl = next((sec for sec in pe.sections if sec.Name.rstrip(b"\0") == b".exptbl"), None)
        names = exptbl.get_data() if exptbl else b""
        wide = "OCAMLRUNPARAM".encode("utf-16-le") in data and "\0CAMLRUNPARAM".encode("utf-16-le") in data
        ascii_ = b"OCAMLRUNPARAM" in data
        ok = exptbl is not None and b"caml_startup" in names and (wide or ascii_)
        seen.append(".exptbl section with caml_startup" if ok else "no flexlink export table")
        seen.append("OCAMLRUNPARAM/CAMLRUNPARAM " + ("UTF-16" if wide else "ASCII" if ascii_ else "absent"))
    elif rule == "ghc":
        info = b'("GHC RTS", "YES")' in data
        env = b"\0GHCRTS\0" in data
        version = re.search(rb"GHC version ([0-9.]+)", data)
        ok = info and env
        seen.append(('("GHC RTS", "YES")' if info else "no RTS info") + ", " + ("GHCRTS" if env else "no GHCRTS"))
        if version:
            seen.append("GHC " + version.group(1).decode())
        seen.append(f"linker field {linker}")
    elif rule == "zig":
        panic = b"aborting due to recursive panic\n" in data
        ok = panic and linker == "14.0" and not rich
        seen.append("Zig std panic handler text" if panic else "no Zig panic text")
        seen.append(f"linker field {linker}, " + ("Rich header" if rich else "no Rich header"))
    elif rule == "graalvm":
        heap = [sec.Name.rstrip(b"\0").decode() for sec in pe.sections if sec.Name.startswith(b".svm_hea")]
        svm = b"com.oracle.svm.core" in data
        ok = bool(heap) and svm
        seen.append((heap[0] + " section" if heap else "no image heap section") + (", com.oracle.svm.core" if svm else ""))
    elif rule == "dotnet-sf":
        marker = bytes.fromhex("8b1202b96a612038727b930214d7a03213f5b9e6efae3318ee3b2dce24b36aae")
        at = data.find(marker)
        offset = int.from_bytes(data[at - 8:at], "little") if at >= 8 else 0
        ok = rich and at >= 8 and 0 < offset < len(data)
        seen.append(f"bundle marker, bundle header at {offset}" if at >= 8 else "no bundle marker")
        seen.append(f"Rich header, link {linker}" if rich else "no Rich header")
    elif rule == "node-sea":
        fuse = b"NODE_SEA_FUSE_fce680ab2cc467b6e072b8b5df1996b2:1" in data
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
        blob = any(str(e.name) == "NODE_SEA_BLOB" for t in getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None).entries
                   if t.id == 10 for e in t.directory.entries) if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE") else False
        node = re.search(rb"node-v[0-9]+\.[0-9]+\.[0-9]+", data)
        ok = fuse and blob and linker == "14.0" and not rich and gcc is None
        seen.append(("RCDATA NODE_SEA_BLOB" if blob else "no blob resource") + (", fuse flipped" if fuse else ", fuse not flipped"))
        seen.append((node.group().decode() if node else "no Node version") + f", linker field {linker}, " + ("Rich header" if rich else "no Rich header"))
    elif rule == "clamav":
        name = os.path.basename(path)
        sections = ",".join(sec.Name.rstrip(b"\0").decode("latin-1") for sec in pe.sections)
        ok = True
        seen.append(f"ClamAV test file {name}; sections {sections}")
        seen.append(f"Rich header, link {linker}" if rich else f"no Rich header, linker field {linker}")
    elif rule in ("rust-msvc", "rust-gnu"):
        ok = rust
        seen.append("rustc source paths" if rust else "no rustc source paths")
        if rule == "rust-gnu":
            seen.append(f"GNU ld {linker}")
        else:
            seen.append(f"Rich header, link {linker}" if rich else f"no Rich header, linker field {linker} (rust-lld)")
    elif rule == "msvc":
        ok = rich and not rust and not clr
        seen.append(f"Rich header, link {linker}" if rich else "no Rich header")
        if rust:
            seen.append("rustc source paths")
    return ("ok: " if ok else "MISMATCH: ") + "; ".join(seen)


def main():
    args = [a for a in sys.argv[1:] if a != "--languages"]
    languages = "--languages" in sys.argv
    corpus = args[0] if args else "/var/tmp/tessaly-corpus"
    files = os.path.join(corpus, "files")
    compiled = [(re.compile(p), *rest) for p, *rest in (LANGUAGE_RULES if languages else RULES)]
    # Files the other list labels are not reported as unlabelled.
    elsewhere = [re.compile(p) for p, *_ in (RULES if languages else LANGUAGE_RULES)]
    print("path\tpackage\tcompiler\texpected_extra\trule\tcheck")
    unlabelled = 0
    with open(os.path.join(corpus, "list.txt"), "rb") as listing:
        for line in listing:
            path = os.fsdecode(line.rstrip(b"\n"))
            if not is_pe(path):
                continue
            rel = os.path.relpath(path, files)
            for pattern, package, compiler, extra, rule in compiled:
                if pattern.search(rel):
                    if rule == "wine-mingw" and not has_code(path):
                        compiler, rule = "-", "wine-nocode"
                    print(f"{rel}\t{package}\t{compiler}\t{extra}\t{rule}\t{evidence(rule, path)}")
                    break
            else:
                if languages or any(p.search(rel) for p in elsewhere):
                    continue
                unlabelled += 1
                print(f"unlabelled PE image: {rel}", file=sys.stderr)
    if unlabelled:
        print(f"{unlabelled} PE images have no label", file=sys.stderr)


if __name__ == "__main__":
    main()
