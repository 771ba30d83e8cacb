// Languages whose compilers sit on another toolchain: they hand C or LLVM output to GCC, Clang
// or Microsoft's linker, so the C toolchain's marks are there too. What tells them apart is
// what their runtime always brings: sections, exports, imports, or a pair of its own strings.
// A single string could be quoted by any program, so every string rule needs two runtime
// strings that only that runtime holds together, or one and the structure its toolchain always
// gives the image (Zig's panic text on LLD's output), and is a hint; the language's name alone
// never counts. OCaml's pair beside flexlink's section is a marker.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "identify/Detectors.h"

namespace tessaly::identify {

namespace {

// The part of .rdata (.rodata; .data where neither exists) a string rule looks at: its first
// kHead and last kTail bytes (all of it with --deep). Runtimes link their string tables early
// (after the program's own) or late, so the two ends hold them in the programs seen; a large
// program may push them past the window, which --deep then finds.
constexpr std::uint64_t kHead = 32 * 1024;
constexpr std::uint64_t kTail = 32 * 1024;

struct StringRule {
    std::string_view compiler;  // "" when the language's compiler is told apart below (D)
    std::string_view language;
    std::array<std::string_view, 2> strings;  // both must be there
};

// UTF-16LE, as Windows builds of OCaml hold them.
constexpr std::string_view kWideOcamlRunParam("O\0C\0A\0M\0L\0R\0U\0N\0P\0A\0R\0A\0M\0", 26);
// The wide CAMLRUNPARAM of its own: the NUL character of the string before it comes first.
constexpr std::string_view kWideCamlRunParam("\0\0C\0A\0M\0L\0R\0U\0N\0P\0A\0R\0A\0M\0", 26);

// Sources of the strings, each from the runtime's own source:
// - OCaml: runtime/startup_aux.c reads its parameters from OCAMLRUNPARAM, else CAMLRUNPARAM;
//   from 4.06 on, Windows builds read them as wide strings (its T() macro).
// - GHC: rts/RtsUtils.c printRtsInfo's first pair ("GHC RTS", "YES"), and the GHCRTS variable
//   rts/RtsFlags.c reads its options from.
// - Zig: lib/std/builtin.zig's panic messages of safety checks.
// - Nim: lib/system/fatal.nim names itself in its error path; its signal handler's message.
// - D: druntime's ClassInfo names of the exception classes every program links.
// - Crystal: src/exception/call_stack reads CRYSTAL_LOAD_DEBUG_INFO; its type names "Crystal::".
// - V: vlib/builtin's panic prints "V panic: " and the compiler's "v hash: ".
// - GraalVM native image: the image heap keeps the class names of SubstrateVM's core.
constexpr StringRule kStringRules[] = {
    // The second is the tail of the first: only a string of its own (a NUL before it) counts.
    {"OCaml", "OCaml", {"OCAMLRUNPARAM", std::string_view("\0CAMLRUNPARAM", 13)}},
    {"OCaml", "OCaml", {kWideOcamlRunParam, kWideCamlRunParam}},
    {"GHC", "Haskell", {"(\"GHC RTS\", ", std::string_view("\0GHCRTS\0", 8)}},
    {"Zig", "Zig", {"reached unreachable code", "attempt to use null value"}},
    {"Nim", "Nim", {"fatal.nim", "SIGSEGV: Illegal storage access."}},
    {"", "D", {"core.exception.AssertError", "object.Throwable"}},
    {"Crystal", "Crystal", {"CRYSTAL_LOAD_DEBUG_INFO", "Crystal::"}},
    {"V", "V", {"V panic: ", "v hash: "}},
    {"GraalVM Native Image", "Java", {"com.oracle.svm.core", "org.graalvm."}},
};

// What Zig's default panic handler (lib/std/debug.zig) writes when it panics while panicking,
// in every build mode: the text of 0.14 on and the one before it. Release builds drop the
// safety checks' messages above; this one stays unless the program brings its own handler.
// Zig links COFF images through LLD, which is the second half of this rule.
constexpr std::string_view kZigRecursivePanic[] = {"aborting due to recursive panic\n", "Panicked during a panic. Aborting.\n"};

struct ExportRule {
    std::string_view exportName;
    std::string_view compiler, language;
};
// Exports their runtimes always add: NativeAOT's DotNetRuntimeDebugHeader (dotnet/runtime
// src/coreclr/nativeaot/Runtime/DebugHeader.cpp, read by debuggers), GraalVM's isolate entry
// points of a shared library (graal_isolate.h).
constexpr ExportRule kExportRules[] = {
    {"DotNetRuntimeDebugHeader", ".NET NativeAOT", ".NET"},
    {"graal_create_isolate", "GraalVM Native Image", "Java"},
};

struct Hit {
    std::string compiler, language, evidence;
    Strength strength;
};

std::optional<Hit> byExports(const Context& c) {
    // Both link with Microsoft's linker; other images are spared the export lookups.
    if (!c.rich) return std::nullopt;
    for (const ExportRule& r : kExportRules)
        if (ExportsName(c.pe, r.exportName))
            return Hit{std::string(r.compiler), std::string(r.language), "export " + std::string(r.exportName), Strength::Marker};
    return std::nullopt;
}

// Swift's runtime DLL, which every Swift program needs, and its metadata sections (.sw5prt,
// .sw5tymd ..., llvm/BinaryFormat/Swift.def): a section's name is only a hint, as packers' are.
std::optional<Hit> swift(const Context& c) {
    if (c.importsDll("swiftcore.dll")) return Hit{"Swift", "Swift", "imports swiftCore.dll", Strength::Marker};
    for (const SectionRow& s : c.pe.sections)
        if (s.name.rfind(".sw5", 0) == 0) return Hit{"Swift", "Swift", s.name + " section of Swift's metadata", Strength::Hint};
    return std::nullopt;
}

// NativeAOT's own sections (dotnet/runtime's ILCompiler object writer: managed code in
// .managed, the dehydrated data's target in hydrated), for images whose export is missing.
std::optional<Hit> nativeAot(const Context& c) {
    if (c.pe.section(".managed") && c.pe.section("hydrated"))
        return Hit{".NET NativeAOT", ".NET", ".managed and hydrated sections of ILCompiler", Strength::Hint};
    return std::nullopt;
}

// Every needle of the string rules in one pass (Wu and Manber's shift table over byte pairs):
// the window moves by how far its last two bytes stand from the end of the shortest needle's
// length in any needle, so most steps skip several bytes and no needle costs a pass of its own.
class NeedleSet {
public:
    // At most 32 needles (the bits of scan's answer), none shorter than two bytes.
    explicit NeedleSet(std::vector<std::string_view> needles) : needles_(std::move(needles)) {
        for (std::string_view n : needles_) shortest_ = std::min(shortest_, n.size());
        shift_.fill(static_cast<std::uint8_t>(shortest_ - 1));
        for (std::string_view n : needles_)
            for (std::size_t j = 1; j < shortest_; ++j) {
                const std::uint8_t distance = static_cast<std::uint8_t>(shortest_ - 1 - j);
                std::uint8_t& slot = shift_[pair(n[j - 1], n[j])];
                slot = std::min(slot, distance);
            }
        for (std::size_t i = 0; i < needles_.size(); ++i) {
            const auto last = static_cast<std::uint16_t>(pair(needles_[i][shortest_ - 2], needles_[i][shortest_ - 1]));
            auto it = std::find_if(ends_.begin(), ends_.end(), [&](const auto& e) { return e.first == last; });
            if (it == ends_.end()) it = ends_.insert(ends_.end(), {last, 0u});
            it->second |= 1u << i;
        }
    }

