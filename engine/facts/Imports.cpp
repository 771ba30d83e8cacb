// Import and delay-load import tables (PE format documentation, "The .idata Section" and
// "Delay-Load Import Tables"), and the import hash.
#include <algorithm>
#include <set>
#include <string_view>

#include "facts/Crypto.h"
#include "facts/Facts.h"

namespace tessaly::facts {

namespace {

struct OrdinalName {
    std::uint16_t ordinal;
    const char* name;
};
#include "OrdinalNames.inc"

// Beyond these a table is not a real one; the listing ends there with a status.
constexpr std::size_t kMaxDlls = 4096;
constexpr std::size_t kMaxFunctions = 65536;  // over all DLLs
constexpr std::uint64_t kMaxNameLength = 512;

constexpr std::uint32_t kImportDescriptorSize = 20;
constexpr std::uint32_t kDelayDescriptorSize = 32;
constexpr std::size_t kDelayImportDirectory = 13;

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

const char* ordinalName(std::string_view dllLower, std::uint16_t ordinal) {
    auto find = [&](const auto& table) -> const char* {
        const auto it = std::lower_bound(std::begin(table), std::end(table), ordinal,
                                         [](const OrdinalName& row, std::uint16_t o) { return row.ordinal < o; });
        return it != std::end(table) && it->ordinal == ordinal ? it->name : nullptr;
    };
    if (dllLower == "ws2_32.dll" || dllLower == "wsock32.dll") return find(kWs2_32Names);
    if (dllLower == "oleaut32.dll") return find(kOleaut32Names);
    return nullptr;
}

struct Reader {
    const pe::LoaderView& pe;
    ImportFacts& out;
    std::size_t functions = 0;

    bool fail(const char* why) {
        if (out.status.empty()) out.status = why;
        return false;
    }

    // One thunk table: names or ordinals until a zero entry. False when the listing must end.
    bool readThunks(std::uint64_t tableRva, std::uint64_t addressBias, ImportedDll& dll) {
        const std::uint64_t width = pe.pe32Plus ? 8 : 4;
        const std::uint64_t ordinalFlag = pe.pe32Plus ? 1ull << 63 : 1ull << 31;
        const ByteView table = pe.bytesAt(tableRva, width * (kMaxFunctions + 1));
        for (std::uint64_t at = 0;; at += width) {
            if (!table.holds(at, width)) return fail("thunks run past the end of the data");
            const std::uint64_t value = width == 8 ? std::uint64_t{table.u32At(at + 4)} << 32 | table.u32At(at) : table.u32At(at);
            if (value == 0) return true;
            if (++functions > kMaxFunctions) return fail("too many imported functions");
            ImportedFunction f;
            if (value & ordinalFlag) {
                f.ordinal = static_cast<std::uint16_t>(value & 0xFFFF);
            } else {
                const std::uint64_t nameRva = (value & 0x7FFFFFFFu) - addressBias;
                const ByteView hintName = pe.bytesAt(nameRva, 2 + kMaxNameLength);
                const auto name = hintName.tryCString(2, kMaxNameLength);
                if (!hintName.holds(0, 2) || !name) return fail("an import name lies past the end of the data");
                f.hint = hintName.u16At(0);
                f.name = *name;
            }
            dll.functions.push_back(std::move(f));
        }
    }

    std::optional<std::string> dllName(std::uint64_t rva) {
        const auto name = pe.bytesAt(rva, kMaxNameLength).tryCString(0, kMaxNameLength);
        if (!name) fail("a DLL name lies past the end of the data");
        return name;
    }

    void ordinary() {
        const auto dir = pe.directory(identify::kImportDirectory);
        if (dir.rva == 0) return;
        const ByteView table = pe.bytesAt(dir.rva, kImportDescriptorSize * (kMaxDlls + 1));
        std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
        for (std::uint64_t at = 0;; at += kImportDescriptorSize) {
            if (!table.holds(at, kImportDescriptorSize)) return void(fail("import descriptors run past the end of the data"));
            const ByteView d = table.sub(at, kImportDescriptorSize);
            const std::uint32_t lookup = d.u32At(0), nameRva = d.u32At(12), iat = d.u32At(16);
            if (lookup == 0 && d.u32At(4) == 0 && d.u32At(8) == 0 && nameRva == 0 && iat == 0) return;
            if (out.dlls.size() >= kMaxDlls) return void(fail("too many import descriptors"));
            // The same thunks named twice only happen in a table that repeats itself.
            if (!seen.insert({lookup, iat}).second) return void(fail("import descriptors repeat"));
            if (nameRva == 0) continue;  // the loader would stop here; pefile skips it
            const auto name = dllName(nameRva);
            if (!name) return;
            ImportedDll dll{*name, false, {}};
            const bool ok = readThunks(lookup != 0 ? lookup : iat, 0, dll);
            out.dlls.push_back(std::move(dll));
            if (!ok) return;
        }
    }

