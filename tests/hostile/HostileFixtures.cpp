#include "HostileFixtures.h"

#include <cstdio>
#include <cstdlib>

namespace tessaly::hostile {

namespace {

constexpr std::uint32_t kNt = PeBuilder::kNt;
constexpr std::uint32_t kExportRva = 0x2000;  // .data starts with the export directory

// Offsets inside the NT headers.
constexpr std::uint32_t kNumberOfSections = kNt + 6;
constexpr std::uint32_t kSizeOfOptionalHeader = kNt + 20;
constexpr std::uint32_t kEntryPoint = kNt + 40;

// Offsets inside the export directory (file offset 0x400 = RVA 0x2000).
constexpr std::uint32_t kDir = PeBuilder::kExportDirectory;
constexpr std::uint32_t kNumberOfNames = kDir + 24;
constexpr std::uint32_t kAddressOfFunctions = kDir + 28;
constexpr std::uint32_t kAddressOfNames = kDir + 32;
constexpr std::uint32_t kAddressOfNameOrdinals = kDir + 36;

// Raw pointer and RVA of a place in .data.
constexpr std::uint32_t dataRva(std::uint32_t fileOffset) { return fileOffset - 0x400 + 0x2000; }

}  // namespace

PeBuilder& PeBuilder::u8(std::uint64_t at, std::uint8_t v) {
    if (bytes_.size() <= at) bytes_.resize(at + 1, 0);
    bytes_[at] = v;
    return *this;
}

PeBuilder& PeBuilder::u16(std::uint64_t at, std::uint16_t v) {
    u8(at, static_cast<std::uint8_t>(v));
    return u8(at + 1, static_cast<std::uint8_t>(v >> 8));
}

PeBuilder& PeBuilder::u32(std::uint64_t at, std::uint32_t v) {
    u16(at, static_cast<std::uint16_t>(v));
    return u16(at + 2, static_cast<std::uint16_t>(v >> 16));
}

PeBuilder& PeBuilder::text(std::uint64_t at, const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) u8(at + i, static_cast<std::uint8_t>(s[i]));
    return *this;
}

PeBuilder& PeBuilder::cut(std::uint64_t size) {
    bytes_.resize(size);
    return *this;
}

PeBuilder PeBuilder::Pe32(bool dll) { return Make(false, dll); }
PeBuilder PeBuilder::Pe32Plus(bool dll) { return Make(true, dll); }

PeBuilder PeBuilder::Make(bool plus, bool dll) {
    PeBuilder b;
    b.u8(0x5FF, 0);  // file size 0x600
    // DOS header: 4D 5A 90 00 03 with e_lfanew 0x80 is the ".Net" stub rule.
    b.text(0, "MZ").u8(2, 0x90).u8(4, 0x03).u32(0x3C, kNt);
    b.text(kNt, std::string("PE\0\0", 4));
    b.u16(kNt + 4, plus ? 0x8664 : 0x14C).u16(kNumberOfSections, 2).u32(kNt + 8, 0x5F000000);
    const std::uint16_t optionalSize = plus ? 0xF0 : 0xE0;
    b.u16(kSizeOfOptionalHeader, optionalSize).u16(kNt + 22, dll ? 0x2102 : 0x0102);
    const std::uint64_t opt = b.optionalHeader();
    b.u16(opt, plus ? 0x20B : 0x10B);
    b.u32(kEntryPoint, 0x1000).u32(kNt + 44, 0x1000);
    b.u32(kNt + 56, 0x1000).u32(kNt + 60, 0x200).u32(kNt + 80, 0x3000).u32(kNt + 84, 0x200);
    b.u16(kNt + 92, 2);
    const std::uint64_t directories = opt + (plus ? 112 : 96);
    b.u32(directories - 4, 16);  // NumberOfRvaAndSizes
    if (dll) b.u32(directories, kExportRva).u32(directories + 4, 0x100);

    b.sectionTable_ = opt + optionalSize;
    const struct {
        const char* name;
        std::uint32_t va, raw, flags;
    } sections[] = {{".text", 0x1000, 0x200, 0x60000020}, {".data", 0x2000, 0x400, 0xC0000040}};
    for (int i = 0; i < 2; ++i) {
        const std::uint64_t at = b.section(i);
        b.text(at, sections[i].name).u32(at + 8, 0x200).u32(at + 12, sections[i].va);
        b.u32(at + 16, 0x200).u32(at + 20, sections[i].raw).u32(at + 36, sections[i].flags);
    }
    // Entry bytes of the first signature row (68 :::::::: E8 :::::::: 0000).
    const std::uint8_t entry[] = {0x68, 0x11, 0x22, 0x33, 0x44, 0xE8, 0x55, 0x66, 0x77, 0x88, 0x00, 0x00};
    for (std::size_t i = 0; i < sizeof entry; ++i) b.u8(0x200 + i, entry[i]);

    if (dll) {
        b.u32(kDir + 12, 0x2090).u32(kDir + 16, 5).u32(kDir + 20, 2).u32(kNumberOfNames, 2);
        b.u32(kAddressOfFunctions, 0x2040).u32(kAddressOfNames, 0x2050).u32(kAddressOfNameOrdinals, 0x2060);
        b.u32(0x440, 0x1000).u32(0x444, 0x1010);
        b.u32(0x450, 0x2070).u32(0x454, 0x2078);
        b.u16(0x460, 0).u16(0x462, 1);
        b.text(0x470, "Alpha").text(0x478, "Beta").text(0x490, "fixture.dll");
    }
    return b;
}

