// Every resource as the one tree walk finds it, with what its bytes look like.
#include "judge/DataType.h"
#include "judge/Judge.h"
#include "judge/Passes.h"
#include "pe/ResourceTree.h"

namespace tessaly::judge {

namespace {

std::string typeText(const pe::ResourceKey& key) {
    if (!key.id) return key.name;
    const char* name = pe::ResourceTypeName(*key.id);
    return *name ? std::string(name) : std::to_string(*key.id);
}

}  // namespace

ResourceEntryPass::ResourceEntryPass(const pe::LoaderView& pe, bool entropy, const pe::ResourceTree* walked) {
    std::optional<pe::ResourceTree> own;
    const pe::ResourceTree& tree = walked ? *walked : own.emplace(pe::WalkResourceTree(pe));
    out_.status = tree.status;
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