    void delayed() {
        const auto dir = pe.directory(kDelayImportDirectory);
        if (dir.rva == 0) return;
        const ByteView table = pe.bytesAt(dir.rva, kDelayDescriptorSize * (kMaxDlls + 1));
        std::set<std::uint32_t> seen;
        for (std::uint64_t at = 0;; at += kDelayDescriptorSize) {
            if (!table.holds(at, kDelayDescriptorSize)) return void(fail("delay-load descriptors run past the end of the data"));
            const ByteView d = table.sub(at, kDelayDescriptorSize);
            const std::uint32_t attributes = d.u32At(0), nameField = d.u32At(4), names = d.u32At(16);
            if (nameField == 0) return;
            if (out.dlls.size() >= kMaxDlls) return void(fail("too many import descriptors"));
            if (!seen.insert(names).second) return void(fail("delay-load descriptors repeat"));
            // Version 1 descriptors (attribute bit 0 set) hold RVAs; the older ones hold addresses.
            const std::uint64_t bias = (attributes & 1) ? 0 : static_cast<std::uint32_t>(pe.imageBase);
            const auto name = dllName(nameField - bias);
            if (!name) return;
            ImportedDll dll{*name, true, {}};
            const bool ok = names == 0 || readThunks(static_cast<std::uint32_t>(names - bias), bias, dll);
            out.dlls.push_back(std::move(dll));
            if (!ok) return;
        }
    }
};

// pefile's character sets for names it accepts (is_valid_dos_filename, is_valid_function_name).
bool validDllName(std::string_view s) {
    for (const char c : s) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("!#$%&'()-@^_`{}~+,.;=[]\\/").find(c) == std::string_view::npos) return false;
    }
    return true;
}
bool validFunctionName(std::string_view s) {
    for (const char c : s) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("._?@$()<>").find(c) == std::string_view::npos) return false;
    }
    return true;
}

}  // namespace

// The normalisation of pefile's get_imphash(), followed exactly so the hash matches feeds keyed
// on it: ordinary imports only (no delay-load ones), in file order; the DLL name lower-cased with
// a final ".dll", ".ocx" or ".sys" dropped (a name with characters pefile refuses reads
// "*invalid*"); a function by name lower-cased (names with characters pefile refuses are left
// out), by ordinal the Winsock/OLE Automation name when the table knows it, else "ord<n>";
// entries "dll.function" joined by "," and hashed with MD5.
std::string ImportHash(const std::vector<ImportedDll>& dlls) {
    std::string joined;
    bool any = false;
    for (const ImportedDll& dll : dlls) {
        if (dll.delayLoad) continue;
        const std::string dllLower = validDllName(dll.name) ? lower(dll.name) : "*invalid*";
        std::string lib = dllLower;
        const auto dot = lib.rfind('.');
        if (dot != std::string::npos) {
            const std::string ext = lib.substr(dot + 1);
            if (ext == "dll" || ext == "ocx" || ext == "sys") lib.resize(dot);
        }
        for (const ImportedFunction& f : dll.functions) {
            std::string name;
            if (f.ordinal) {
                const char* known = ordinalName(dllLower, *f.ordinal);
                name = known ? known : "ord" + std::to_string(*f.ordinal);
            } else {
                if (f.name.empty() || !validFunctionName(f.name)) continue;
                name = f.name;
            }
            joined += (any ? "," : "") + lib + "." + lower(name);
            any = true;
        }
    }
    return Digest("md5", ByteView({reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()}));
}

const char* OrdinalImportName(std::string_view dll, std::uint16_t ordinal) { return ordinalName(lower(std::string(dll)), ordinal); }

ImportFacts ReadImports(const pe::LoaderView& pe) {
    ImportFacts out;
    Reader reader{pe, out};
    reader.ordinary();
    reader.delayed();
    // pefile has no import directory, and so no hash, when no ordinary DLL lists a function.
    const bool any = std::any_of(out.dlls.begin(), out.dlls.end(),
                                 [](const ImportedDll& d) { return !d.delayLoad && !d.functions.empty(); });
    if (any) out.imphash = ImportHash(out.dlls);
    return out;
}

}  // namespace tessaly::facts