const std::vector<HostileFixture>& HostileFixtures() {
    static const std::vector<HostileFixture> fixtures = [] {
        std::vector<HostileFixture> f;
        auto add = [&](const char* name, const PeBuilder& b) { f.push_back({name, b.bytes()}); };
        const PeBuilder exe = PeBuilder::Pe32();
        const PeBuilder dll = PeBuilder::Pe32(true);

        // Sound images the others start from.
        add("valid_pe32_exe", exe);
        add("valid_pe32_dll", dll);
        add("valid_pe32plus_dll", PeBuilder::Pe32Plus(true));

        // Truncations inside every header.
        add("cut_inside_dos_signature", PeBuilder(exe).cut(1));
        add("cut_after_dos_signature", PeBuilder(exe).cut(2));
        add("cut_inside_dos_header", PeBuilder(exe).cut(40));
        add("cut_inside_elfanew", PeBuilder(exe).cut(0x3E));
        add("cut_inside_pe_signature", PeBuilder(exe).cut(kNt + 1));
        add("cut_after_pe_letters", PeBuilder(exe).cut(kNt + 2));
        add("cut_inside_file_header", PeBuilder(exe).cut(kNt + 12));
        add("cut_inside_optional_header", PeBuilder(exe).cut(kNt + 44));
        add("cut_inside_data_directories", PeBuilder(exe).cut(kNt + 200));
        add("cut_inside_section_header", PeBuilder(exe).cut(exe.section(1) + 16));
        add("cut_inside_export_directory", PeBuilder(dll).cut(kDir + 30));

        // e_lfanew out of every range.
        add("elfanew_negative", PeBuilder(exe).u32(0x3C, 0xFFFFFFF8));
        add("elfanew_int_min", PeBuilder(exe).u32(0x3C, 0x80000000));
        add("elfanew_past_end", PeBuilder(exe).u32(0x3C, 0x10000));
        add("elfanew_0x7fffffff", PeBuilder(exe).u32(0x3C, 0x7FFFFFFF));

        // Section tables that claim more than the file holds.
        add("section_count_ffff_short_file", PeBuilder(exe).u16(kNumberOfSections, 0xFFFF));
        add("section_table_overlapping_end",
            PeBuilder(exe).u16(kNumberOfSections, 3).cut(exe.section(2) + 20));
        add("section_count_zero", PeBuilder(exe).u16(kNumberOfSections, 0));

        // Entry points no section holds, and one whose offset turns negative.
        add("entry_before_first_section", PeBuilder(exe).u32(kEntryPoint, 0x80));
        add("entry_beyond_every_section", PeBuilder(exe).u32(kEntryPoint, 0x50000));
        add("entry_offset_negative", PeBuilder(exe).u32(exe.section(0) + 20, 0x80000200));

        // PE32+ with optional header sizes that put the section table in the wrong place.
        add("pe32plus_optional_header_size_0",
            PeBuilder::Pe32Plus(true).u16(kSizeOfOptionalHeader, 0));
        add("pe32plus_optional_header_size_ffff",
            PeBuilder::Pe32Plus(true).u16(kSizeOfOptionalHeader, 0xFFFF));

        // Export directories and tables that run past the end, point nowhere or loop.
        add("export_directory_past_end",
            PeBuilder(dll).u32(dll.optionalHeader() + 96, dataRva(0x5F0)));
        add("export_directory_in_no_section",
            PeBuilder(dll).u32(dll.optionalHeader() + 96, 0x9000));
        add("export_function_table_in_no_section", PeBuilder(dll).u32(kAddressOfFunctions, 0x9000));
        add("export_name_table_past_end",
            PeBuilder(dll).u32(kAddressOfNames, dataRva(0x5F8)).u32(0x5F8, 0x2070).u32(0x5FC, 0x2078)
                .u32(kNumberOfNames, 3));
        add("export_name_count_huge", PeBuilder(dll).u32(kNumberOfNames, 0xFFFFFFFF));
        {
            // 64 name entries that all point at one name, then the table runs into the end.
            PeBuilder b(dll);
            b.u32(kNumberOfNames, 0xFFFFFFFF).u32(kAddressOfNames, dataRva(0x500));
            b.u32(kAddressOfNameOrdinals, 0x1100);  // zeros in .text: every index is 0
            for (std::uint32_t at = 0x500; at < 0x600; at += 4) b.u32(at, 0x2070);
            add("export_names_looping", b);
        }
        add("export_name_points_into_name_table", PeBuilder(dll).u32(0x454, 0x2050));
        add("export_name_unterminated_at_end",
            PeBuilder(dll).u32(0x454, dataRva(0x5FC)).text(0x5FC, "Beta"));
        add("export_ordinal_past_function_table", PeBuilder(dll).u16(0x462, 0xFFFF));
        return f;
    }();
    return fixtures;
}

const std::vector<std::uint8_t>& FixtureBytes(const std::string& name) {
    for (const auto& f : HostileFixtures())
        if (f.name == name) return f.bytes;
    std::fprintf(stderr, "no hostile fixture named %s\n", name.c_str());
    std::abort();
}

}  // namespace tessaly::hostile
