// Names of PE values as the detail dialogs show them: subsystems, file characteristics, section
// flags and alignments, and hints on well-known section names. Each value is written once, as a
// number; a dialog derives any hexadecimal text from it. Values from the PE/COFF format
// description (IMAGE_SUBSYSTEM_*, IMAGE_FILE_*, IMAGE_SCN_*); captions as the dialogs have always
// shown them, misspellings included ("Trime", "muliprocessor", "removeable"): they are the
// designed captions, not typos to mend.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/HexText.h"

namespace tessaly::pe {

struct SubsystemName {
    std::uint16_t value;
    const char* caption;
};
// In the picker's order; 4 and 6 have no entry.
inline constexpr std::array<SubsystemName, 13> kSubsystemNames{{
    {0x0000, "Unknown"},
    {0x0001, "Native"},
    {0x0002, "Windows Gui"},
    {0x0003, "Windows Console"},
    {0x0005, "OS/2 Console"},
    {0x0007, "Posix Console"},
    {0x0008, "Native Windows 9x Driver"},
    {0x0009, "Windows CE"},
    {0x000A, "EFI Application"},
    {0x000B, "EFI Boot Service Device"},
    {0x000C, "EFI Runtime Driver"},
    {0x000D, "EFI Rom"},
    {0x000E, "X-BOX"},
}};

struct CharacteristicName {
    const char* caption;
    std::uint32_t bit;
};
// The file header's characteristics in the picker's order; 0x0040 has no box.
inline constexpr std::array<CharacteristicName, 15> kCharacteristicNames{{
    {"Relocation stripped", 0x0001},
    {"Executable Image", 0x0002},
    {"Line numbers stripped", 0x0004},
    {"Locale symbols stripped", 0x0008},
    {"Aggressive WS Trime", 0x0010},
    {"Large address aware", 0x0020},
    {"Bytes reversed low", 0x0080},
    {"32 bit machine expected", 0x0100},
    {"Debug information stripped", 0x0200},
    {"Run from swap(removeable)", 0x0400},
    {"Run from swap(net)", 0x0800},
    {"File system", 0x1000},
    {"DLL", 0x2000},
    {"No muliprocessor systems", 0x4000},
    {"Bytes reserved high", 0x8000},
}};

struct SectionFlagName {
    const char* caption;  // UTF-8
    const char* hint;     // the format's name of the bit
    std::uint32_t bit;
};
// In the dialog's order.
inline constexpr std::array<SectionFlagName, 15> kSectionFlagNames{{
    {"可共享", "IMAGE_SCN_MEM_SHARED", 0x10000000},
    {"可执行", "IMAGE_SCN_MEM_EXECUTE", 0x20000000},
    {"可读", "IMAGE_SCN_MEM_READ", 0x40000000},
    {"可写", "IMAGE_SCN_MEM_WRITE", 0x80000000},
    {"含扩展重定位信息", "IMAGE_SCN_LNK_NRELOC_OVFL", 0x01000000},
    {"可丢弃", "IMAGE_SCN_MEM_DISCARDABLE", 0x02000000},
    {"不可隐藏", "IMAGE_SCN_MEM_NOT_CACHED", 0x04000000},
    {"不可分", "IMAGE_SCN_MEM_NOT_PAGED", 0x08000000},
    {"含COMDAT数据", "IMAGE_SCN_LNK_COMDAT", 0x00001000},
    {"含文字说明或其他信息", "IMAGE_SCN_LNK_INFO", 0x00000200},
    {"此块不被放入最终EXE文件中", "IMAGE_SCN_LNK_REMOVE", 0x00000800},
    {"包含代码", "IMAGE_SCN_CNT_CODE", 0x00000020},
    {"含初始数据", "IMAGE_SCN_CNT_INITIALIZED_DATA", 0x00000040},
    {"含未初始数据", "IMAGE_SCN_CNT_UNINITIALIZED_DATA", 0x00000080},
    {"IMAGE_SCN_TYPE_NO_PAD", "IMAGE_SCN_TYPE_NO_PAD", 0x00000008},
}};

// The section alignment: a 4-bit field in bits 20 to 23, entry k meaning 2^(k-1) bytes.
inline constexpr std::uint32_t kSectionAlignmentShift = 20;
struct SectionAlignmentName {
    const char* entry;
    std::uint32_t value;  // the field in place
};
inline constexpr std::array<SectionAlignmentName, 15> kSectionAlignmentNames = [] {
    constexpr const char* entries[] = {"default", "1",   "2",   "4",    "8",    "16",   "32",  "64",
                                       "128",     "256", "512", "1024", "2048", "4096", "8192"};
    std::array<SectionAlignmentName, 15> names{};
    for (std::uint32_t k = 0; k < names.size(); ++k) names[k] = {entries[k], k << kSectionAlignmentShift};
    return names;
}();

struct SectionNameHint {
    const char* name;  // compared ASCII case folded, with or without its dot
    const char* hint;  // UTF-8
};
inline constexpr std::array<SectionNameHint, 9> kSectionNameHints{{
    {".text", "可能在此放置代码。"},
    {".code", "可能在此放置代码。"},
    {".data", "可能在此放置已经初始化的数据。"},
    {".idata", "可能在此放置输入表。"},
    {".rsrc", "可能在此放置资源。"},
    {".reloc", "可能在此放置基地址重定位表。"},
    {".edata", "可能在此放置输出表。"},
    {".tls", "可能在此放置线程局部存储数据。"},
    {".bss", "可能在此放置未初始化的数据。"},
}};

// The hint for a section name as the section list shows it ("text" finds ".text"), or nullptr.
inline const SectionNameHint* FindSectionNameHint(std::string_view shownName) {
    const std::string name = AsciiUpper(shownName);
    for (const SectionNameHint& entry : kSectionNameHints) {
        const std::string hinted = AsciiUpper(entry.name);
        if (hinted == name || hinted == "." + name) return &entry;
    }
    return nullptr;
}

}  // namespace tessaly::pe
