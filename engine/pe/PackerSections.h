// Section names packers give their own sections: the one table that identification (a hint
// finding per packer, and which packer's section holds the entry point) and the entropy reader's
// packed verdict both read. Names as catalogued by public PE references (pefile's peutils
// signature set, PEiD-era section lists, and packed samples); a name alone is what they leave.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tessaly::pe {

struct PackerSection {
    std::string_view section;
    std::string_view packer;  // as identification names it
    // The two readers grew their lists apart and each keeps its answers: identification reads
    // the rows marked so, in table order; the entropy reader reads the rows with an entropyOrder,
    // the lowest present one naming the packer (by entropyPacker where that is set).
    bool identifies;
    std::uint8_t entropyOrder;
    std::string_view entropyPacker = {};

    std::string_view entropyName() const { return entropyPacker.empty() ? packer : entropyPacker; }
};

inline constexpr std::array<PackerSection, 26> kPackerSections{{
    // UPX's own detector asks for both sections and its header; only the entropy reader takes one alone.
    {"UPX0", "UPX", false, 1},
    {"UPX1", "UPX", false, 2},
    {".MPRESS1", "MPRESS", true, 3},
    {".MPRESS2", "MPRESS", true, 4},
    {".aspack", "ASPack", true, 5},
    {".adata", "ASPack", false, 6},
    {".themida", "Themida", true, 10},
    {".winlice", "WinLicense", true, 0},
    {".vmp0", "VMProtect", true, 11},
    {".vmp1", "VMProtect", true, 12},
    {".petite", "Petite", true, 9},
    {".enigma1", "Enigma Protector", true, 13, "Enigma"},
    {".enigma2", "Enigma Protector", true, 0},
    {".nsp0", "NsPack", true, 7},
    {".nsp1", "NsPack", true, 8},
    {".WWP32", "WWPack32", true, 0},
    {"yC", "yoda's Crypter", true, 0},
    {".yP", "yoda's Protector", true, 0},
    {"PEC2TO", "PECompact", true, 0},
    {"PEC2MO", "PECompact", true, 0},
    {"PEC2", "PECompact", true, 14},
    {"pec1", "PECompact", true, 15},
    {".aspr", "ASProtect", true, 0},
    {"kkrunchy", "kkrunchy", true, 16},
    {".mbox", "MoleBox", true, 0},
    // MEW 11 names its first section so (the rest of the name field holds its code's bytes).
    {"MEW", "MEW", true, 0},
}};

}  // namespace tessaly::pe
