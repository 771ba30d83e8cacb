#include "pe/DllTool.h"

#include <algorithm>
#include <cassert>
#include <optional>

#include "io/BoundedRead.h"
#include "io/ByteSource.h"
#include "pe/PeLayout.h"

namespace tessaly {

namespace {

namespace opt = pe::optional_header;
namespace exp = pe::export_directory;

[[noreturn]] void fail(const std::string& reason) { throw ExportListError(reason); }

// The image as the system's image-help library sees a file mapping: the optional header by its
// own Magic, the section table by the loader's rule (pe::LoaderSectionTable).
struct ImageLayout {
    ByteView sectionTable;  // to the end of the file
    std::uint16_t sectionCount = 0;
    std::uint32_t sizeOfHeaders = 0;
};

// The bytes up to a NUL, read through the source a page at a time (a listing needs no mapping
// of the file); empty when the file ends first.
std::optional<std::string> cStringAt(const ByteSource& source, std::uint64_t offset) {
    constexpr std::uint64_t kPiece = 4096;
    std::string text;
    for (std::uint64_t at = offset;; at += kPiece) {
        const ByteView piece = source.read(at, kPiece);
        if (piece.empty()) return std::nullopt;
        const auto bytes = piece.span();
        const auto nul = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
        text.append(bytes.begin(), nul);
        if (nul != bytes.end()) return text;
    }
}

std::uint64_t translate(const ImageLayout& image, std::uint32_t rva, const char* what) {
    const auto offset = pe::CoveredRvaToOffset(image.sectionTable, image.sectionCount, rva);
    if (!offset) fail(std::string(what) + " RVA lies in no section");
    return *offset;
}

}  // namespace

void ListExportsIn(const ByteSource& source, const ExportCallback& callback) {
    assert(callback && "ListExportsIn needs a callback");
    if (source.u16At(0) != pe::kDosMagic) fail("not a PE image: no MZ signature");
    const std::uint32_t eLfanew = source.u32At(pe::kELfanewAt);
    if (source.tryU32(eLfanew) != pe::kPeSignature) fail("not a PE image: no PE signature");
    const std::uint64_t optionalHeader = std::uint64_t{eLfanew} + pe::kOptionalHeaderAt;
    const auto magic = source.tryU16(optionalHeader + opt::kMagicAt);
    std::uint64_t dataDirectories = 0;
    std::uint64_t rvaCountAt = 0;
    if (magic == opt::kPe32Magic) {
        dataDirectories = optionalHeader + opt::kPe32DataDirectoriesAt;
        rvaCountAt = optionalHeader + opt::kPe32NumberOfRvaAndSizesAt;
    } else if (magic == opt::kPe32PlusMagic) {
        dataDirectories = optionalHeader + opt::kPe32PlusDataDirectoriesAt;
        rvaCountAt = optionalHeader + opt::kPe32PlusNumberOfRvaAndSizesAt;
    } else {
        fail("no export directory: unknown optional header magic");
    }

    const std::uint16_t sectionCount = source.u16At(eLfanew + pe::kNumberOfSectionsAt);
    const ImageLayout image{
        source.read(pe::LoaderSectionTable(eLfanew, source.u16At(eLfanew + pe::kSizeOfOptionalHeaderAt)),
                  std::uint64_t{sectionCount} * pe::section::kHeaderSize),
        sectionCount, source.u32At(optionalHeader + opt::kSizeOfHeadersAt)};
    const auto rvaCount = source.tryU32(rvaCountAt);
    const auto exportRva = source.tryU32(dataDirectories + opt::kExportDirectoryEntry * opt::kDataDirectorySize);
    if (!rvaCount || *rvaCount == 0 || !exportRva || *exportRva == 0) fail("no export directory");

    // An RVA inside the headers is its own file offset.
    std::uint64_t directory = 0;
    if (*exportRva < image.sizeOfHeaders) {
        directory = *exportRva;
    } else {
        directory = translate(image, *exportRva, "export directory");
    }
    if (!source.holds(directory, exp::kSize)) fail("export directory runs past the end of the file");
    const std::uint32_t base = source.u32At(directory + exp::kBaseAt);
    const std::uint32_t numberOfNames = source.u32At(directory + exp::kNumberOfNamesAt);
    const std::uint64_t names = translate(image, source.u32At(directory + exp::kAddressOfNamesAt), "name table");
    const std::uint64_t functions = translate(image, source.u32At(directory + exp::kAddressOfFunctionsAt), "function table");
    const std::uint64_t ordinals = translate(image, source.u32At(directory + exp::kAddressOfNameOrdinalsAt), "ordinal table");
    // Distinct names take distinct bytes of the file; a table whose names add up to more than
    // the file's size repeats names (hostile: a few KB could hand out gigabytes), so it fails.
    std::uint64_t nameBytes = 0;
    for (std::uint64_t i = 0; i < numberOfNames; ++i) {
        const auto nameRva = source.tryU32(names + 4 * i);
        if (!nameRva) fail("name table runs past the end of the file");
        const auto name = cStringAt(source, translate(image, *nameRva, "name"));
        if (!name) fail("name runs past the end of the file");
        nameBytes += name->size() + 1;
        if (nameBytes > source.size()) fail("export names add up to more than the file holds");
        const auto index = source.tryU16(ordinals + 2 * i);
        if (!index) fail("ordinal table runs past the end of the file");
        const auto address = source.tryU32(functions + 4ull * *index);
        if (!address) fail("function table runs past the end of the file");
        const auto ordinal = static_cast<std::int32_t>(base + *index);
        if (!callback(*name, ordinal, *address)) return;
    }
}

void ListDLLExports(const std::string& fileName, const ExportCallback& callback) {
    assert(callback && "ListDLLExports needs a callback");
    // Three blanks between the words on purpose: the message has always read so (DllToolTest).
    if (!IsExistingRegularFile(fileName))
        throw DLLToolsError("ListDLLExports:   DLL   " + fileName + "   does   not   exist!");
    const auto file = InspectedFile::open(fileName);
    if (!file) fail("cannot open the file");
    ListExportsIn(OpenFileSource(*file), callback);
}

}  // namespace tessaly
