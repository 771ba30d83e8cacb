// The version resource (VS_VERSIONINFO, "Version Information" in the Windows SDK documentation)
// and the manifest's requested execution level, found by the one resource-tree walk
// (pe/ResourceTree.h).
#include <algorithm>
#include <string_view>

#include "facts/Facts.h"
#include "io/Wtf8.h"
#include "pe/ResourceTree.h"

namespace tessaly::facts {

namespace {

constexpr std::size_t kMaxDataPerType = 64;
constexpr std::uint32_t kMaxEntriesPerDirectory = 1024;
constexpr std::uint64_t kMaxVersionBlock = 64 * 1024;
constexpr std::uint64_t kMaxManifest = 64 * 1024;
constexpr std::size_t kMaxStringTables = 32;
constexpr std::size_t kMaxStrings = 256;

void note(std::string& status, const char* why) {
    if (status.empty()) status = why;
}

// A UTF-16LE string from offset up to its terminator or the end of the view.
std::string utf16At(ByteView view, std::uint64_t offset, std::uint64_t* endOut = nullptr) {
    const auto bytes = view.span();
    std::uint64_t at = offset;
    while (view.holds(at, 2) && (bytes[at] | bytes[at + 1]) != 0) at += 2;
    const std::uint64_t stop = at;
    if (view.holds(at, 2)) at += 2;  // the terminator
    if (endOut) *endOut = at;
    if (stop == offset) return {};
    return Utf16LeToWtf8(bytes.subspan(offset, stop - offset));
}

std::uint64_t align4(std::uint64_t v) { return (v + 3) & ~std::uint64_t{3}; }

// One version block: wLength, wValueLength, wType, the key, the value, then child blocks,
// each part 32-bit aligned relative to the resource's start.
struct Block {
    std::string key;
    std::uint64_t valueAt = 0, valueLength = 0;  // value length as stated (units depend on wType)
    std::uint16_t type = 0;
    std::uint64_t childrenAt = 0, end = 0;
};

std::optional<Block> readBlock(ByteView view, std::uint64_t at, std::uint64_t parentEnd, std::string& status) {
    if (!view.holds(at, 6) || at + 6 > parentEnd) return std::nullopt;
    Block b;
    std::uint64_t length = view.u16At(at);
    if (length < 6) return std::nullopt;  // a zero length would never advance
    if (at + length > parentEnd) {
        note(status, "a version block's length runs past its parent");
        length = parentEnd - at;
    }
    b.end = at + length;
    b.valueLength = view.u16At(at + 2);
    b.type = view.u16At(at + 4);
    const ByteView block = view.sub(0, b.end);
    std::uint64_t keyEnd = 0;
    b.key = utf16At(block, at + 6, &keyEnd);
    b.valueAt = align4(keyEnd);
    return b;
}

// Calls visit for each child block between from and end.
template <typename Visit>
void forEachChild(ByteView view, std::uint64_t from, std::uint64_t end, std::size_t max, std::string& status, Visit visit) {
    std::size_t count = 0;
    for (std::uint64_t at = align4(from); at < end; ++count) {
        if (count >= max) return note(status, "too many version blocks");
        const auto child = readBlock(view, at, end, status);
        if (!child) return;
        visit(*child);
        at = align4(child->end);
    }
}

std::string versionText(std::uint32_t ms, std::uint32_t ls) {
    return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
           std::to_string(ls & 0xFFFF);
}

}  // namespace

void ParseVersionInfo(ByteView view, ResourceFacts& out) {
    const auto root = readBlock(view, 0, view.size(), out.status);
    if (!root || root->key != "VS_VERSION_INFO") return note(out.status, "the version resource is malformed");
    std::uint64_t children = root->valueAt;
    // VS_FIXEDFILEINFO: signature 0xFEEF04BD, then the file and product versions (most, least significant).
    if (root->valueLength >= 52 && root->valueAt + 52 <= root->end) {
        const ByteView fixed = view.sub(root->valueAt, 52);
        // The first resource's fixed versions stand for the file.
        if (fixed.u32At(0) == 0xFEEF04BDu && out.fileVersion.empty()) {
            out.fileVersion = versionText(fixed.u32At(8), fixed.u32At(12));
            out.productVersion = versionText(fixed.u32At(16), fixed.u32At(20));
        }
        children = root->valueAt + root->valueLength;
    }
    forEachChild(view, children, root->end, 8, out.status, [&](const Block& info) {
        if (info.key != "StringFileInfo") return;  // VarFileInfo holds only the translation list
        forEachChild(view, info.valueAt, info.end, kMaxStringTables, out.status, [&](const Block& table) {
            VersionStrings strings{table.key, {}};
            forEachChild(view, table.valueAt, table.end, kMaxStrings, out.status, [&](const Block& s) {
                // Values end at their terminator or the block's end; the stated value length is
                // in characters or bytes depending on the writer, so it is not relied on.
                const std::string value = s.valueLength == 0 ? std::string() : utf16At(view.sub(0, s.end), s.valueAt);
                strings.pairs.emplace_back(s.key, value);
            });
            out.strings.push_back(std::move(strings));
        });
    });
}

namespace {

// The level attribute of requestedExecutionLevel in a UTF-8 (or ASCII) manifest.
std::string executionLevel(ByteView manifest) {
    const auto tag = identify::Find(manifest, "requestedExecutionLevel");
    if (!tag) return {};
    const ByteView rest = manifest.sub(*tag, 512);
    const auto end = identify::Find(rest, ">");
    const ByteView element = rest.sub(0, end.value_or(rest.size()));
    for (std::uint64_t from = 0;;) {
        const auto attr = identify::Find(element, "level", from);
        if (!attr) return {};
        from = *attr + 5;
        // "uiAccess" and other names ending in "level" do not count.
        const std::uint8_t before = element.u8At(*attr - 1);
        if (*attr == 0 || (before != ' ' && before != '\t' && before != '\r' && before != '\n')) continue;
        std::uint64_t at = from;
        while (element.u8At(at) == ' ') ++at;
        if (element.u8At(at) != '=') continue;
        ++at;
        while (element.u8At(at) == ' ') ++at;
        const std::uint8_t quote = element.u8At(at);
        if (quote != '"' && quote != '\'') return {};
        std::string value;
        for (++at; at < element.size() && element.u8At(at) != quote && value.size() < 64; ++at)
            value.push_back(static_cast<char>(element.u8At(at)));
        return value;
    }
}

}  // namespace

ResourceFacts ReadResources(const pe::LoaderView& pe) {
    ResourceFacts out;
    const auto dir = pe.directory(pe::kResourceDirectory);
    if (dir.rva == 0) return out;
    // Every language's version resource: a translated program has one per language.
    const pe::ResourceTree versions = pe::WalkResourceTree(pe, {pe::resource_type::kVersion, kMaxDataPerType, kMaxEntriesPerDirectory, kMaxVersionBlock});
    if (!versions.status.empty()) note(out.status, versions.status.c_str());
    for (const pe::ResourceLeaf& leaf : versions.leaves) ParseVersionInfo(pe::ResourceData(pe, leaf, kMaxVersionBlock), out);
    const pe::ResourceTree manifests = pe::WalkResourceTree(pe, {pe::resource_type::kManifest, kMaxDataPerType, kMaxEntriesPerDirectory, kMaxManifest});
    if (!manifests.status.empty()) note(out.status, manifests.status.c_str());
    for (const pe::ResourceLeaf& leaf : manifests.leaves) {
        out.executionLevel = executionLevel(pe::ResourceData(pe, leaf, kMaxManifest));
        if (!out.executionLevel.empty()) break;
    }
    return out;
}

}  // namespace tessaly::facts
