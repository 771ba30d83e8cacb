// Languages whose compilers sit on another toolchain: they hand C or LLVM output to GCC, Clang
// or Microsoft's linker, so the C toolchain's marks are there too. What tells them apart is
// what their runtime always brings: sections, exports, imports, or a pair of its own strings.
// A single string could be quoted by any program, so every string rule needs two runtime
// strings that only that runtime holds together, and is a hint; the language's name alone
// never counts.
#include <algorithm>
#include <array>

#include "identify/Detectors.h"

namespace tessaly::identify {

namespace {

// The part of a section a string rule looks at: its first kHead and last kTail bytes (all of
// it with --deep). Runtimes link their string tables early (after the program's own) or late,
// so the two ends hold them in the programs seen; a large program may push them past the
// window, which --deep then finds.
constexpr std::uint64_t kHead = 256 * 1024;
constexpr std::uint64_t kTail = 64 * 1024;

struct StringRule {
    std::string_view compiler;  // "" when the language's compiler is told apart below (D)
    std::string_view language;
    std::array<std::string_view, 2> strings;  // both must be there
};

// Sources of the strings, each from the runtime's own source:
// - OCaml: runtime/startup_aux.c reads its parameters from OCAMLRUNPARAM, else CAMLRUNPARAM.
// - GHC: rts/RtsUtils.c printRtsInfo prints the pairs ("GHC RTS", ...) and ("GHC version", ...).
// - Zig: lib/std/builtin.zig's panic messages of safety checks.
// - Nim: lib/system/fatal.nim names itself in its error path; its signal handler's message.
// - D: druntime's ClassInfo names of the exception classes every program links.
// - Crystal: src/exception/call_stack reads CRYSTAL_LOAD_DEBUG_INFO; its type names "Crystal::".
// - V: vlib/builtin's panic prints "V panic: " and the compiler's "v hash: ".
// - GraalVM native image: the image heap keeps the class names of SubstrateVM's core.
constexpr StringRule kStringRules[] = {
    // The second is the tail of the first: only a string of its own (a NUL before it) counts.
    {"OCaml", "OCaml", {"OCAMLRUNPARAM", std::string_view("\0CAMLRUNPARAM", 13)}},
    {"GHC", "Haskell", {"(\"GHC RTS\", ", "(\"GHC version\", "}},
    {"Zig", "Zig", {"reached unreachable code", "attempt to use null value"}},
    {"Nim", "Nim", {"fatal.nim", "SIGSEGV: Illegal storage access."}},
    {"", "D", {"core.exception.AssertError", "object.Throwable"}},
    {"Crystal", "Crystal", {"CRYSTAL_LOAD_DEBUG_INFO", "Crystal::"}},
    {"V", "V", {"V panic: ", "v hash: "}},
    {"GraalVM Native Image", "Java", {"com.oracle.svm.core", "org.graalvm."}},
};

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
    if (c.pe.directory(kExportDirectory).rva == 0) return std::nullopt;
    const std::vector<std::string> names = ExportedNames(c.pe, 4096);
    for (const ExportRule& r : kExportRules)
        if (std::find(names.begin(), names.end(), r.exportName) != names.end())
            return Hit{std::string(r.compiler), std::string(r.language), "export " + std::string(r.exportName), Strength::Marker};
    return std::nullopt;
}

// Swift's metadata sections (.sw5prt, .sw5tymd ... , llvm/BinaryFormat/Swift.def) and its
// runtime DLL.
std::optional<Hit> swift(const Context& c) {
    for (const SectionFacts& s : c.pe.sections)
        if (s.name.rfind(".sw5", 0) == 0) return Hit{"Swift", "Swift", s.name + " section of Swift's metadata", Strength::Marker};
    if (c.importsDll("swiftcore.dll")) return Hit{"Swift", "Swift", "imports swiftCore.dll", Strength::Marker};
    return std::nullopt;
}

// NativeAOT's own sections (dotnet/runtime's ILCompiler object writer): managed code goes to
// .managed; an executable's exports are rarely there, the section always is.
std::optional<Hit> nativeAot(const Context& c) {
    if (c.pe.section(".managed") && c.pe.section("hydrated"))
        return Hit{".NET NativeAOT", ".NET", ".managed and hydrated sections of ILCompiler", Strength::Marker};
    return std::nullopt;
}

std::optional<Hit> byStrings(const Context& c) {
    std::vector<ByteView> parts;
    for (const SectionFacts& s : c.pe.sections) {
        if (s.name != ".rdata" && s.name != ".rodata" && s.name != ".data") continue;
        parts.push_back(SectionHead(c, s, kHead));
        if (!c.options.deep && SectionDataSize(s) > kHead) parts.push_back(SectionTail(c, s, kTail));
    }
    const auto where = [&](std::string_view needle) {
        return std::any_of(parts.begin(), parts.end(), [&](ByteView v) { return Find(v, needle).has_value(); });
    };
    for (const StringRule& r : kStringRules) {
        if (!where(r.strings[0]) || !where(r.strings[1])) continue;
        std::string compiler(r.compiler);
        std::string how;
        if (r.language == "D") {
            // GDC is GCC's front end; LDC links with LLD or Microsoft's linker and carries its
            // own ldc.* runtime modules; DMD is what is left.
            if (c.has(FindingType::Compiler, "GCC")) compiler = "GDC", how = ", GCC's runtime objects";
            else if (where("ldc.attributes") || where("ldc.intrinsics")) compiler = "LDC", how = ", ldc.* modules";
            else compiler = "DMD";
        }
        const auto shown = [](std::string_view t) { return std::string(t.substr(t.find_first_not_of('\0'))); };
        return Hit{compiler, std::string(r.language),
                   "\"" + shown(r.strings[0]) + "\" and \"" + shown(r.strings[1]) + "\" of its runtime" + how, Strength::Hint};
    }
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
