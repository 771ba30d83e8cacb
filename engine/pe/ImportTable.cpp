#include "pe/ImportTable.h"

#include <set>
#include <utility>

#include "pe/PeLayout.h"

namespace tessaly::pe {

namespace {

namespace imp = import_descriptor;
namespace delay = delay_descriptor;

// The descriptors of a directory, at most maxCount, each as its bytes; visit returns false to
// stop. False when the table runs past the end of the data before visit stopped it.
template <typename Visit>
bool forEachDescriptor(const LoaderView& pe, std::size_t directory, std::uint64_t size, std::uint64_t maxCount,
                       Visit&& visit) {
    TableReader table(pe, pe.directory(directory).rva, size * maxCount);
    for (std::uint64_t at = 0;; at += size) {
        const auto descriptor = table.at(at, size);
        if (!descriptor) return false;
        if (!visit(*descriptor)) return true;
    }
}

struct Reader {
    const LoaderView& pe;
    ImportTable& out;
    std::size_t functions = 0;

    bool fail(const char* why) {
        if (out.status.empty()) out.status = why;
        return false;
    }

    // One thunk table: names or ordinals until a zero entry. False when the listing must end.
    bool readThunks(std::uint64_t tableRva, std::uint64_t addressBias, ImportedDll& dll) {
        const std::uint64_t width = pe.pe32Plus ? 8 : 4;
        const std::uint64_t ordinalFlag = pe.pe32Plus ? 1ull << 63 : 1ull << 31;
        TableReader table(pe, tableRva, width * (kMaxImportedFunctions + 1));
        for (std::uint64_t at = 0;; at += width) {
            const auto thunk = table.at(at, width);
            if (!thunk) return fail("thunks run past the end of the data");
            const std::uint64_t value = width == 8 ? std::uint64_t{thunk->u32At(4)} << 32 | thunk->u32At(0) : thunk->u32At(0);
            if (value == 0) return true;
            if (++functions > kMaxImportedFunctions) return fail("too many imported functions");
            ImportedFunction f;
            if (value & ordinalFlag) {
                f.ordinal = static_cast<std::uint16_t>(value & 0xFFFF);
            } else {
                const std::uint64_t nameRva = (value & 0x7FFFFFFFu) - addressBias;
                const ByteView hintName = pe.bytesAt(nameRva, 2 + kMaxImportNameLength);
                const auto name = hintName.tryCString(2, kMaxImportNameLength);
                if (!hintName.holds(0, 2) || !name) return fail("an import name lies past the end of the data");
                f.hint = hintName.u16At(0);
                f.name = *name;
            }
            dll.functions.push_back(std::move(f));
        }
    }

    std::optional<std::string> dllName(std::uint64_t rva) {
        const auto name = pe.bytesAt(rva, kMaxImportNameLength).tryCString(0, kMaxImportNameLength);
        if (!name) fail("a DLL name lies past the end of the data");
        return name;
    }

    void ordinary() {
        if (pe.directory(kImportDirectory).rva == 0) return;
        std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
        const bool ended = forEachDescriptor(pe, kImportDirectory, imp::kSize, kMaxImportedDlls + 1, [&](ByteView d) {
            const std::uint32_t lookup = d.u32At(imp::kOriginalFirstThunkAt), nameRva = d.u32At(imp::kNameAt),
                                iat = d.u32At(imp::kFirstThunkAt);
            if (lookup == 0 && d.u32At(imp::kTimeDateStampAt) == 0 && d.u32At(imp::kForwarderChainAt) == 0 && nameRva == 0 &&
                iat == 0)
                return false;
            if (out.dlls.size() >= kMaxImportedDlls) return fail("too many import descriptors");
            // The same thunks named twice only happen in a table that repeats itself.
            if (!seen.insert({lookup, iat}).second) return fail("import descriptors repeat");
            if (nameRva == 0) return true;  // the loader would stop here; pefile skips it
            const auto name = dllName(nameRva);
            if (!name) return false;
            ImportedDll dll{*name, false, {}};
            const bool ok = readThunks(lookup != 0 ? lookup : iat, 0, dll);
            out.dlls.push_back(std::move(dll));
            return ok;
        });
        if (!ended) fail("import descriptors run past the end of the data");
    }

    void delayed() {
        if (pe.directory(kDelayImportDirectory).rva == 0) return;
        std::set<std::uint32_t> seen;
        const bool ended = forEachDescriptor(pe, kDelayImportDirectory, delay::kSize, kMaxImportedDlls + 1, [&](ByteView d) {
            const std::uint32_t attributes = d.u32At(delay::kAttributesAt), nameField = d.u32At(delay::kNameAt),
                                names = d.u32At(delay::kImportNameTableAt);
            if (nameField == 0) return false;
            if (out.dlls.size() >= kMaxImportedDlls) return fail("too many import descriptors");
            if (!seen.insert(names).second) return fail("delay-load descriptors repeat");
            // Version 1 descriptors (attribute bit 0 set) hold RVAs; the older ones hold addresses.
            const std::uint64_t bias = (attributes & delay::kRvaBased) ? 0 : static_cast<std::uint32_t>(pe.imageBase);
            const auto name = dllName(nameField - bias);
            if (!name) return false;
            ImportedDll dll{*name, true, {}};
            const bool ok = names == 0 || readThunks(static_cast<std::uint32_t>(names - bias), bias, dll);
            out.dlls.push_back(std::move(dll));
            return ok;
        });
        if (!ended) fail("delay-load descriptors run past the end of the data");
    }
};

}  // namespace

ImportTable ReadImportTable(const LoaderView& pe) {
    ImportTable out;
    Reader reader{pe, out};
    reader.ordinary();
    reader.delayed();
    return out;
}

std::vector<std::string> ImportedDllNames(const LoaderView& pe, std::size_t maxCount) {
    constexpr std::uint64_t kMaxName = 256;
    std::vector<std::string> names;
    if (pe.directory(kImportDirectory).rva == 0 || maxCount == 0) return names;
    forEachDescriptor(pe, kImportDirectory, imp::kSize, maxCount + 1, [&](ByteView d) {
        const std::uint32_t nameRva = d.u32At(imp::kNameAt);
        if (nameRva == 0 && d.u32At(imp::kOriginalFirstThunkAt) == 0 && d.u32At(imp::kFirstThunkAt) == 0) return false;
        std::string name;
        for (const std::uint8_t c : pe.bytesAt(nameRva, kMaxName).span()) {
            if (c < 0x20 || c > 0x7E) break;
            name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
        }
        if (!name.empty()) names.push_back(std::move(name));
        return names.size() < maxCount;
    });
    return names;
}

}  // namespace tessaly::pe
