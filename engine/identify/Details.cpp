// What analysts want beside the compiler's name: the product that ships it (tool), the
// language, and releases looked up from tables of public facts (data/*.inc name their sources).
#include <algorithm>
#include <array>
#include <cstdio>

#include "identify/Detectors.h"

namespace tessaly::identify {

namespace {

struct RustRelease {
    std::string_view commit;  // first nine hex digits
    std::string_view release;
};
constexpr RustRelease kRustReleases[] = {
#include "../../data/rust_releases.inc"
};

struct MsvcProduct {
    unsigned major, minor, firstBuild, lastBuild;
    std::string_view product, release;
};
constexpr MsvcProduct kMsvcProducts[] = {
#include "../../data/msvc_products.inc"
};

// "14.36.32532" -> {14, 36, 32532}; empty unless three numbers.
std::optional<std::array<unsigned, 3>> threeNumbers(const std::string& text) {
    unsigned a = 0, b = 0, c = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%u.%u.%u%c", &a, &b, &c, &tail) != 3) return std::nullopt;
    return std::array<unsigned, 3>{a, b, c};
}

// cl.exe numbers itself apart from the toolset: 8.0 is cl 14.00, 12.0 cl 18.00, and every
// toolset 14.x is cl 19.x.
std::string clVersion(const std::array<unsigned, 3>& v) {
    const unsigned major = v[0] >= 14 ? 19 : v[0] + 6;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%02u.%u", major, v[1], v[2]);
    return buf;
}

void addTool(Context& c) {
    const Finding* linker = nullptr;
    for (const Finding& f : c.findings)
        if (f.type == FindingType::Linker && f.name == "Microsoft") linker = &f;
    if (!linker || !c.rich) return;
    const auto v = threeNumbers(linker->version);
    if (!v) return;
    for (const MsvcProduct& p : kMsvcProducts) {
        if (p.major != (*v)[0] || p.minor != (*v)[1] || (*v)[2] < p.firstBuild || (*v)[2] > p.lastBuild) continue;
        std::string evidence = "link " + linker->version;
        for (const Finding& f : c.findings)
            if (f.type == FindingType::Compiler && f.name == "MSVC") {
                if (const auto cv = threeNumbers(f.version)) evidence += ", cl " + clVersion(*cv);
                break;
            }
        c.add(FindingType::Tool, std::string(p.product), std::string(p.release), evidence);
        return;
    }
}

// C or C++ from the Rich header's entries of the compiler's own build.
void msvcLanguage(Context& c, const Finding& compiler) {
    const auto v = threeNumbers(compiler.version);
    if (!v || !c.rich) return;
    unsigned cpp = 0, cc = 0, msil = 0;
    for (const RichEntry& e : c.rich->entries) {
        const auto p = LookUpRichProduct(e.productId);
        if (!p || e.build != (*v)[2]) continue;
        if (p->role == RichRole::Cpp) cpp += e.count;
        else if (p->role == RichRole::C) cc += e.count;
        else if (p->role == RichRole::Msil) msil += e.count;
    }
    const std::string build = std::to_string((*v)[2]);
    if (msil) c.add(FindingType::Language, "C++/CLI", "", "Rich header: " + std::to_string(msil) + " MSIL objects of build " + build);
    // The static runtime's objects share the build: the larger share names the language.
    else if (cpp && cpp >= cc)
        c.add(FindingType::Language, "C++", "", "Rich header: " + std::to_string(cpp) + " C++ and " + std::to_string(cc) + " C objects of build " + build);
    else if (cc)
        c.add(FindingType::Language, "C", "", "Rich header: " + std::to_string(cc) + " C and " + std::to_string(cpp) + " C++ objects of build " + build);
}

// GCC's and Clang's runtime DLLs tell the language of the code that needs them.
void mingwLanguage(Context& c) {
    struct Runtime {
        const char* prefix;
        const char* language;
    };
    static constexpr Runtime kRuntimes[] = {
        {"libgfortran-", "Fortran"}, {"libgnat-", "Ada"}, {"libobjc-", "Objective-C"},
        {"libstdc++-", "C++"},       {"libc++.dll", "C++"},
    };
    for (const Runtime& r : kRuntimes)
        if (c.importsDllPrefix(r.prefix)) {
            c.add(FindingType::Language, r.language, "", std::string("imports ") + r.prefix + (r.prefix[std::string_view(r.prefix).size() - 1] == '-' ? "*.dll" : ""));
            return;
        }
    // GNAT links its runtime statically by default; its binder's main unit, linked first,
    // holds "GNAT Version: ..." at the start of .rdata.
    constexpr std::uint64_t kGnatWindow = 4096;
    if (const SectionRow* rdata = c.pe.section(".rdata")) {
        const ByteView head = SectionHead(c, *rdata, kGnatWindow);
        if (const auto at = Find(head, "GNAT Version: "))
            c.add(FindingType::Language, "Ada", "", "\"" + PrintableAt(head, *at, 40) + "\" in .rdata");
    }
}

}  // namespace

std::string RustReleaseOf(std::string_view commit) {
    for (const RustRelease& r : kRustReleases)
        if (commit.substr(0, r.commit.size()) == r.commit) return std::string(r.release);
    return {};
}

void DetectDetails(Context& c) {
    addTool(c);
    const Finding* first = nullptr;
    for (const Finding& f : c.findings)
        if (f.type == FindingType::Compiler) {
            first = &f;
            break;
        }
    if (!first) return;
    const Finding compiler = *first;  // adding findings may move them
    static constexpr std::pair<std::string_view, std::string_view> kFixed[] = {
        {"Go", "Go"}, {"Rust", "Rust"}, {"Delphi", "Object Pascal"}, {"Free Pascal", "Pascal"},
        {"Visual Basic 6", "Visual Basic"}, {"Visual Basic 5", "Visual Basic"},
    };
    for (const auto& [name, language] : kFixed)
        if (compiler.name == name) {
            c.add(FindingType::Language, std::string(language), "", "compiled by " + compiler.name);
            return;
        }
    if (compiler.name == "MSVC") msvcLanguage(c, compiler);
    else if (compiler.name == "GCC" || compiler.name == "Clang") mingwLanguage(c);
}

}  // namespace tessaly::identify
