#!/usr/bin/env python3
"""Prints what pefile (an independent PE reader) sees in a file, one fact per line:
   header <field name> <hex>        (32-bit images only)
   section <name> <va> <vs> <raw> <rawsize> <flags>
   entry <rva> <file offset>
   export <ordinal> <address> <name>"""
import sys
import pefile

pe = pefile.PE(sys.argv[1])
opt, fh = pe.OPTIONAL_HEADER, pe.FILE_HEADER
if opt.Magic == 0x10B:
    # The engine's field names are the format's, as pefile spells them; in dialog order.
    for field, value, digits in [
        ("AddressOfEntryPoint", opt.AddressOfEntryPoint, 8), ("ImageBase", opt.ImageBase, 8),
        ("SizeOfImage", opt.SizeOfImage, 8), ("BaseOfCode", opt.BaseOfCode, 8), ("BaseOfData", opt.BaseOfData, 8),
        ("SectionAlignment", opt.SectionAlignment, 8), ("FileAlignment", opt.FileAlignment, 8),
        ("Magic", opt.Magic, 4), ("Subsystem", opt.Subsystem, 4), ("NumberOfSections", fh.NumberOfSections, 4),
        ("TimeDateStamp", fh.TimeDateStamp, 8), ("SizeOfHeaders", opt.SizeOfHeaders, 8),
        ("Characteristics", fh.Characteristics, 4), ("CheckSum", opt.CheckSum, 8),
        ("SizeOfOptionalHeader", fh.SizeOfOptionalHeader, 4), ("NumberOfRvaAndSizes", opt.NumberOfRvaAndSizes, 8)]:
        print(f"header {field} {value:0{digits}X}")
for s in pe.sections:
    name = s.Name.rstrip(b"\0").decode("latin-1")
    print(f"section {name} {s.VirtualAddress:08X} {s.Misc_VirtualSize:08X} {s.PointerToRawData:08X} "
          f"{s.SizeOfRawData:08X} {s.Characteristics:08X}")
ep = opt.AddressOfEntryPoint
print(f"entry {ep:08X} {pe.get_offset_from_rva(ep):08X}")
if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
    for e in pe.DIRECTORY_ENTRY_EXPORT.symbols:
        if e.name is not None:
            print(f"export {e.ordinal} {e.address:08X} {e.name.decode('latin-1')}")
