#include "pe/PeImage.h"

#include <algorithm>

#include "pe/PeLayout.h"

namespace tessaly::pe {

PeImage ParsePeImage(const ByteSource& source, bool withLoaderView, bool withSectionRows) {
    PeImage image;
    // The header reader: e_lfanew signed, the NT headers as one 248-byte block whose fields read
    // zero where the file ends (so a signature cut short by the end still counts).
    image.dosHeader = source.tryRead(0, kDosHeaderSize);
    if (image.dosHeader) {
        image.eLfanew = ELfanew(*image.dosHeader);
        if (image.eLfanew >= 0) {
            image.ntHeaders = source.tryRead(static_cast<std::uint64_t>(image.eLfanew), kNtHeadersSize);
            if (image.ntHeaders) image.check = CheckPeHeaders(*image.dosHeader, *image.ntHeaders);
        }
    }
    if (!image.isImage()) return image;

    const ByteView nt = *image.ntHeaders;
    image.sectionCount = SectionCountIn(nt);
    // The table lies behind the signature, so a file that cuts the signature short holds none of it.
    image.sectionTable = source.tryRead(SectionTableOffsetIn(static_cast<std::uint32_t>(image.eLfanew), nt),
                                        std::uint64_t{image.sectionCount} * section::kHeaderSize);
    if (!image.sectionTable) return image;
    const ByteView table = *image.sectionTable;
    image.check.hasEcodeSection = SectionTableHasName(table, image.sectionCount, kEcodeSectionName);
    if (withSectionRows)
        WalkSectionTable(table, image.sectionCount, WalkEnd::AtCutHeader, [&](std::uint64_t, SectionHeader header) {
            image.sections.push_back(SectionRowOf(header));
            return true;
        });

    EntryPoint entry;
    entry.location = LocateEntryPointInHeaders(nt, table);
    // An offset past 2 GiB reads as negative: the window then starts at the file's start.
    const auto signedOffset = static_cast<std::int32_t>(entry.location.fileOffset);
    entry.windowOffset = signedOffset < 0 ? 0 : static_cast<std::uint64_t>(signedOffset);
    if (entry.location.section) {
        // A holder the file cuts short reads as zero, as in the entry-point rule.
        const SectionHeader holder(table.sub(std::uint64_t{*entry.location.section} * section::kHeaderSize,
                                             section::kHeaderSize));
        entry.holderStart = holder.pointerToRawData();
        entry.holderSize = holder.sizeOfRawData();
    }
    image.entry = entry;

    if (withLoaderView) image.loader = ParseLoaderView(source);
    return image;
}

std::optional<LoaderView> ParseLoaderView(const ByteSource& source) {
    namespace opt = optional_header;
    const ByteView dos = source.read(0, kDosHeaderSize);
    if (dos.u16At(0) != kDosMagic) return std::nullopt;
    const auto eLfanew = dos.tryU32(kELfanewAt);
    if (!eLfanew) return std::nullopt;
    const ByteView fileHeader = source.read(*eLfanew, kOptionalHeaderAt);
    if (!fileHeader.holds(0, 4) || fileHeader.u32At(0) != kPeSignature) return std::nullopt;
    LoaderView pe;
    pe.source = &source;
    pe.fileSize = source.size();
    pe.eLfanew = *eLfanew;
    pe.machine = fileHeader.u16At(kMachineAt);
    const std::uint16_t sectionCount = std::min(fileHeader.u16At(kNumberOfSectionsAt), kMaxLoaderSections);
    pe.timestamp = fileHeader.u32At(kTimeDateStampAt);
    const std::uint16_t optionalSize = fileHeader.u16At(kSizeOfOptionalHeaderAt);
    pe.characteristics = fileHeader.u16At(kCharacteristicsAt);

    // The headers from "PE\0\0" to the end of the section table, offsets relative to e_lfanew.
    const ByteView nt = source.read(*eLfanew, kOptionalHeaderAt + optionalSize + section::kHeaderSize * sectionCount);
    // Not clipped to SizeOfOptionalHeader: a field a short optional header leaves out reads what
    // follows it (zero past the read), as the detectors always have.
    const ByteView optional = nt.sub(kOptionalHeaderAt, nt.size());
    pe.pe32Plus = optional.u16At(opt::kMagicAt) == opt::kPe32PlusMagic;
    pe.linkerMajor = optional.u8At(opt::kMajorLinkerVersionAt);
    pe.linkerMinor = optional.u8At(opt::kMinorLinkerVersionAt);
    pe.entryPoint = optional.u32At(opt::kAddressOfEntryPointAt);
    pe.imageBase = pe.pe32Plus ? (std::uint64_t{optional.u32At(opt::kPe32PlusImageBaseAt + 4)} << 32 |
                                  optional.u32At(opt::kPe32PlusImageBaseAt))
                               : optional.u32At(opt::kImageBaseAt);
    pe.sizeOfHeaders = optional.u32At(opt::kSizeOfHeadersAt);
    pe.subsystem = optional.u16At(opt::kSubsystemAt);
    const std::uint32_t rvaCount =
        optional.u32At(pe.pe32Plus ? opt::kPe32PlusNumberOfRvaAndSizesAt : opt::kPe32NumberOfRvaAndSizesAt);
    const std::uint64_t dirs = pe.pe32Plus ? opt::kPe32PlusDataDirectoriesAt : opt::kPe32DataDirectoriesAt;
    pe.directories.resize(16);
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(rvaCount, 16); ++i) {
        const std::uint64_t at = dirs + opt::kDataDirectorySize * i;
        // A directory the optional header does not cover is not there.
        if (at + opt::kDataDirectorySize > optionalSize) break;
        pe.directories[i] = {optional.u32At(at), optional.u32At(at + 4)};
    }

