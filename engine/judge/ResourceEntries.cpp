// Every resource as the one tree walk finds it, with what its bytes look like.
#include <algorithm>
#include <utility>
#include <vector>

#include "judge/DataType.h"
#include "judge/Judge.h"
#include "judge/Passes.h"
#include "pe/PeLayout.h"
#include "pe/ResourceTree.h"

namespace tessaly::judge {

namespace {

std::string typeText(const pe::ResourceKey& key) {
    if (!key.id) return key.name;
    const char* name = pe::ResourceTypeName(*key.id);
    return *name ? std::string(name) : std::to_string(*key.id);
}

// The leading bytes DetectDataType looks at first (a DOS header's worth).
constexpr std::uint64_t kHeadBytes = pe::kDosHeaderSize;
// Heads closer than this share one read; a read spans at most kMaxSpan. With gaps under a page
// the reads together hold no more pages than one read per head would.
constexpr std::uint64_t kMaxGap = 4096, kMaxSpan = 64 * 1024;

// Reads the resources' heads that lie close together once per stretch instead of once each: a
// file's small resources (strings, dialogs, small icons) lie side by side, and each read of its
// own page was a system call.
void readHeadsTogether(const pe::LoaderView& pe, std::vector<std::pair<std::uint64_t, std::uint64_t>> heads) {
    std::sort(heads.begin(), heads.end());
    for (std::size_t i = 0; i < heads.size();) {
        const std::uint64_t start = heads[i].first;
        std::uint64_t end = heads[i].second;
        std::size_t j = i + 1;
        for (; j < heads.size() && heads[j].first <= end + kMaxGap && heads[j].second - start <= kMaxSpan; ++j)
            end = std::max(end, heads[j].second);
        if (j - i > 1) pe.read(start, end - start);
        i = j;
    }
}

}  // namespace

ResourceEntryPass::ResourceEntryPass(const pe::LoaderView& pe, bool entropy, const pe::ResourceTree* walked) {
    std::optional<pe::ResourceTree> own;
    const pe::ResourceTree& tree = walked ? *walked : own.emplace(pe::WalkResourceTree(pe));
    out_.status = tree.status;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> heads;
    for (const pe::ResourceLeaf& leaf : tree.leaves)
        if (const std::uint64_t held = pe::ResourceDataHeld(pe, leaf))
            heads.emplace_back(*leaf.fileOffset, *leaf.fileOffset + std::min(held, kHeadBytes));
    if (heads.size() > 1) readHeadsTogether(pe, std::move(heads));
    for (const pe::ResourceLeaf& leaf : tree.leaves) {
        facts::ResourceEntry e;
        e.type = typeText(leaf.type);
        e.id = leaf.name.id;
        e.name = leaf.name.name;
        e.language = leaf.language;
        e.size = leaf.size;
        e.fileOffset = leaf.fileOffset;
        const std::uint64_t held = pe::ResourceDataHeld(pe, leaf);
        e.dataType = held ? DetectDataType(pe, *leaf.fileOffset, held) : "unknown";
        ranges_.push_back(entropy && held ? std::optional(entropies_.add(*leaf.fileOffset, held)) : std::nullopt);
        out_.entries.push_back(std::move(e));
    }
}

facts::ResourceEntryFacts ResourceEntryPass::finish() {
    for (std::size_t i = 0; i < out_.entries.size(); ++i)
        if (ranges_[i]) out_.entries[i].entropy = entropies_.entropy(*ranges_[i]);
    return std::move(out_);
}

facts::ResourceEntryFacts ReadResourceEntries(const pe::LoaderView& pe, bool entropy) {
    ResourceEntryPass pass(pe, entropy);
    if (pass.wantsBytes()) facts::StreamOnce(pe, {&pass});
    return pass.finish();
}

}  // namespace tessaly::judge
