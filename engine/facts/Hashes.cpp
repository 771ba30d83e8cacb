// Whole-file digests and the Rich header hash.
#include <memory>

#include "facts/Chunks.h"
#include "facts/Crypto.h"
#include "facts/Facts.h"
#include "facts/Passes.h"

namespace tessaly::facts {

namespace {

// The Rich header hash as pefile's get_rich_header_hash() computes it, which the threat-intel
// tools that quote one follow: "Rich" searched from 0x80 up to the optional header; the key is
// the dword behind the first dword-aligned "Rich" (counted from 0x80); the bytes from 0x80 up to
// the first "Rich" are XORed with the key, byte by byte, and MD5 taken of the result.
std::string richHash(const pe::LoaderView& pe) {
    constexpr std::uint64_t kStart = 0x80;
    const std::uint64_t optionalHeader = std::uint64_t{pe.eLfanew} + pe::kOptionalHeaderAt;
    if (optionalHeader <= kStart) return {};
    const ByteView area = pe.read(kStart, optionalHeader - kStart);
    const auto rich = identify::Find(area, "Rich");
    if (!rich) return {};
    // pefile reads the dwords of [0x80, rich + 8) and needs "Rich" among them.
    const ByteView dwords = area.sub(0, (*rich + 8) / 4 * 4);
    std::optional<std::uint32_t> key;
    for (std::uint64_t at = 0; dwords.holds(at, 4); at += 4) {
        if (dwords.u32At(at) == 0x68636952u) {
            if (!dwords.holds(at + 4, 4)) return {};
            key = dwords.u32At(at + 4);
            break;
        }
    }
    if (!key) return {};
    std::vector<std::uint8_t> clear;
    clear.reserve(*rich);
    for (std::uint64_t i = 0; i < *rich; ++i) clear.push_back(area.u8At(i) ^ static_cast<std::uint8_t>(*key >> (8 * (i % 4))));
    return Digest("md5", ByteView(clear));
}

}  // namespace

struct HashPass::State {
    std::vector<std::string> names;
    std::vector<std::unique_ptr<Hasher>> hashers;
};

HashPass::HashPass(const std::vector<std::string>& digests) {
    if (!HaveCrypto()) return;
    state_ = std::make_unique<State>();
    state_->names = digests;
    if (state_->names.empty()) state_->names.assign(std::begin(kDefaultDigests), std::end(kDefaultDigests));
    for (const std::string& name : state_->names) state_->hashers.push_back(std::make_unique<Hasher>(name.c_str()));
}
HashPass::~HashPass() = default;

void HashPass::take(std::uint64_t, ByteView piece) {
    if (!state_) return;
    for (auto& h : state_->hashers) h->update(piece);
}

HashFacts HashPass::finish(const pe::LoaderView& pe, std::uint64_t delivered) {
    HashFacts out;
    if (!state_) {
        out.status = "unavailable: built without OpenSSL";
        return out;
    }
    if (delivered != pe.fileSize) {
        out.status = "the file ended early while it was read";
        return out;
    }
    for (std::size_t i = 0; i < state_->names.size(); ++i) {
        const std::string& name = state_->names[i];
        std::string hex = state_->hashers[i]->hexFinal();
        if (name == "md5") out.md5 = hex;
        else if (name == "sha1") out.sha1 = hex;
        else if (name == "sha256") out.sha256 = hex;
        out.digests.emplace_back(name, std::move(hex));
    }
    out.richHash = richHash(pe);
    return out;
}

HashFacts ReadHashes(const pe::LoaderView& pe, const std::vector<std::string>& digests) {
    HashPass pass(digests);
    // Without OpenSSL there is nothing to read the file for.
    const std::uint64_t delivered = HaveCrypto() ? StreamOnce(pe, {&pass}) : 0;
    return pass.finish(pe, delivered);
}

}  // namespace tessaly::facts
