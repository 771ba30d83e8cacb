// Anomalies from one table of rules, each a small check over the loader's view that returns the
// evidence it rests on (empty: the file does not show it). Section flags are winnt.h's
// IMAGE_SCN_*, the TLS directory's layout and the checksum rule come from the PE format
// documentation and the image-help library's CheckSumMappedFile description.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "facts/Chunks.h"
#include "judge/DataType.h"
#include "judge/ImportGroups.h"
#include "judge/Judge.h"
#include "judge/Passes.h"
#include "pe/ImportTable.h"
#include "pe/PeLayout.h"
#include "pe/ResourceTree.h"

namespace tessaly::judge {

namespace {

constexpr std::uint32_t kMemExecute = 0x20000000u;
constexpr std::uint32_t kMemWrite = 0x80000000u;
constexpr std::uint32_t kLargeVirtual = 64 * 1024;
// IMAGE_TLS_DIRECTORY: AddressOfCallBacks, a VA, at 12 (PE32) or 24 (PE32+).
constexpr std::uint64_t kTlsCallbacksAt32 = 12, kTlsCallbacksAt64 = 24;
constexpr std::size_t kMaxLoaderImports = 8;

std::string hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

struct Context {
    const pe::LoaderView& pe;
    bool wholeFile;
    const std::vector<pe::ImportedDll>& imports;
    const pe::ResourceTree* resources;  // walked already, or null
    const std::optional<std::uint32_t>* checksum;  // computed in a shared pass; null: compute it here
};

using Rule = std::string (*)(const Context&);

std::string entryOutsideSections(const Context& c) {
    if (c.pe.entryPoint == 0 || c.pe.sectionOf(c.pe.entryPoint)) return {};
    return "entry point " + hex(c.pe.entryPoint) + " lies in no section";
}

std::string entryInWritableSection(const Context& c) {
    if (c.pe.entryPoint == 0) return {};
    const SectionRow* s = c.pe.sectionOf(c.pe.entryPoint);
    if (!s || !(s->characteristics & kMemWrite)) return {};
    return "entry point " + hex(c.pe.entryPoint) + " lies in writable section " + s->name;
}

std::string wxSection(const Context& c) {
    std::string names;
    for (const SectionRow& s : c.pe.sections)
        if ((s.characteristics & kMemWrite) && (s.characteristics & kMemExecute)) names += (names.empty() ? "" : ", ") + s.name;
    return names.empty() ? std::string() : "writable and executable: " + names;
}

std::string checksumMismatch(const Context& c) {
    if (!c.wholeFile) return {};
    const std::uint32_t stated = HeaderChecksum(c.pe);
    if (stated == 0) return {};
    const auto computed = c.checksum ? *c.checksum : ComputeChecksum(c.pe);
    if (!computed || *computed == stated) return {};
    return "header checksum " + hex(stated) + ", computed " + hex(*computed);
}

std::string tlsCallbacks(const Context& c) {
    const auto dir = c.pe.directory(pe::kTlsDirectory);
    if (dir.rva == 0) return {};
    const ByteView tls = c.pe.bytesAt(dir.rva, 32);
    const std::uint64_t at = c.pe.pe32Plus ? kTlsCallbacksAt64 : kTlsCallbacksAt32;
    const unsigned width = c.pe.pe32Plus ? 8 : 4;
    if (!tls.holds(at, width)) return {};
    const std::uint64_t va = width == 8 ? (std::uint64_t{tls.u32At(at)} | std::uint64_t{tls.u32At(at + 4)} << 32) : tls.u32At(at);
    if (va == 0 || va < c.pe.imageBase) return {};
    const ByteView array = c.pe.bytesAt(va - c.pe.imageBase, width);
    if (!array.holds(0, width)) return {};
    const std::uint64_t first = width == 8 ? (std::uint64_t{array.u32At(0)} | std::uint64_t{array.u32At(4)} << 32) : array.u32At(0);
    if (first == 0) return {};
    return "TLS callback array at " + hex(va) + ", first callback " + hex(first);
}

std::string peInOverlay(const Context& c) {
    const std::uint64_t start = c.pe.rawEnd();
    if (start == 0 || start >= c.pe.fileSize) return {};
    // The certificate table's directory holds a file offset, not an RVA; its bytes are no overlay.
    const auto cert = c.pe.directory(pe::kSecurityDirectory);
    const std::uint64_t certStart = cert.rva, certEnd = std::uint64_t{cert.rva} + cert.size;
    std::vector<std::uint64_t> starts;
    if (cert.rva == 0 || cert.size == 0 || certStart != start) starts.push_back(start);
    if (cert.rva != 0 && cert.size != 0 && certEnd >= start && certEnd < c.pe.fileSize) starts.push_back(certEnd);
    for (const std::uint64_t at : starts)
        if (PeAt(c.pe, at, c.pe.fileSize - at)) return "a PE image starts at overlay offset " + hex(at);
    return {};
}

std::string peInResource(const Context& c) {
    std::optional<pe::ResourceTree> walked;
    const pe::ResourceTree& tree = c.resources ? *c.resources : walked.emplace(pe::WalkResourceTree(c.pe));
    for (const pe::ResourceLeaf& leaf : tree.leaves) {
        if (!leaf.fileOffset || leaf.size < pe::kDosHeaderSize) continue;
        // The resource's own bytes bound the embedded e_lfanew. Only whether a DOS header's worth
        // is held matters: reading the whole resource for it cost more than every other rule.
        if (pe::ResourceData(c.pe, leaf, pe::kDosHeaderSize).size() < pe::kDosHeaderSize) continue;
        if (!PeAt(c.pe, *leaf.fileOffset, leaf.size)) continue;
        const std::string type = leaf.type.id ? std::string(*pe::ResourceTypeName(*leaf.type.id) ? pe::ResourceTypeName(*leaf.type.id)
                                                                                                   : std::to_string(*leaf.type.id))
                                              : leaf.type.name;
        const std::string name = leaf.name.id ? std::to_string(*leaf.name.id) : leaf.name.name;
        return "resource " + type + "/" + name + " at file offset " + hex(*leaf.fileOffset) + " is a PE image";
    }
    return {};
}

std::string rawSizeZeroVirtualLarge(const Context& c) {
    std::string names;
    for (const SectionRow& s : c.pe.sections)
        if (s.sizeOfRawData == 0 && s.virtualSize >= kLargeVirtual)
            names += (names.empty() ? "" : ", ") + s.name + " (virtual size " + hex(s.virtualSize) + ")";
    return names.empty() ? std::string() : "no raw data: " + names;
}

std::string lower(std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool loaderFunction(const std::string& name) {
    static const char* const exact[] = {"GetProcAddress", "VirtualAlloc", "VirtualProtect", "VirtualFree", "ExitProcess"};
    if (startsWith(name, "LoadLibrary") || startsWith(name, "GetModuleHandle")) return true;
    return std::find_if(std::begin(exact), std::end(exact), [&](const char* e) { return name == e; }) != std::end(exact);
}

std::string loaderOnlyImports(const Context& c) {
    std::size_t count = 0;
    std::string names;
    for (const auto& dll : c.imports) {
        if (dll.functions.empty()) continue;
        const std::string dllName = lower(dll.name);
        for (const auto& f : dll.functions) {
            if ((dllName != "kernel32.dll" && dllName != "kernel32") || f.ordinal || !loaderFunction(f.name)) return {};
            names += (names.empty() ? "" : ", ") + f.name;
            if (++count > kMaxLoaderImports) return {};
        }
    }
    return count == 0 ? std::string() : "imports only " + names;
}

// The rule table: the output lists anomalies in this order.
const struct {
    const char* id;
    Rule rule;
} kRules[] = {
    {"entry_outside_sections", entryOutsideSections},
    {"entry_in_writable_section", entryInWritableSection},
    {"wx_section", wxSection},
    {"checksum_mismatch", checksumMismatch},
    {"tls_callbacks", tlsCallbacks},
    {"pe_in_overlay", peInOverlay},
    {"pe_in_resource", peInResource},
    {"raw_size_zero_virtual_large", rawSizeZeroVirtualLarge},
    {"loader_only_imports", loaderOnlyImports},
};

// A function's name without the A/W suffix of the character-set variants.
std::string_view baseName(std::string_view name) {
    if (name.size() > 1 && (name.back() == 'A' || name.back() == 'W') && std::islower(static_cast<unsigned char>(name[name.size() - 2])))
        return name.substr(0, name.size() - 1);
    return name;
}

// The table's function names sorted, each with its first row: a lookup per imported function
// instead of a walk over the whole table (large import lists made that the dearest rule).
struct GroupIndex {
    std::vector<std::pair<std::string_view, std::size_t>> rows;
    std::size_t groupRow[std::size(kImportGroups)];  // the first row of each row's behaviour
    GroupIndex() {
        for (std::size_t i = 0; i < std::size(kImportGroups); ++i) {
            rows.emplace_back(kImportGroups[i].function, i);
            groupRow[i] = i;
            for (std::size_t j = 0; j < i; ++j)
                if (std::string_view(kImportGroups[j].behaviour) == kImportGroups[i].behaviour) {
                    groupRow[i] = j;
                    break;
                }
        }
        std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    // The first row naming this function, or the table's size.
    std::size_t rowOf(std::string_view function) const {
        const auto it = std::lower_bound(rows.begin(), rows.end(), function, [](const auto& r, std::string_view f) { return r.first < f; });
        return it != rows.end() && it->first == function ? it->second : std::size(kImportGroups);
    }
};

std::vector<facts::ImportGroup> importGroups(const std::vector<pe::ImportedDll>& dlls) {
    static const GroupIndex index;
    constexpr std::size_t kNone = std::size(kImportGroups);
    // Per row of the table that first names a behaviour: its functions in import order.
    std::vector<std::vector<std::string>> found(kNone);
    for (const auto& dll : dlls)
        for (const auto& f : dll.functions) {
            if (f.name.empty()) continue;
            const std::string_view base = baseName(f.name);
            std::size_t row = index.rowOf(base);
            if (base.size() != f.name.size()) row = std::min(row, index.rowOf(f.name));
            if (row == kNone) continue;
            auto& functions = found[index.groupRow[row]];
            if (std::find(functions.begin(), functions.end(), f.name) == functions.end()) functions.push_back(f.name);
        }
    // In the table's order, whatever order the imports came in.
    std::vector<facts::ImportGroup> ordered;
    for (std::size_t row = 0; row < kNone; ++row)
        if (!found[row].empty()) ordered.push_back(facts::ImportGroup{kImportGroups[row].behaviour, std::move(found[row])});
    return ordered;
}

}  // namespace

ChecksumPass::ChecksumPass(const pe::LoaderView& pe)
    : checksumAt_(pe.eLfanew + pe::NtOptionalField(pe::optional_header::kCheckSumAt)) {}

void ChecksumPass::addWord(std::uint64_t wordAt, std::uint32_t word) {
    if (wordAt >= checksumAt_ && wordAt < checksumAt_ + 4) return;
    sum_ += word;
    sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
}

void ChecksumPass::take(std::uint64_t, ByteView piece) {
    const auto bytes = piece.span();
    std::size_t i = 0;
    if (pending_ && !bytes.empty()) {
        addWord(position_ - 1, *pending_ | std::uint32_t{static_cast<std::uint8_t>(bytes[0])} << 8);
        pending_.reset();
        i = 1;
    }
    for (; i + 1 < bytes.size(); i += 2)
        addWord(position_ + i, static_cast<std::uint8_t>(bytes[i]) | std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8);
    if (i < bytes.size()) pending_ = static_cast<std::uint8_t>(bytes[i]);
    position_ += bytes.size();
}

std::optional<std::uint32_t> ChecksumPass::finish(const pe::LoaderView& pe, std::uint64_t delivered) {
    if (delivered != pe.fileSize) return std::nullopt;
    if (pending_) {
        addWord(position_ - 1, *pending_);  // an odd length: the last byte padded with zero
        pending_.reset();
    }
    const std::uint64_t sum = (sum_ & 0xFFFF) + (sum_ >> 16);
    return static_cast<std::uint32_t>((sum & 0xFFFF) + pe.fileSize);
}

std::optional<std::uint32_t> ComputeChecksum(const pe::LoaderView& pe) {
    ChecksumPass pass(pe);
    const std::uint64_t delivered = facts::StreamOnce(pe, {&pass});
    return pass.finish(pe, delivered);
}

namespace {

facts::AnomalyFacts readAnomalies(const pe::LoaderView& pe, bool wholeFile, const std::optional<std::uint32_t>* checksum,
                                  const AlreadyRead& known) {
    facts::AnomalyFacts out;
    out.checksumJudged = wholeFile;
    // The listing the imports reader made, when it ran; read here only without it.
    std::vector<pe::ImportedDll> read;
    if (!known.imports) read = pe::ReadImportTable(pe).dlls;
    const std::vector<pe::ImportedDll>& imports = known.imports ? *known.imports : read;
    const Context context{pe, wholeFile, imports, known.resources, checksum};
    for (const auto& r : kRules) {
        std::string evidence = r.rule(context);
        if (!evidence.empty()) out.anomalies.push_back({r.id, std::move(evidence)});
    }
    out.importGroups = importGroups(imports);
    return out;
}

}  // namespace

facts::AnomalyFacts ReadAnomalies(const pe::LoaderView& pe, bool wholeFile, const AlreadyRead& known) {
    return readAnomalies(pe, wholeFile, nullptr, known);
}

facts::AnomalyFacts ReadAnomalies(const pe::LoaderView& pe, const std::optional<std::uint32_t>& checksum, const AlreadyRead& known) {
    return readAnomalies(pe, true, &checksum, known);
}

}  // namespace tessaly::judge
