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
#include "judge/Passes.h"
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

struct SimilarityPass::State {
    std::vector<Range> ranges;
    bool overlay = false;
    std::uint64_t overlayStart = 0;
    Ssdeep ssdeep;
    TlshDigest tlsh;
};

SimilarityPass::SimilarityPass(const pe::LoaderView& pe) : state_(std::make_unique<State>()) {
    for (const SectionRow& s : pe.sections) {
        const std::uint64_t begin = std::min<std::uint64_t>(s.pointerToRawData, pe.fileSize);
        const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{s.pointerToRawData} + s.sizeOfRawData, pe.fileSize);
        state_->ranges.push_back({begin, end, std::make_unique<facts::Hasher>("md5"), std::make_unique<facts::Hasher>("sha256")});
    }
    state_->overlayStart = pe.rawEnd();
    state_->overlay = state_->overlayStart > 0 && state_->overlayStart < pe.fileSize;
    if (state_->overlay)
        state_->ranges.push_back({state_->overlayStart, pe.fileSize, nullptr, std::make_unique<facts::Hasher>("sha256")});
}

SimilarityPass::~SimilarityPass() = default;

void SimilarityPass::take(std::uint64_t at, ByteView chunk) {
    state_->ssdeep.update(chunk);
    state_->tlsh.update(chunk);
    for (Range& r : state_->ranges) {
        const ByteView slice = facts::Overlap(at, chunk, r.begin, r.end);
        if (slice.empty()) continue;
        if (r.md5) r.md5->update(slice);
        r.sha256->update(slice);
    }
}

facts::SimilarityFacts SimilarityPass::finish(const pe::LoaderView& pe, std::uint64_t delivered) {
    facts::SimilarityFacts out;
    const bool crypto = facts::HaveCrypto();
    if (delivered != pe.fileSize) {
        out.status = "the file ended early while it was read";
        return out;
    }
    std::vector<Range>& ranges = state_->ranges;
    out.ssdeep = state_->ssdeep.final();
    out.tlsh = state_->tlsh.final(out.tlshReason);
    for (std::size_t i = 0; i < pe.sections.size(); ++i)
        out.sections.push_back({pe.sections[i].name, crypto ? ranges[i].md5->hexFinal() : std::string(),
                                crypto ? ranges[i].sha256->hexFinal() : std::string()});
    if (state_->overlay) {
        if (crypto) out.overlaySha256 = ranges.back().sha256->hexFinal();
        out.overlayType = DetectDataType(pe, state_->overlayStart, pe.fileSize - state_->overlayStart);
    }
    if (crypto) out.iconSha256 = iconDigest(pe);
    else out.status = "unavailable: built without OpenSSL (section, overlay and icon digests)";
    return out;
}

facts::SimilarityFacts ReadSimilarity(const pe::LoaderView& pe) {
    SimilarityPass pass(pe);
    const std::uint64_t delivered = facts::StreamOnce(pe, {&pass});
    return pass.finish(pe, delivered);
}

}  // namespace tessaly::judge
