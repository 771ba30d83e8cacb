#include "DllTool.h"

#include <cassert>
#include <optional>

#include "BoundedRead.h"
#include "PeHeader.h"

namespace tessaly {

namespace {

[[noreturn]] void fail(const std::string& reason) { throw ExportListError(reason); }

// The image as the system's image-help library sees a file mapping: the optional header by its
// own Magic, the section table behind the optional header of the size the file header names.
struct ImageLayout {
    ByteView file;
    std::uint64_t sectionTable = 0;
    std::uint16_t sectionCount = 0;
    std::uint32_t sizeOfHeaders = 0;

    // The first section in table order whose raw data covers rva.
    std::optional<std::uint64_t> rvaToOffset(std::uint32_t rva) const {
        for (std::uint32_t i = 0; i < sectionCount; ++i) {
            const std::uint64_t at = sectionTable + std::uint64_t{i} * kSectionHeaderSize;
            if (!file.holds(at, kSectionHeaderSize)) break;
            const std::uint32_t va = file.u32At(at + 12);
            const std::uint32_t rawSize = file.u32At(at + 16);
            if (va <= rva && std::uint64_t{rva} < std::uint64_t{va} + rawSize)
                return std::uint64_t{rva} - va + file.u32At(at + 20);
        }
        return std::nullopt;
    }
};

std::uint64_t translate(const ImageLayout& image, std::uint32_t rva, const char* what) {
    const auto offset = image.rvaToOffset(rva);
    if (!offset) fail(std::string(what) + " RVA lies in no section");
    return *offset;
}

}  // namespace

void ListExportsIn(ByteView file, const ExportCallback& callback) {
    assert(callback && "ListExportsIn needs a callback");
    if (file.u16At(0) != 0x5A4D) fail("not a PE image: no MZ signature");
    const std::uint32_t eLfanew = file.u32At(0x3C);
    if (file.tryU32(eLfanew) != 0x4550u) fail("not a PE image: no PE signature");
    const std::uint64_t optionalHeader = std::uint64_t{eLfanew} + 24;
    const auto magic = file.tryU16(optionalHeader);
    std::uint64_t dataDirectories = 0;
    std::uint64_t rvaCountAt = 0;
    if (magic == 0x10B) {
        dataDirectories = optionalHeader + 96;
        rvaCountAt = optionalHeader + 92;
    } else if (magic == 0x20B) {
        dataDirectories = optionalHeader + 112;
        rvaCountAt = optionalHeader + 108;
    } else {
        fail("no export directory: unknown optional header magic");
    }

    ImageLayout image{file, optionalHeader + file.u16At(eLfanew + 20), file.u16At(eLfanew + 6),
                      file.u32At(optionalHeader + 60)};
    const auto rvaCount = file.tryU32(rvaCountAt);
    const auto exportRva = file.tryU32(dataDirectories);
    if (!rvaCount || *rvaCount == 0 || !exportRva || *exportRva == 0) fail("no export directory");

    // An RVA inside the headers is its own file offset.
    std::uint64_t directory = 0;
    if (*exportRva < image.sizeOfHeaders) {
        directory = *exportRva;
    } else {
        directory = translate(image, *exportRva, "export directory");
    }
    if (!file.holds(directory, 40)) fail("export directory runs past the end of the file");
    const std::uint32_t base = file.u32At(directory + 16);
    const std::uint32_t numberOfNames = file.u32At(directory + 24);
    const std::uint64_t names = translate(image, file.u32At(directory + 32), "name table");
    const std::uint64_t functions = translate(image, file.u32At(directory + 28), "function table");
    const std::uint64_t ordinals = translate(image, file.u32At(directory + 36), "ordinal table");

    // Distinct names take distinct bytes of the file; a table whose names add up to more than
    // the file's size repeats names (hostile: a few KB could hand out gigabytes), so it fails.
    std::uint64_t nameBytes = 0;
    for (std::uint64_t i = 0; i < numberOfNames; ++i) {
        const auto nameRva = file.tryU32(names + 4 * i);
        if (!nameRva) fail("name table runs past the end of the file");
        const auto name = file.tryCString(translate(image, *nameRva, "name"), UINT64_MAX);
        if (!name) fail("name runs past the end of the file");
        nameBytes += name->size() + 1;
        if (nameBytes > file.size()) fail("export names add up to more than the file holds");
        const auto index = file.tryU16(ordinals + 2 * i);
        if (!index) fail("ordinal table runs past the end of the file");
        const auto address = file.tryU32(functions + 4ull * *index);
        if (!address) fail("function table runs past the end of the file");
        const auto ordinal = static_cast<std::int32_t>(base + *index);
        if (!callback(*name, ordinal, *address)) return;
    }
}

void ListDLLExports(const std::string& fileName, const ExportCallback& callback) {
    assert(callback && "ListDLLExports needs a callback");
    if (!IsExistingRegularFile(fileName))
        throw DLLToolsError("ListDLLExports:   DLL   " + fileName + "   does   not   exist!");
    const auto file = InspectedFile::open(fileName);
    if (!file) fail("cannot open the file");
    const auto view = FileView::map(*file);
    if (!view) fail("cannot map the file");
    ListExportsIn(view->bytes(), callback);
}

}  // namespace tessaly
