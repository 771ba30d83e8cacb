// The detectors, one per toolchain family. Each reads a few named places through pe::LoaderView and
// appends what it can vouch for; Identify.cpp runs them in order of precedence.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "identify/Identify.h"
#include "identify/Search.h"

namespace tessaly::identify {

struct Context {
    Context(const pe::LoaderView& facts, const IdentifyOptions& opts, std::optional<RichHeader> richHeader)
        : pe(facts), options(opts), rich(std::move(richHeader)) {}

    const pe::LoaderView& pe;
    const IdentifyOptions& options;
    std::optional<RichHeader> rich;
    std::optional<Overlay> overlay;
    std::vector<Finding> findings;

    void add(FindingType type, std::string name, std::string version, std::string evidence,
             Strength strength = Strength::Marker) {
        findings.push_back({type, std::move(name), std::move(version), std::move(evidence), strength});
    }
    // The same, before every finding found so far: first of its type once sorted.
    void addFirst(FindingType type, std::string name, std::string version, std::string evidence,
                  Strength strength = Strength::Marker) {
        findings.insert(findings.begin(), Finding{type, std::move(name), std::move(version), std::move(evidence), strength});
    }
    bool has(FindingType type) const;
    bool has(FindingType type, const std::string& name) const;
    // Whether the import directory names that DLL (lower case); read on first use.
    bool importsDll(const std::string& lowerName) const;
    // Whether it names a DLL whose (lower case) name starts with that prefix.
    bool importsDllPrefix(const std::string& lowerPrefix) const;

private:
    mutable std::optional<std::vector<std::string>> imports_;
};

// The bytes a bounded detector looks at in a section: its first `window` bytes, or all of its
// raw data with --deep.
// Where a section's initialised data ends: the loader zero-fills past the virtual size.
std::uint64_t SectionDataSize(const SectionRow& s);
ByteView SectionHead(const Context& c, const SectionRow& s, std::uint64_t window);
// The same at the end of the section's initialised data.
ByteView SectionTail(const Context& c, const SectionRow& s, std::uint64_t window);

// Rich header (between the DOS stub and the PE header) from the file's first bytes; empty when
// absent or malformed. The search ends at e_lfanew or kRichSearchEnd, whichever comes first.
constexpr std::uint64_t kRichSearchEnd = 0x4000;
std::optional<RichHeader> DecodeRichHeader(ByteView file, std::uint32_t eLfanew);

enum class RichRole { Other, Import, Linker, C, Cpp, Msil, Basic, Masm, Resource, Export };
struct RichProduct {
    RichRole role = RichRole::Other;
    std::uint8_t major = 0;  // toolset, e.g. 14 for Visual Studio 2015 and later
    std::uint8_t minor = 0;
};
std::optional<RichProduct> LookUpRichProduct(std::uint16_t productId);

// Whether the Rich header shows few enough C/C++ objects for a program whose own code another
// compiler built (Rust, and the languages of Languages.cpp) on Microsoft's linker.
bool fewMsvcObjects(const Context& c);

// The Microsoft linker a Rich header lists, as "14.36.32532".
std::optional<std::string> RichLinkerVersion(const Context& c);

// Names what an overlay is (symbol table, certificate table, appended data).
void ClassifyOverlay(const pe::LoaderView& pe, Overlay& overlay);

// Table lookups (Details.cpp, data from data/*.inc).
// The Rust release ("1.75.0") whose rustc was built from that commit; empty when unknown.
std::string RustReleaseOf(std::string_view commit);
// Findings beside the compiler: the product that ships it (tool) and the language.
void DetectDetails(Context& c);

void DetectDotNet(Context& c);
void DetectDotNetHost(Context& c);  // apphost and single-file bundles
void DetectGo(Context& c);
void DetectRust(Context& c);
void DetectDelphi(Context& c);
void DetectFreePascal(Context& c);
void DetectVisualBasic(Context& c);
void DetectMingw(Context& c);  // Clang and GCC
void DetectMsvc(Context& c);
void DetectMsvcRuntimeDll(Context& c);  // a C runtime DLL without its Rich header
void DetectLinker(Context& c);
void DetectPackers(Context& c);
void DetectInstallers(Context& c);
void DetectFormat(Context& c);
// Languages on another toolchain (OCaml, GHC, Zig, Nim, D, Crystal, Swift, V, GraalVM, .NET
// NativeAOT): their compiler goes first, before the C toolchain underneath.
void DetectLanguages(Context& c);
// Programs that carry another program or script (PyInstaller, py2exe, AutoIt ...).
void DetectBundlers(Context& c);

}  // namespace tessaly::identify
