// ssdeep's context-triggered piecewise hash, written from its published description (Jesse
// Kornblum, "Identifying almost identical files using context triggered piecewise hashing",
// DFRWS 2006) and checked against the ssdeep program: a rolling hash over a 7-byte window
// decides where pieces end; each piece is hashed with an FNV-style hash of which six bits
// become one base64 character. Block sizes 3 * 2^k run side by side, so one pass suffices:
// the digest takes the largest block size that, with the file's length, gives at least 32
// characters, and the next one (twice as large) for its second, 32-character part.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "io/ByteView.h"

namespace tessaly::judge {

class Ssdeep {
public:
    Ssdeep();
    void update(ByteView bytes);
    // "blocksize:digest:digest"; the state stays usable for more updates.
    std::string final() const;

private:
    static constexpr int kBlockHashes = 31;
    static constexpr int kDigestLength = 64;
    struct BlockHash {
        std::uint32_t h, halfH;
        std::array<char, kDigestLength> digest;
        char halfDigest;
        std::uint32_t length;
    };
    void step(std::uint8_t c);
    void fork();
    void reduce();

    // The rolling hash.
    std::array<std::uint8_t, 7> window_{};
    std::uint32_t h1_ = 0, h2_ = 0, h3_ = 0, n_ = 0;
    std::array<BlockHash, kBlockHashes> blocks_;
    int start_ = 0, end_ = 1;
    std::uint32_t lastH_;  // the piece hash of the largest block size, once every one is in use
    bool needLastH_ = false;
    std::uint64_t total_ = 0;
};

// Of bytes already in memory.
std::string SsdeepOf(ByteView bytes);

}  // namespace tessaly::judge
