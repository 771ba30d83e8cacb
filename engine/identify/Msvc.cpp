// The Rich header and the Microsoft toolset. Layout (public descriptions of the undocumented
// header, e.g. pefile's parse_rich_header and the "Rich header" write-ups): dwords between the
// DOS stub and the PE header, "DanS" xor key, three key-only padding dwords, pairs
// (comp.id = productId << 16 | build, count) xor key, then "Rich" and the key in clear. The
// key is a checksum over the DOS header (without e_lfanew) and the comp.ids.
#include <algorithm>
#include <array>
#include <cstdio>
#include <tuple>

#include "identify/Detectors.h"

namespace tessaly::identify {

namespace {

constexpr std::uint32_t kDans = 0x536E6144;  // "DanS"
constexpr std::uint32_t kRich = 0x68636952;  // "Rich"
constexpr std::uint64_t kSearchStart = 0x40;

std::uint32_t rol(std::uint32_t v, unsigned n) {
    n &= 31;
    return n == 0 ? v : (v << n) | (v >> (32 - n));
}

}  // namespace

std::optional<RichHeader> DecodeRichHeader(ByteView file, std::uint32_t eLfanew) {
    // Far beyond any real header (a few hundred entries); keeps a hostile e_lfanew from costing more.
    const std::uint64_t end = std::min<std::uint64_t>(eLfanew, kRichSearchEnd);
    std::optional<std::uint64_t> richAt;
    for (std::uint64_t at = kSearchStart; at + 8 <= end; at += 4) {
        if (file.u32At(at) == kRich) {
            richAt = at;
            break;
        }
    }
    if (!richAt) return std::nullopt;
    const auto key = file.tryU32(*richAt + 4);
    if (!key) return std::nullopt;
    std::optional<std::uint64_t> dansAt;
    for (std::uint64_t at = *richAt; at >= kSearchStart + 4;) {
        at -= 4;
        if ((file.u32At(at) ^ *key) == kDans) {
            dansAt = at;
            break;
        }
    }
    if (!dansAt || *dansAt + 16 > *richAt) return std::nullopt;
    for (int i = 1; i <= 3; ++i)
        if (file.u32At(*dansAt + 4 * i) != *key) return std::nullopt;  // padding is zero before the xor

    RichHeader rich{*key, {}, false};
    std::uint32_t sum = static_cast<std::uint32_t>(*dansAt);
    for (std::uint64_t i = 0; i < *dansAt; ++i)
        if (i < 0x3C || i > 0x3F) sum += rol(file.u8At(i), static_cast<unsigned>(i));
    for (std::uint64_t at = *dansAt + 16; at + 8 <= *richAt; at += 8) {
        const std::uint32_t compId = file.u32At(at) ^ *key;
        const std::uint32_t count = file.u32At(at + 4) ^ *key;
        rich.entries.push_back({static_cast<std::uint16_t>(compId >> 16), static_cast<std::uint16_t>(compId & 0xFFFF), count});
        sum += rol(compId, count);
    }
    rich.checksumValid = sum == *key;
    return rich;
}

namespace {

struct ProductRow {
    std::uint16_t id;
    RichRole role;
    std::uint8_t major, minor;
};

// Product ids up to Visual Studio 2010 RTM, one row each (from the public comp.id tables,
// e.g. the prodid list of the "richprint" project). Later toolsets follow one pattern, below.
constexpr ProductRow kOlderProducts[] = {
    {1, RichRole::Import, 0, 0},     {2, RichRole::Linker, 5, 10},   {4, RichRole::Linker, 6, 0},
    {6, RichRole::Resource, 5, 0},   {7, RichRole::Basic, 5, 0},     {8, RichRole::Cpp, 5, 0},
    {9, RichRole::Basic, 6, 0},      {10, RichRole::C, 6, 0},        {11, RichRole::Cpp, 6, 0},
    {13, RichRole::Basic, 6, 0},     {14, RichRole::Masm, 6, 13},    {15, RichRole::Masm, 7, 10},
    {16, RichRole::Linker, 5, 11},   {18, RichRole::Masm, 6, 14},    {19, RichRole::Linker, 5, 12},
    {21, RichRole::C, 6, 0},         {22, RichRole::Cpp, 6, 0},      {23, RichRole::C, 6, 0},
    {24, RichRole::Cpp, 6, 0},       {25, RichRole::Import, 7, 0},   {27, RichRole::Basic, 7, 0},
    {28, RichRole::C, 7, 0},         {29, RichRole::Cpp, 7, 0},      {30, RichRole::Linker, 6, 10},
    {32, RichRole::Linker, 6, 1},    {34, RichRole::Basic, 6, 10},   {35, RichRole::C, 6, 10},
    {36, RichRole::Cpp, 6, 10},      {37, RichRole::Linker, 6, 20},  {40, RichRole::Linker, 6, 21},
    {42, RichRole::Masm, 6, 15},     {43, RichRole::C, 7, 0},        {44, RichRole::Cpp, 7, 0},
    {45, RichRole::Masm, 6, 20},     {47, RichRole::Basic, 6, 20},   {48, RichRole::C, 6, 20},
    {49, RichRole::Cpp, 6, 20},      {50, RichRole::C, 6, 20},       {51, RichRole::Cpp, 6, 20},
    {52, RichRole::C, 6, 20},        {53, RichRole::Cpp, 6, 20},     {54, RichRole::Import, 6, 22},
    {56, RichRole::Resource, 5, 1},  {57, RichRole::C, 7, 0},        {58, RichRole::Cpp, 7, 0},
    {60, RichRole::Linker, 6, 22},   {61, RichRole::Linker, 7, 0},   {62, RichRole::Export, 6, 22},
    {63, RichRole::Export, 7, 0},    {64, RichRole::Masm, 7, 0},     {65, RichRole::C, 7, 0},
    {66, RichRole::Cpp, 7, 0},       {67, RichRole::C, 7, 0},        {68, RichRole::Cpp, 7, 0},
    {69, RichRole::Resource, 7, 0},  {70, RichRole::Resource, 7, 10}, {71, RichRole::Linker, 7, 10},
    {73, RichRole::Export, 7, 10},   {74, RichRole::Import, 7, 10},  {75, RichRole::Masm, 7, 10},
    {86, RichRole::Linker, 6, 24},   {88, RichRole::Export, 6, 24},  {89, RichRole::Import, 6, 24},
    {90, RichRole::Linker, 7, 10},   {92, RichRole::Export, 7, 10},  {93, RichRole::Import, 7, 10},
    {94, RichRole::Resource, 7, 10}, {120, RichRole::Linker, 8, 0},  {122, RichRole::Export, 8, 0},
    {123, RichRole::Import, 8, 0},   {124, RichRole::Resource, 8, 0}, {125, RichRole::Masm, 8, 0},
    {128, RichRole::C, 8, 0},        {129, RichRole::Cpp, 8, 0},     {130, RichRole::Msil, 8, 0},
    {145, RichRole::Linker, 9, 0},   {146, RichRole::Export, 9, 0},  {147, RichRole::Import, 9, 0},
    {148, RichRole::Resource, 9, 0}, {149, RichRole::Masm, 9, 0},    {154, RichRole::Resource, 10, 0},
    {155, RichRole::Export, 10, 0},  {156, RichRole::Import, 10, 0}, {157, RichRole::Linker, 10, 0},
    {158, RichRole::Masm, 10, 0},
};

// Compiler id blocks that alternate C, C++ (with MSIL rows where noted): first id, last id,
// toolset, and the id of the MSIL row inside (0 for none).
struct CompilerBlock {
    std::uint16_t first, last;
    std::uint8_t major, minor;
    std::uint16_t msil;
};
constexpr CompilerBlock kCompilerBlocks[] = {
    {76, 85, 7, 10, 0},     // Utc1310p
    {95, 104, 7, 10, 0},    // Utc1310
    {109, 118, 8, 0, 0},    // Utc1400
    {131, 143, 9, 0, 139},  // Utc1500
    {170, 180, 10, 0, 176}, // Utc1600
};

// From 10.10 (id 181) on, every toolset takes 18 ids: AliasObj, Cvtpgd, Cvtres, Export,
// Implib, Linker, Masm, then C, C++ and their CVTCIL, LTCG (with MSIL), POGO variants.
struct ToolsetBlock {
    std::uint16_t base;
    std::uint8_t major, minor;
};
constexpr ToolsetBlock kToolsetBlocks[] = {{181, 10, 10}, {199, 11, 0}, {217, 12, 0}, {235, 12, 10}, {253, 14, 0}};

}  // namespace

std::optional<RichProduct> LookUpRichProduct(std::uint16_t id) {
    for (const ProductRow& row : kOlderProducts)
        if (row.id == id) return RichProduct{row.role, row.major, row.minor};
    for (const CompilerBlock& b : kCompilerBlocks) {
        if (id < b.first || id > b.last) continue;
        if (id == b.msil) return RichProduct{RichRole::Msil, b.major, b.minor};
        const bool afterMsil = b.msil != 0 && id > b.msil;
        const bool c = ((id - b.first) % 2 == 0) != afterMsil;
        return RichProduct{c ? RichRole::C : RichRole::Cpp, b.major, b.minor};
    }
    for (const ToolsetBlock& b : kToolsetBlocks) {
        if (id < b.base || id >= b.base + 18) continue;
        static constexpr std::array<RichRole, 18> kRoles = {
            RichRole::Other,  RichRole::Other, RichRole::Resource, RichRole::Export, RichRole::Import,
            RichRole::Linker, RichRole::Masm,  RichRole::C,        RichRole::Cpp,    RichRole::C,
            RichRole::Cpp,    RichRole::C,     RichRole::Cpp,      RichRole::Msil,   RichRole::C,
            RichRole::Cpp,    RichRole::C,     RichRole::Cpp};
        return RichProduct{kRoles[id - b.base], b.major, b.minor};
    }
    return std::nullopt;
}

}  // namespace tessaly::identify