    // Bit i set when needle i is in the view.
    std::uint32_t scan(ByteView view, std::uint32_t found) const {
        const auto bytes = view.span();
        const std::size_t n = bytes.size();
        const std::uint8_t* data = bytes.data();
        // Up to four steps a round with one bound check, while three of the longest stay inside.
        const std::size_t far = 3 * (shortest_ - 1);
        for (std::size_t end = shortest_ - 1; end < n;) {
            std::uint8_t step = shift_[pairAt(data + end - 1)];
            if (step != 0 && end + far < n) {
                end += step;
                if ((step = shift_[pairAt(data + end - 1)]) != 0) {
                    end += step;
                    if ((step = shift_[pairAt(data + end - 1)]) != 0) {
                        end += step;
                        step = shift_[pairAt(data + end - 1)];
                    }
                }
            }
            if (step != 0) {
                end += step;
                continue;
            }
            // Only the needles whose first shortest_ bytes end in this pair can start here, and
            // one found already need not be compared again.
            const std::size_t start = end + 1 - shortest_;
            const auto last = static_cast<std::uint16_t>(pairAt(data + end - 1));
            std::uint32_t candidates = 0;
            for (const auto& [endPair, mask] : ends_)
                if (endPair == last) candidates = mask & ~found;
            for (; candidates != 0; candidates &= candidates - 1) {
                const std::string_view needle = needles_[static_cast<std::size_t>(std::countr_zero(candidates))];
                if (start + needle.size() <= n && std::memcmp(bytes.data() + start, needle.data(), needle.size()) == 0)
                    found |= candidates & -candidates;
            }
            ++end;
        }
        return found;
    }

