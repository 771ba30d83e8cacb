#include "identify/Identify.h"

#include <algorithm>

#include "identify/Detectors.h"

namespace tessaly {

const char* FindingTypeName(FindingType t) {
    switch (t) {
        case FindingType::Compiler: return "compiler";
        case FindingType::Linker: return "linker";
        case FindingType::Packer: return "packer";
        case FindingType::Installer: return "installer";
        case FindingType::Format: return "format";
        case FindingType::Library: return "library";
        case FindingType::Tool: return "tool";
        case FindingType::Language: return "language";
        case FindingType::Bundler: return "bundler";
    }
    return "";
}

const char* StrengthName(Strength s) { return s == Strength::Hint ? "hint" : "marker"; }

const char* OverlayKindName(OverlayKind kind) {
    switch (kind) {
        case OverlayKind::AppendedData: return "appended data";
        case OverlayKind::SymbolTable: return "symbol table";
        case OverlayKind::CertificateTable: return "certificate table";
        case OverlayKind::DataAfterCertificate: return "appended data after a certificate";
    }
    return "";
}

const Finding* FirstFinding(const Identification& id, FindingType type) {
    for (const Finding& f : id.findings)
        if (f.type == type) return &f;
    return nullptr;
}

}  // namespace tessaly

namespace tessaly::identify {

bool Context::has(FindingType type) const {
    return std::any_of(findings.begin(), findings.end(), [&](const Finding& f) { return f.type == type; });
}

bool Context::has(FindingType type, const std::string& name) const {
    return std::any_of(findings.begin(), findings.end(), [&](const Finding& f) { return f.type == type && f.name == name; });
}

bool Context::importsDll(const std::string& lowerName) const {
    if (!imports_) imports_ = ImportedDllNames(pe);
    return std::find(imports_->begin(), imports_->end(), lowerName) != imports_->end();
}

bool Context::importsDllPrefix(const std::string& lowerPrefix) const {
    if (!imports_) imports_ = ImportedDllNames(pe);
    return std::any_of(imports_->begin(), imports_->end(), [&](const std::string& n) { return n.rfind(lowerPrefix, 0) == 0; });
}

std::uint64_t SectionDataSize(const SectionRow& s) {
    return s.virtualSize != 0 ? std::min(s.virtualSize, s.sizeOfRawData) : s.sizeOfRawData;
}

namespace {

// A small section is read whole once: its head and tail then come from the same read.
constexpr std::uint64_t kWholeSection = 64 * 1024;

ByteView sectionPart(const Context& c, const SectionRow& s, std::uint64_t offset, std::uint64_t count) {
    const std::uint64_t size = SectionDataSize(s);
    if (size <= kWholeSection) return c.pe.read(s.pointerToRawData, size).sub(offset, count);
    return c.pe.read(std::uint64_t{s.pointerToRawData} + offset, count);
}

}  // namespace

ByteView SectionHead(const Context& c, const SectionRow& s, std::uint64_t window) {
    return sectionPart(c, s, 0, c.options.deep ? SectionDataSize(s) : std::min<std::uint64_t>(window, SectionDataSize(s)));
}

ByteView SectionTail(const Context& c, const SectionRow& s, std::uint64_t window) {
    const std::uint64_t size = SectionDataSize(s);
    const std::uint64_t take = c.options.deep ? size : std::min(window, size);
    return sectionPart(c, s, size - take, take);
}

namespace {

void linkerVersionText(const pe::LoaderView& pe, std::string& out) {
    out = std::to_string(pe.linkerMajor) + "." + std::to_string(pe.linkerMinor);
}

}  // namespace

// One linker at most, from the strongest evidence: the Rich header's LINK entry, then the
// version fields as each linker writes them (Go's 3.0, Borland's 2.25, LLD's 14.0 without a
// Rich header, GNU ld's binutils version 2.x). .NET assemblies come from compilers that write
// the fields themselves, so they name no linker.
void DetectLinker(Context& c) {
    const pe::LoaderView& pe = c.pe;
    if (c.has(FindingType::Linker)) return;  // a compiler's detector named its own linker
    std::string fields;
    linkerVersionText(pe, fields);
    if (const auto rich = RichLinkerVersion(c)) {
        c.add(FindingType::Linker, "Microsoft", *rich,
              "Rich header: " + std::to_string(c.rich->entries.size()) + " tools, link " + *rich);
        return;
    }
    if (c.has(FindingType::Format, ".NET assembly")) return;
    if (pe.linkerMajor == 3 && pe.linkerMinor == 0 && c.has(FindingType::Compiler, "Go")) {
        c.add(FindingType::Linker, "Go", "", "linker version 3.0 of Go's linker");
    } else if (pe.linkerMajor == 2 && pe.linkerMinor == 25 && c.has(FindingType::Compiler, "Delphi")) {
        c.add(FindingType::Linker, "Borland", "2.25", "linker version 2.25");
    } else if (pe.linkerMajor == 14 && pe.linkerMinor == 0 && !c.rich) {
        c.add(FindingType::Linker, "LLD", "",
              std::string("linker version 14.0 without a Rich header") + (pe.section(".buildid") ? ", .buildid section" : ""));
    } else if (pe.linkerMajor == 2 && pe.linkerMinor >= 10 && pe.linkerMinor <= 99) {
        c.add(FindingType::Linker, "GNU", fields, "linker version " + fields + " (binutils)");
    } else if (c.rich) {
        c.add(FindingType::Linker, "Microsoft", fields, "Rich header, linker version " + fields);
    }
}

void DetectFormat(Context& c) {
    // Subsystems 10-13 (PE format documentation, "Windows Subsystem").
    static constexpr const char* kEfi[] = {"EFI application", "EFI boot service driver", "EFI runtime driver", "EFI ROM image"};
    if (c.pe.subsystem >= 10 && c.pe.subsystem <= 13)
        c.add(FindingType::Format, kEfi[c.pe.subsystem - 10], "", "subsystem " + std::to_string(c.pe.subsystem));
}

}  // namespace tessaly::identify

