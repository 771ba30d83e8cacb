#!/usr/bin/env bash
# Seed corpora for the fuzz targets from the real PE fixtures and the hostile fixtures.
#   seed_corpus.sh FIXTURE_DIR HOSTILE_DIR OUT VERSION_FILE
# makes OUT/<target>/ for each target.
set -euo pipefail
fixtures="$1" hostile="$2" out="$3" version_file="$4"

files=("$fixtures"/*.exe "$fixtures"/*.dll "$hostile"/*)
for t in fuzz_whole_file fuzz_exports fuzz_section_rows fuzz_leading_key fuzz_signature_scan fuzz_version_text \
         fuzz_wtf8 fuzz_userdb fuzz_identify fuzz_facts; do
    mkdir -p "$out/$t"
done
for f in "${files[@]}"; do
    cp "$f" "$out/fuzz_whole_file/"
    cp "$f" "$out/fuzz_exports/"
    cp "$f" "$out/fuzz_section_rows/"
    cp "$f" "$out/fuzz_identify/"
    cp "$f" "$out/fuzz_facts/"
    head -c 16 "$f" > "$out/fuzz_leading_key/$(basename "$f")"
done

# Leading bytes of the file kinds the table knows, and the cases its mixed key makes odd.
lk="$out/fuzz_leading_key"
printf '%%PDF-1.4\n%%\xe2\xe3' > "$lk/pdf14"
printf '\x89PNG\r\n\x1a\n\0\0' > "$lk/png"
printf 'RIFF\x24\0\0\0WAVE' > "$lk/riff"
printf '\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1\0\0' > "$lk/compound"
printf '\0\0\x02\0\x01\0\x20\x20\0\0' > "$lk/cursor"
printf '\0\x01\0\0Standard J' > "$lk/mdb"
printf 'ID3\x03\0\0\0\0\0\0' > "$lk/id3"
printf '\xff\xd8\xff\xe0\0\x10JFIF' > "$lk/jpeg"

# Entry-point windows: 300 bytes at each real fixture's entry point, and the edge windows of
# the scan's rules (anchored wildcards, a half-byte match, odd-length patterns).
python3 - "$out/fuzz_signature_scan" "$fixtures"/*.exe "$fixtures"/*.dll <<'PY'
import struct, sys, os
out = sys.argv[1]
for path in sys.argv[2:]:
    data = open(path, 'rb').read()
    nt = struct.unpack_from('<I', data, 0x3C)[0]
    count, opt_size = struct.unpack_from('<H', data, nt + 6)[0], struct.unpack_from('<H', data, nt + 20)[0]
    entry = struct.unpack_from('<I', data, nt + 40)[0]
    table = nt + 24 + opt_size
    for i in range(count):
        va, size, raw = struct.unpack_from('<III', data, table + 40 * i + 12)
        if va <= entry < va + max(size, 1):
            off = entry - va + raw
            open(os.path.join(out, os.path.basename(path)), 'wb').write(data[off:off + 300])
edges = {
    'vb': '68112233 44E85566 77880000',
    'vb_shifted': '90681122 3344E855 66778800 00',
    'neolite_half_byte': '0E9A6000 0000',
    'borland_row13': 'EB106662 3A432B2B 484F4F4B 90E9A1C1 E002A38B',
    'upx_row164': '60BE0050 46008DBE 00B0F9FF 5783',
    'upx_row164_short': '60BE0050 46008DBE 00B0F9FF 57',
    'bambam': '6A14E89A 0500008B D8536811 223344E8 6CFDFFFF',
    'upx_cryptor_row151': '60B81122 330000B9 AB010000 80340855 E2FA6168 11223300 C3',
}
for name, hexes in edges.items():
    open(os.path.join(out, name), 'wb').write(bytes.fromhex(hexes.replace(' ', '')) + bytes(40))
PY

# Version files: the sample site's, and the forms the update check reads specially.
vt="$out/fuzz_version_text"
cp "$version_file" "$vt/site"
printf '1.05 Beta\r\n' > "$vt/beta"
printf ' +105e-2 ' > "$vt/exponent"
printf '1e40' > "$vt/too_large"
printf '\xef\xbb\xbf1.05' > "$vt/bom"
printf '.5' > "$vt/leading_point"

# Names: UTF-8, a lone surrogate in WTF-8, Latin-1, and UTF-16LE with an unpaired surrogate.
wt="$out/fuzz_wtf8"
printf '\xe6\xa0\xb7\xe6\x9c\xac-\xd0\x9e\xd0\xb1.dll' > "$wt/utf8"
printf 'a\xed\xa0\x80b.dll' > "$wt/lone_surrogate"
printf 'caf\xe9' > "$wt/latin1"
printf 'a\0\x00\xd8b\0' > "$wt/utf16_lone"
# Signature databases: the forms the PEiD format takes, and the start of pev's database when
# it is installed.
ud="$out/fuzz_userdb"
printf '; c\r\n[A]\r\nsignature = 4D 5A ?? 0?\r\nep_only = true\r\n\r\n[B [x]]\r\nsignature = ?? 5A\r\nep_only = false\r\n' > "$ud/crlf"
printf '[odd]\nsignature = 4D 5\n[hex]\nsignature = 4G\nep_only = maybe\nsignature = 00\n[no sig]\n' > "$ud/faults"
printf 'MZ[A]\nsignature = 4D5A9000\n' > "$ud/runs"
[ -r /usr/share/pev/userdb.txt ] && head -c 8192 /usr/share/pev/userdb.txt > "$ud/pev_head" || true

# Signed images, so that fuzz_facts starts inside the Authenticode verifier: signed here with
# throw-away self-signed keys (never kept), SHA-256 with an RFC 3161 timestamp, then a nested
# SHA-1 signature. Skipped without openssl and osslsigncode.
if command -v openssl >/dev/null && command -v osslsigncode >/dev/null; then
    keys="$(mktemp -d)"
    if openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/O=Tessaly Fuzz/CN=Throw-away, "seed"' \
           -addext extendedKeyUsage=codeSigning -keyout "$keys/k.pem" -out "$keys/c.pem" >/dev/null 2>&1 &&
       openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=Throw-away TSA' \
           -addext extendedKeyUsage=critical,timeStamping -keyout "$keys/tk.pem" -out "$keys/tc.pem" >/dev/null 2>&1 &&
       osslsigncode sign -certs "$keys/c.pem" -key "$keys/k.pem" -h sha256 -TSA-certs "$keys/tc.pem" -TSA-key "$keys/tk.pem" \
           -TSA-time 1700000000 -in "$fixtures/hello32.exe" -out "$out/fuzz_facts/signed_timestamped.exe" >/dev/null 2>&1; then
        osslsigncode sign -certs "$keys/c.pem" -key "$keys/k.pem" -nest -h sha1 -in "$out/fuzz_facts/signed_timestamped.exe" \
            -out "$out/fuzz_facts/signed_nested.exe" >/dev/null 2>&1 || true
    fi
    rm -rf "$keys"
fi
