// The one reader of the import and delay-load import tables (PE format documentation, "The
// .idata Section" and "Delay-Load Import Tables"): the triage listing with every function, and a
// names-only walk for identification. Both walk the same descriptors; where their rules differ,
// they differ on purpose (see ImportedDllNames).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/PeImage.h"

namespace tessaly::pe {

struct ImportedFunction {
    std::string name;                     // empty when imported by ordinal only
    std::optional<std::uint16_t> ordinal;  // set when imported by ordinal
    std::uint16_t hint = 0;
};
struct ImportedDll {
    std::string name;  // as the file spells it
    bool delayLoad = false;
    std::vector<ImportedFunction> functions;
};
struct ImportTable {
    std::vector<ImportedDll> dlls;  // ordinary imports first, then delay-load ones
    std::string status;             // empty when the tables were read to their end
};

// Beyond these a table is not a real one; the listing ends there with a status.
inline constexpr std::size_t kMaxImportedDlls = 4096;
inline constexpr std::size_t kMaxImportedFunctions = 65536;  // over all DLLs
inline constexpr std::uint64_t kMaxImportNameLength = 512;

// Every DLL and function, ordinary imports then delay-load ones, read as pefile does: the table
// ends at an all-zero descriptor, a descriptor without a name is skipped, a repeated one ends it.
ImportTable ReadImportTable(const LoaderView& pe);

// The names-only walk the detectors make: the ordinary DLL names, lower-cased, at most maxCount.
// Its rules are older than the listing's and kept, so that identification answers as it always
// has: the table ends at a descriptor whose lookup, name and IAT fields are zero (the loader's
// test), a name is read at whatever RVA the descriptor holds (zero too), as its printable ASCII
// bytes up to 256 (empty ones left out), and nothing is read of the functions.
std::vector<std::string> ImportedDllNames(const LoaderView& pe, std::size_t maxCount = 256);

}  // namespace tessaly::pe