namespace tessaly {

std::string RichProductName(std::uint16_t productId) {
    using identify::RichRole;
    const auto p = identify::LookUpRichProduct(productId);
    if (!p) return {};
    const char* role = "";
    switch (p->role) {
        case RichRole::Import: return "Import";
        case RichRole::Other: role = "Tool"; break;
        case RichRole::Linker: role = "LINK"; break;
        case RichRole::C: role = "C"; break;
        case RichRole::Cpp: role = "C++"; break;
        case RichRole::Msil: role = "MSIL"; break;
        case RichRole::Basic: role = "VB"; break;
        case RichRole::Masm: role = "MASM"; break;
        case RichRole::Resource: role = "CVTRES"; break;
        case RichRole::Export: role = "Export"; break;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s %u.%02u", role, p->major, p->minor);
    return buf;
}

}  // namespace tessaly

namespace tessaly::identify {

namespace {

// "14.36.32532": the toolset's major, the minor the linker fields give when they belong to the
// same toolset (Visual Studio 2015 and later share the ids of 14.00), and the build.
std::string toolsetVersion(const Context& c, const RichProduct& p, std::uint16_t build) {
    const unsigned minor = c.pe.linkerMajor == p.major ? c.pe.linkerMinor : p.minor;
    return std::to_string(p.major) + "." + std::to_string(minor) + "." + std::to_string(build);
}

}  // namespace

namespace {

// The newest LINK entry: older ones come with objects and libraries.
std::optional<std::pair<RichEntry, RichProduct>> richLinker(const Context& c) {
    std::optional<std::pair<RichEntry, RichProduct>> best;
    for (const RichEntry& e : c.rich->entries) {
        const auto p = LookUpRichProduct(e.productId);
        if (!p || p->role != RichRole::Linker) continue;
        if (!best || std::tie(p->major, p->minor, e.build) > std::tie(best->second.major, best->second.minor, best->first.build))
            best = std::pair{e, *p};
    }
    return best;
}

}  // namespace

void DetectMsvc(Context& c) {
    if (!c.rich) return;
    // The program's own code: a C/C++ entry of the same build as the linker (the same Visual
    // Studio), else the newest of the linker's toolset, else the newest. Counts mislead: the
    // static runtime's objects, built by Microsoft with an older build, often outnumber the
    // program's.
    const auto linker = richLinker(c);
    const RichEntry* best = nullptr;
    std::optional<RichProduct> bestProduct;
    const auto rank = [&](const RichEntry& e, const RichProduct& p) {
        const bool sameToolset = linker && linker->second.major == p.major;
        const bool sameBuild = sameToolset && linker->first.build == e.build;
        return std::tuple(sameToolset, sameBuild, p.major, p.minor, e.build, e.count);
    };
    for (const RichEntry& e : c.rich->entries) {
        const auto p = LookUpRichProduct(e.productId);
        if (!p || (p->role != RichRole::C && p->role != RichRole::Cpp)) continue;
        if (!best || rank(e, *p) > rank(*best, *bestProduct)) {
            best = &e;
            bestProduct = p;
        }
    }
    if (!best) return;
    const std::string version = toolsetVersion(c, *bestProduct, best->build);
    c.add(FindingType::Compiler, "MSVC", version,
          "Rich header: " + std::to_string(c.rich->entries.size()) + " tools, " +
              (bestProduct->role == RichRole::C ? "C " : "C++ ") + version +
              (c.rich->checksumValid ? "" : " (checksum mismatch)"));
}

// The Microsoft linker a Rich header lists, as "14.36.32532".
std::optional<std::string> RichLinkerVersion(const Context& c) {
    if (!c.rich) return std::nullopt;
    const auto linker = richLinker(c);
    if (!linker) return std::nullopt;
    return toolsetVersion(c, linker->second, linker->first.build);
}

// Microsoft's C runtime DLLs (msvcrt, msvcrNNN, vcruntime140, ucrtbase) redistributed with
// the Rich header zeroed: their exports of the C++ exception machinery and a version resource
// that calls them Microsoft's C runtime still say who built them.
void DetectMsvcRuntimeDll(Context& c) {
    constexpr std::uint16_t kDll = 0x2000;
    using pe::resource_type::kVersion;
    if (c.rich || !(c.pe.characteristics & kDll) || c.pe.directory(kExportDirectory).rva == 0) return;
    // The DLL's own name in its export directory first: one read spares other DLLs the lookups.
    static constexpr std::string_view kCrtNames[] = {"msvcr", "msvcp", "msvcrt", "vcruntime", "ucrtbase", "concrt"};
    std::string own = PrintableAt(c.pe.bytesAt(c.pe.bytesAt(c.pe.directory(kExportDirectory).rva, 16).u32At(12), 32), 0, 32);
    std::transform(own.begin(), own.end(), own.begin(), [](char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; });
    if (std::none_of(std::begin(kCrtNames), std::end(kCrtNames), [&](std::string_view n) { return own.rfind(n, 0) == 0; })) return;
    static constexpr std::string_view kCrtExports[] = {"__CxxFrameHandler3", "_CxxThrowException", "__std_terminate",
                                                       "__RTtypeid", "_initterm", "__C_specific_handler"};
    int hits = 0;
    for (std::string_view e : kCrtExports) hits += ExportsName(c.pe, e);
    if (hits < 2) return;
    const auto info = FindResource(c.pe, kVersion, 1, 4096);
    std::string wide;
    for (char ch : std::string_view("C Runtime Library")) wide += ch, wide += '\0';
    if (!info || !Find(*info, wide)) return;
    const std::string fields = std::to_string(c.pe.linkerMajor) + "." + std::to_string(c.pe.linkerMinor);
    c.addFirst(FindingType::Compiler, "MSVC", "", "C runtime DLL " + own + ": " + std::to_string(hits) +
                   " of its exports, version resource \"C Runtime Library\", linker fields " + fields + ", no Rich header",
               Strength::Hint);
    if (!c.has(FindingType::Linker)) c.add(FindingType::Linker, "Microsoft", fields, "linker version " + fields + " of a Microsoft C runtime DLL", Strength::Hint);
}

}  // namespace tessaly::identify