namespace tessaly {

namespace {

Identification identifyFrom(const pe::LoaderView& image, const IdentifyOptions& options) {
    using namespace identify;
    Identification id;
    const pe::LoaderView* pe = &image;
    const ByteSource& source = *image.source;
    const ByteView dosPart = source.read(0, std::min<std::uint64_t>(pe->eLfanew, kRichSearchEnd) + 8);
    Context c(*pe, options, DecodeRichHeader(dosPart, pe->eLfanew));
    const std::uint64_t end = pe->rawEnd();
    if (end > 0 && source.size() > end) {
        c.overlay = Overlay{end, source.size() - end};
        ClassifyOverlay(*pe, *c.overlay);
    }

    // Precedence: the first compiler found is the one that built the program's own code;
    // runtimes and CRT objects of other compilers come after it.
    DetectDotNet(c);
    // A .NET assembly's compiler is .NET whatever its language; only a mixed-mode image's
    // native part (in the Rich header) is worth naming beside it.
    if (!c.has(FindingType::Compiler, ".NET")) {
        DetectGo(c);
        if (!c.has(FindingType::Compiler, "Go")) DetectRust(c);
        DetectDelphi(c);
        DetectVisualBasic(c);
        DetectMingw(c);
    }
    DetectMsvc(c);
    DetectMsvcRuntimeDll(c);
    // Its marker may lie anywhere in the first part of two sections: looked for only when no
    // other compiler has a claim.
    if (!c.has(FindingType::Compiler)) DetectFreePascal(c);
    if (!c.has(FindingType::Compiler) && c.pe.linkerMajor == 2 && c.pe.linkerMinor >= 10 && !c.rich &&
        c.pe.directory(kComDescriptor).rva == 0)
        c.add(FindingType::Compiler, "GCC", "", "GNU ld output with no other compiler's marker");
    // LLD is driven by clang (rustc and Go have their own marks, read above).
    if (!c.has(FindingType::Compiler) && c.pe.linkerMajor == 14 && c.pe.linkerMinor == 0 && !c.rich &&
        c.pe.directory(kComDescriptor).rva == 0)
        c.add(FindingType::Compiler, "Clang", "", "LLD output with no other compiler's marker");
    DetectLanguages(c);
    DetectLinker(c);
    DetectDetails(c);
    DetectPackers(c);
    DetectInstallers(c);
    DetectFormat(c);
    DetectDotNetHost(c);
    DetectBundlers(c);

    // One finding per type and name, in type order, first found first.
    std::vector<Finding> unique;
    for (Finding& f : c.findings) {
        const bool seen = std::any_of(unique.begin(), unique.end(),
                                      [&](const Finding& u) { return u.type == f.type && u.name == f.name; });
        if (!seen) unique.push_back(std::move(f));
    }
    std::stable_sort(unique.begin(), unique.end(),
                     [](const Finding& a, const Finding& b) { return static_cast<int>(a.type) < static_cast<int>(b.type); });
    id.findings = std::move(unique);
    id.overlay = c.overlay;
    id.rich = std::move(c.rich);
    return id;
}

}  // namespace

Identification Identify(const pe::LoaderView& image, const IdentifyOptions& options) {
    return identifyFrom(image, options);
}

Identification IdentifySource(const ByteSource& source, const IdentifyOptions& options) {
    const auto image = pe::ParseLoaderView(source);
    return image ? identifyFrom(*image, options) : Identification{};
}

Identification IdentifyImage(const ByteView& file, const IdentifyOptions& options) {
    return IdentifySource(MemorySource(file), options);
}

}  // namespace tessaly