    std::size_t size() const { return needles_.size(); }
    std::string_view needle(std::size_t i) const { return needles_[i]; }

private:
    // A pair's slot: the two bytes as one little-endian load reads them.
    static std::size_t pair(std::uint8_t a, std::uint8_t b) { return std::size_t{b} << 8 | a; }
    static std::size_t pairAt(const std::uint8_t* p) {
        if constexpr (std::endian::native == std::endian::little) {
            std::uint16_t both;
            std::memcpy(&both, p, 2);
            return both;
        } else {
            return pair(p[0], p[1]);
        }
    }
    static std::size_t pair(char a, char b) { return pair(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)); }

    std::vector<std::string_view> needles_;
    std::size_t shortest_ = 255;
    // The pair that ends each needle's first shortest_ bytes, and which needles end so.
    std::vector<std::pair<std::uint16_t, std::uint32_t>> ends_;
    std::array<std::uint8_t, 65536> shift_{};
};

constexpr std::string_view kLdcModules[] = {"ldc.attributes", "ldc.intrinsics"};

const NeedleSet& ruleNeedles() {
    static const NeedleSet set = [] {
        std::vector<std::string_view> all;
        for (const StringRule& r : kStringRules) all.insert(all.end(), r.strings.begin(), r.strings.end());
        all.insert(all.end(), std::begin(kLdcModules), std::end(kLdcModules));
        all.insert(all.end(), std::begin(kZigRecursivePanic), std::end(kZigRecursivePanic));
        return NeedleSet(all);
    }();
    return set;
}

bool lldImage(const Context& c) { return !c.rich && c.pe.linkerMajor == 14 && c.pe.linkerMinor == 0; }

// A runtime's strings lie wherever the linker put its objects, often mid-section in a large
// program. Images whose structure already points at one of these runtimes have their string
// sections searched through for that runtime's strings alone, up to kDeepLimit in all:
// flexlink's export table section .exptbl (OCaml's native programs on Windows are linked
// through flexlink; flexdll's reloc.ml names the section), the debug help library GHC's runtime
// links on Windows for its crash dumps and stack traces, and LLD's output (Zig links through
// it). Others keep the two windows, or the whole sections with --deep. Few and long needles
// let the search skip most bytes; once a rule is met the rest is not searched. Steps stay
// small enough for the allocator's heap (the reads are kept with the file's chunks).
constexpr std::uint64_t kDeepLimit = 4 * 1024 * 1024;
constexpr std::uint64_t kDeepStep = 60 * 1024;
constexpr std::uint64_t kNeedleOverlap = 64;  // longer than any needle: a string cut by a step is read whole by the next

enum Gate : unsigned { kFlexlink = 1, kDbghelp = 2, kLld = 4 };

unsigned deepGates(const Context& c) {
    unsigned gates = 0;
    if (c.pe.section(".exptbl")) gates |= kFlexlink;
    if (c.importsDll("dbghelp.dll")) gates |= kDbghelp;
    if (lldImage(c)) gates |= kLld;
    return gates;
}

std::string gateText(unsigned gates) {
    std::string text;
    for (const auto& [gate, name] : {std::pair{kFlexlink, "flexlink's .exptbl section"}, std::pair{kDbghelp, "the dbghelp.dll import"},
                                     std::pair{kLld, "LLD's output"}})
        if (gates & gate) text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

// The needles of the runtimes each combination of gates points at, built once.
const NeedleSet& gateNeedles(unsigned gates) {
    static const std::array<NeedleSet, 8> sets = [] {
        const auto make = [](unsigned g) {
            std::vector<std::string_view> all;
            for (const StringRule& r : kStringRules)
                if (((g & kFlexlink) && r.language == "OCaml") || ((g & kDbghelp) && r.language == "Haskell"))
                    all.insert(all.end(), r.strings.begin(), r.strings.end());
            if (g & kLld) all.insert(all.end(), std::begin(kZigRecursivePanic), std::end(kZigRecursivePanic));
            if (all.empty()) all.push_back(kZigRecursivePanic[0]);  // gate 0 is never searched with
            return NeedleSet(all);
        };
        return std::array<NeedleSet, 8>{make(0), make(1), make(2), make(3), make(4), make(5), make(6), make(7)};
    }();
    return sets[gates & 7u];
}

std::optional<Hit> byStrings(const Context& c) {
    // A program with many objects of Microsoft's C or C++ compiler is C or C++: the runtimes
    // here bring a handful at most.
    if (c.rich && !fewMsvcObjects(c)) return std::nullopt;
    // Compilers with a language of their own have named it already.
    for (const char* own : {"Go", "Rust", "Delphi", "Free Pascal", "Visual Basic 6", "Visual Basic 5"})
        if (c.has(FindingType::Compiler, own)) return std::nullopt;
    std::vector<const SectionRow*> sections;
    const bool rdata = c.pe.section(".rdata") || c.pe.section(".rodata");
    for (const SectionRow& s : c.pe.sections)
        if (s.name == ".rdata" || s.name == ".rodata" || (s.name == ".data" && !rdata)) sections.push_back(&s);
    std::vector<std::string_view> seen;
    const auto keep = [&](const NeedleSet& set, std::uint32_t bits) {
        for (std::size_t i = 0; i < set.size(); ++i)
            if (bits >> i & 1u) seen.push_back(set.needle(i));
    };
    const auto where = [&](std::string_view needle) { return std::find(seen.begin(), seen.end(), needle) != seen.end(); };
    const auto ruleMet = [&] {
        for (const StringRule& r : kStringRules)
            if (where(r.strings[0]) && where(r.strings[1])) return true;
        return lldImage(c) && (where(kZigRecursivePanic[0]) || where(kZigRecursivePanic[1]));
    };
    std::uint32_t found = 0;
    for (const SectionRow* s : sections) {
        found = ruleNeedles().scan(SectionHead(c, *s, kHead), found);
        if (!c.options.deep && SectionDataSize(*s) > kHead) found = ruleNeedles().scan(SectionTail(c, *s, kTail), found);
    }
    keep(ruleNeedles(), found);
    const unsigned gates = c.options.deep || ruleMet() ? 0u : deepGates(c);
    if (gates != 0) {
        const NeedleSet& needles = gateNeedles(gates);
        std::uint64_t budget = kDeepLimit;
        std::uint32_t deepFound = 0;
        for (const SectionRow* s : sections) {
            const std::uint64_t size = SectionDataSize(*s);
            for (std::uint64_t start = 0; start < size && budget > 0 && !ruleMet(); start += kDeepStep) {
                const std::uint64_t take = std::min({kDeepStep + kNeedleOverlap, size - start, budget});
                deepFound = needles.scan(c.pe.read(std::uint64_t{s->pointerToRawData} + start, take), deepFound);
                budget -= std::min(budget, kDeepStep);
                keep(needles, deepFound);
            }
        }
    }
    const std::string whereSearched = gates == 0 ? "" : ", searched through for " + gateText(gates);
    const auto shown = [](std::string_view t) {
        std::string text(t.substr(t.find_first_not_of('\0')));
        text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());  // the wide strings, as text
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    };
    for (const StringRule& r : kStringRules) {
        if (!where(r.strings[0]) || !where(r.strings[1])) continue;
        std::string compiler(r.compiler);
        std::string how;
        if (r.language == "D") {
            // GDC is GCC's front end; LDC links with LLD or Microsoft's linker and carries its
            // own ldc.* runtime modules; DMD is what is left.
            if (c.has(FindingType::Compiler, "GCC")) compiler = "GDC", how = ", GCC's runtime objects";
            else if (where(kLdcModules[0]) || where(kLdcModules[1])) compiler = "LDC", how = ", ldc.* modules";
            else compiler = "DMD";
        }
        if (r.strings[0] == kWideOcamlRunParam) how = " (UTF-16)";
        // flexlink's section beside OCaml's runtime strings: what only OCaml's toolchain leaves.
        const bool flexlink = r.language == "OCaml" && c.pe.section(".exptbl");
        if (flexlink) how += ", flexlink's .exptbl section";
        return Hit{compiler, std::string(r.language),
                   "\"" + shown(r.strings[0]) + "\" and \"" + shown(r.strings[1]) + "\" of its runtime" + how + whereSearched,
                   flexlink ? Strength::Marker : Strength::Hint};
    }
    for (const std::string_view text : kZigRecursivePanic)
        if (lldImage(c) && where(text))
            return Hit{"Zig", "Zig", "\"" + shown(text) + "\" of Zig's panic handler, LLD-linked image" + whereSearched, Strength::Hint};
    return std::nullopt;
}

}  // namespace

void DetectLanguages(Context& c) {
    if (c.has(FindingType::Compiler, ".NET")) return;
    std::optional<Hit> hit = byExports(c);
    if (!hit) hit = swift(c);
    if (!hit) hit = nativeAot(c);
    if (!hit) hit = byStrings(c);
    if (!hit) return;
    // First: the compiler of the program's own code. The C toolchain found before stays as a
    // second compiler finding.
    c.addFirst(FindingType::Compiler, hit->compiler, "", hit->evidence, hit->strength);
    c.addFirst(FindingType::Language, hit->language, "", "compiled by " + hit->compiler, hit->strength);
}

}  // namespace tessaly::identify
