// Whole-file digests and the Rich header hash.
#include <memory>

#include "facts/Chunks.h"
#include "facts/Crypto.h"
#include "facts/Facts.h"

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

HashFacts ReadHashes(const pe::LoaderView& pe, const std::vector<std::string>& digests) {
    HashFacts out;
    if (!HaveCrypto()) {
        out.status = "unavailable: built without OpenSSL";
        return out;
    }
    std::vector<std::string> names = digests;
    if (names.empty()) names.assign(std::begin(kDefaultDigests), std::end(kDefaultDigests));
    std::vector<std::unique_ptr<Hasher>> hashers;
    for (const std::string& name : names) hashers.push_back(std::make_unique<Hasher>(name.c_str()));
    const std::uint64_t read = ForEachChunk(pe, 0, pe.fileSize, [&](ByteView chunk) {
        for (auto& h : hashers) h->update(chunk);
    });
    if (read != pe.fileSize) {
        out.status = "the file ended early while it was read";
        return out;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string hex = hashers[i]->hexFinal();
        if (names[i] == "md5") out.md5 = hex;
        else if (names[i] == "sha1") out.sha1 = hex;
        else if (names[i] == "sha256") out.sha256 = hex;
        out.digests.emplace_back(names[i], std::move(hex));
    }
    out.richHash = richHash(pe);
    return out;
}

}  // namespace tessaly::facts
