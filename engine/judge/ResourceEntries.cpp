// Every resource as the one tree walk finds it, with what its bytes look like.
#include "judge/DataType.h"
#include "judge/Judge.h"
#include "pe/ResourceTree.h"

namespace tessaly::judge {

namespace {

std::string typeText(const pe::ResourceKey& key) {
    if (!key.id) return key.name;
    const char* name = pe::ResourceTypeName(*key.id);
    return *name ? std::string(name) : std::to_string(*key.id);
}

}  // namespace

facts::ResourceEntryFacts ReadResourceEntries(const pe::LoaderView& pe, bool entropy) {
    facts::ResourceEntryFacts out;
    const pe::ResourceTree tree = pe::WalkResourceTree(pe);
    out.status = tree.status;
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
        if (entropy && held) e.entropy = facts::ShannonEntropyAt(pe, *leaf.fileOffset, held);
        out.entries.push_back(std::move(e));
    }
    return out;
}

}  // namespace tessaly::judge
