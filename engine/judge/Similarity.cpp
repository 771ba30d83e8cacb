// Similarity hashes from one pass over the file in fixed-size chunks: every chunk feeds ssdeep,
// TLSH and the digests of each section and of the overlay whose range it meets, so memory stays
// flat whatever the file's size. The main icon (the first RT_GROUP_ICON's largest entry, by the
// GRPICONDIR layout of the Windows SDK's icon documentation) is read apart: it is small.
#include <algorithm>
#include <memory>

#include "facts/Chunks.h"
#include "facts/Crypto.h"
#include "judge/DataType.h"
#include "judge/Judge.h"
#include "judge/Ssdeep.h"
#include "judge/Tlsh.h"
#include "pe/ResourceTree.h"

namespace tessaly::judge {

namespace {

constexpr std::uint32_t kIconType = pe::resource_type::kIcon, kGroupIconType = pe::resource_type::kGroupIcon;
// GRPICONDIR: reserved, type, count (2 bytes each), then 14-byte GRPICONDIRENTRY rows: width,
// height, colour count, reserved (1 byte each), planes, bit count (2), bytes (4), icon id (2).
constexpr std::uint64_t kGroupHeaderSize = 6, kGroupEntrySize = 14;
constexpr std::uint64_t kMaxGroupEntries = 256;
constexpr std::uint64_t kMaxIconSize = 16 << 20;

struct Range {
    std::uint64_t begin, end;
    std::unique_ptr<facts::Hasher> md5, sha256;  // md5 absent for the overlay
};

// The icon id of the first icon group's largest image: most pixels (0 in the entry means 256),
// then most bits per pixel, then most bytes.
std::optional<std::uint32_t> largestIconId(const pe::LoaderView& pe, const pe::ResourceTree& tree) {
    for (const pe::ResourceLeaf& leaf : tree.leaves) {
        if (leaf.type.id != kGroupIconType) continue;
        const ByteView group = pe::ResourceData(pe, leaf, kGroupHeaderSize + kGroupEntrySize * kMaxGroupEntries);
        const std::uint64_t count = std::min<std::uint64_t>(group.u16At(4), kMaxGroupEntries);
        std::optional<std::uint32_t> best;
        std::uint64_t bestKey = 0;
        for (std::uint64_t i = 0; i < count && group.holds(kGroupHeaderSize + i * kGroupEntrySize, kGroupEntrySize); ++i) {
            const ByteView e = group.sub(kGroupHeaderSize + i * kGroupEntrySize, kGroupEntrySize);
            const std::uint64_t w = e.u8At(0) ? e.u8At(0) : 256, h = e.u8At(1) ? e.u8At(1) : 256;
            const std::uint64_t key = (w * h) << 40 | std::uint64_t{e.u16At(6)} << 32 | e.u32At(8);
            if (!best || key > bestKey) {
                best = e.u16At(12);
                bestKey = key;
            }
        }
        return best;
    }
    return std::nullopt;
}

std::optional<std::string> iconDigest(const pe::LoaderView& pe) {
    const pe::ResourceTree tree = pe::WalkResourceTree(pe);
    const auto id = largestIconId(pe, tree);
    if (!id) return std::nullopt;
    for (const pe::ResourceLeaf& leaf : tree.leaves) {
        if (leaf.type.id != kIconType || leaf.name.id != *id || !leaf.fileOffset) continue;
        const ByteView data = pe::ResourceData(pe, leaf, kMaxIconSize);
        return facts::Digest("sha256", data);
    }
    return std::nullopt;
}

}  // namespace

facts::SimilarityFacts ReadSimilarity(const pe::LoaderView& pe) {
    facts::SimilarityFacts out;
    const bool crypto = facts::HaveCrypto();
    std::vector<Range> ranges;
    for (const SectionRow& s : pe.sections) {
        const std::uint64_t begin = std::min<std::uint64_t>(s.pointerToRawData, pe.fileSize);
        const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{s.pointerToRawData} + s.sizeOfRawData, pe.fileSize);
        ranges.push_back({begin, end, std::make_unique<facts::Hasher>("md5"), std::make_unique<facts::Hasher>("sha256")});
    }
    const std::uint64_t overlayStart = pe.rawEnd();
    const bool overlay = overlayStart > 0 && overlayStart < pe.fileSize;
    if (overlay) ranges.push_back({overlayStart, pe.fileSize, nullptr, std::make_unique<facts::Hasher>("sha256")});

    Ssdeep ssdeep;
    TlshDigest tlsh;
    std::uint64_t at = 0;
    const std::uint64_t read = facts::ForEachChunk(pe, 0, pe.fileSize, [&](ByteView chunk) {
        ssdeep.update(chunk);
        tlsh.update(chunk);
        const std::uint64_t chunkEnd = at + chunk.size();
        for (Range& r : ranges) {
            const std::uint64_t begin = std::max(r.begin, at), end = std::min(r.end, chunkEnd);
            if (begin >= end) continue;
            const ByteView slice = chunk.sub(begin - at, end - begin);
            if (r.md5) r.md5->update(slice);
            r.sha256->update(slice);
        }
        at = chunkEnd;
    });
    if (read != pe.fileSize) {
        out.status = "the file ended early while it was read";
        return out;
    }
    out.ssdeep = ssdeep.final();
    out.tlsh = tlsh.final(out.tlshReason);
    for (std::size_t i = 0; i < pe.sections.size(); ++i)
        out.sections.push_back({pe.sections[i].name, crypto ? ranges[i].md5->hexFinal() : std::string(),
                                crypto ? ranges[i].sha256->hexFinal() : std::string()});
    if (overlay) {
        if (crypto) out.overlaySha256 = ranges.back().sha256->hexFinal();
        out.overlayType = DetectDataType(pe, overlayStart, pe.fileSize - overlayStart);
    }
    if (crypto) out.iconSha256 = iconDigest(pe);
    else out.status = "unavailable: built without OpenSSL (section, overlay and icon digests)";
    return out;
}

}  // namespace tessaly::judge