    const ByteView table = nt.sub(LoaderSectionTable(0, optionalSize), nt.size());
    WalkSectionTable(table, sectionCount, WalkEnd::AtCutHeader, [&](std::uint64_t, SectionHeader header) {
        pe.sections.push_back(SectionRowOf(header));
        return true;
    });
    return pe;
}

const SectionRow* LoaderView::sectionOf(std::uint64_t rva) const {
    for (const SectionRow& s : sections) {
        const std::uint64_t span = std::max(s.virtualSize, s.sizeOfRawData);
        if (rva >= s.virtualAddress && rva - s.virtualAddress < span) return &s;
    }
    return nullptr;
}

namespace {
// Where bytesAt reads: the offset and the count before the file's end clips it. One section
// lookup serves both (the readers ask this for every name and table they follow).
std::optional<std::pair<std::uint64_t, std::uint64_t>> placeOf(const LoaderView& pe, std::uint64_t rva, std::uint64_t maxCount) {
    if (const SectionRow* s = pe.sectionOf(rva)) {
        const std::uint64_t delta = rva - s->virtualAddress;
        if (delta >= s->sizeOfRawData) return std::nullopt;  // in the zero-filled tail
        return std::pair{std::uint64_t{s->pointerToRawData} + delta, std::min<std::uint64_t>(maxCount, s->sizeOfRawData - delta)};
    }
    if (rva < pe.sizeOfHeaders) return std::pair{rva, maxCount};
    return std::nullopt;
}
}  // namespace

std::optional<std::uint64_t> LoaderView::offsetOf(std::uint64_t rva) const {
    const auto place = placeOf(*this, rva, 0);
    if (!place) return std::nullopt;
    return place->first;
}

ByteView LoaderView::bytesAt(std::uint64_t rva, std::uint64_t maxCount) const {
    const auto place = placeOf(*this, rva, maxCount);
    if (!place) return {};
    return read(place->first, place->second);
}

std::uint64_t LoaderView::heldAt(std::uint64_t rva, std::uint64_t maxCount) const {
    const auto place = placeOf(*this, rva, maxCount);
    if (!place) return 0;
    return ClippedCount(place->first, place->second, fileSize);
}

TableReader::TableReader(const LoaderView& pe, std::uint64_t rva, std::uint64_t maxCount) : pe_(pe) {
    if (const auto offset = pe.offsetOf(rva)) {
        start_ = *offset;
        held_ = pe.heldAt(rva, maxCount);
    }
}

std::optional<ByteView> TableReader::at(std::uint64_t offset, std::uint64_t count) {
    if (offset > held_ || count > held_ - offset) return std::nullopt;
    if (offset < windowAt_ || offset + count > windowAt_ + window_.size()) {
        // To a page's end, the first window only as far as the first read; each next one twice
        // as far (at most 64 KiB): a long table costs a few reads, a short one a page.
        constexpr std::uint64_t kPage = 4096, kMaxSpan = 64 * 1024;
        const std::uint64_t from = start_ + offset;
        const std::uint64_t to = (from + std::max(count, span_) + kPage - 1) / kPage * kPage;
        span_ = std::min(std::max(span_ * 2, kPage), kMaxSpan);
        windowAt_ = offset;
        window_ = pe_.read(from, std::min(to - from, held_ - offset));
    }
    if (!window_.holds(offset - windowAt_, count)) return std::nullopt;
    return window_.sub(offset - windowAt_, count);
}

const SectionRow* LoaderView::section(std::string_view name) const {
    for (const SectionRow& s : sections)
        if (s.name == name) return &s;
    return nullptr;
}

ByteView LoaderView::rawBytes(const SectionRow& s) const { return read(s.pointerToRawData, s.sizeOfRawData); }

std::uint64_t LoaderView::rawEnd() const {
    std::uint64_t end = 0;
    for (const SectionRow& s : sections)
        if (s.sizeOfRawData > 0) end = std::max(end, std::uint64_t{s.pointerToRawData} + s.sizeOfRawData);
    return end;
}

}  // namespace tessaly::pe
