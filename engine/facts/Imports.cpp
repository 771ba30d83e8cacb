// The import listing (read by pe/ImportTable) and its import hash.
#include <algorithm>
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

// pefile's character sets for names it accepts (is_valid_dos_filename, is_valid_function_name),
// as tables: the import hash asks for every character of every name.
struct CharSet {
    bool allowed[256] = {};
    explicit CharSet(std::string_view extra) {
        for (int c = 0; c < 256; ++c)
            allowed[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        for (const char c : extra) allowed[static_cast<unsigned char>(c)] = true;
    }
    bool all(std::string_view s) const {
        for (const char c : s)
            if (!allowed[static_cast<unsigned char>(c)]) return false;
        return true;
    }
};
bool validDllName(std::string_view s) {
    static const CharSet set("!#$%&'()-@^_`{}~+,.;=[]\\/");
    return set.all(s);
}
bool validFunctionName(std::string_view s) {
    static const CharSet set("._?@$()<>");
    return set.all(s);
}

}  // namespace

// The normalisation of pefile's get_imphash(), followed exactly so the hash matches feeds keyed
// on it: ordinary imports only (no delay-load ones), in file order; the DLL name lower-cased with
// a final ".dll", ".ocx" or ".sys" dropped (a name with characters pefile refuses reads
// "*invalid*"); a function by name lower-cased (names with characters pefile refuses are left
// out), by ordinal the Winsock/OLE Automation name when the table knows it, else "ord<n>";
// entries "dll.function" joined by "," and hashed with MD5.
std::string ImportHash(const std::vector<ImportedDll>& dlls) {
    // Appended in place: a string per function cost more than the digest.
    const auto appendLower = [](std::string& out, std::string_view s) {
        for (const char c : s) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    };
    std::string joined;
    bool any = false;
    for (const ImportedDll& dll : dlls) {
        if (dll.delayLoad) continue;
        const std::string dllLower = validDllName(dll.name) ? lower(dll.name) : "*invalid*";
        std::string_view lib = dllLower;
        const auto dot = lib.rfind('.');
        if (dot != std::string_view::npos) {
            const std::string_view ext = lib.substr(dot + 1);
            if (ext == "dll" || ext == "ocx" || ext == "sys") lib = lib.substr(0, dot);
        }
        for (const ImportedFunction& f : dll.functions) {
            if (!f.ordinal && (f.name.empty() || !validFunctionName(f.name))) continue;
            if (any) joined += ',';
            joined += lib;
            joined += '.';
            if (f.ordinal) {
                if (const char* known = ordinalName(dllLower, *f.ordinal)) appendLower(joined, known);
                else joined += "ord" + std::to_string(*f.ordinal);
            } else {
                appendLower(joined, f.name);
            }
            any = true;
        }
    }
    return Digest("md5", ByteView({reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size()}));
}

const char* OrdinalImportName(std::string_view dll, std::uint16_t ordinal) { return ordinalName(lower(std::string(dll)), ordinal); }

ImportFacts ReadImports(const pe::LoaderView& pe) {
    pe::ImportTable table = pe::ReadImportTable(pe);
    ImportFacts out{std::move(table.dlls), "", std::move(table.status)};
    // pefile has no import directory, and so no hash, when no ordinary DLL lists a function.
    const bool any = std::any_of(out.dlls.begin(), out.dlls.end(),
                                 [](const ImportedDll& d) { return !d.delayLoad && !d.functions.empty(); });
    if (any) out.imphash = ImportHash(out.dlls);
    return out;
}

}  // namespace tessaly::facts
