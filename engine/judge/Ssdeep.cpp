#include "judge/Ssdeep.h"

#include <algorithm>

namespace tessaly::judge {

namespace {

constexpr std::uint32_t kMinBlockSize = 3;
constexpr std::uint32_t kHashPrime = 0x01000193;  // FNV's 32-bit prime
constexpr std::uint32_t kHashInit = 0x28021967;
constexpr std::uint32_t kWindow = 7;
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::uint64_t blockSize(int i) { return std::uint64_t{kMinBlockSize} << i; }
std::uint32_t pieceHash(std::uint8_t c, std::uint32_t h) { return (h * kHashPrime) ^ c; }

}  // namespace

Ssdeep::Ssdeep() {
    blocks_[0] = {kHashInit, kHashInit, {}, 0, 0};
    lastH_ = kHashInit;
}

// A new block size starts as a copy of the largest one: until that one's first piece ends, both
// have hashed the same bytes.
void Ssdeep::fork() {
    if (end_ >= kBlockHashes) {
        if (!needLastH_) lastH_ = blocks_[end_ - 1].h;
        needLastH_ = true;
        return;
    }
    const BlockHash& last = blocks_[end_ - 1];
    blocks_[end_] = {last.h, last.halfH, {}, 0, 0};
    ++end_;
}

// Drops the smallest block size once it can no longer be chosen: the file is too long for it
// and the next one already has half a digest. Only saves work.
void Ssdeep::reduce() {
    if (end_ - start_ < 2) return;
    if (blockSize(start_) * kDigestLength >= total_) return;
    if (blocks_[start_ + 1].length < kDigestLength / 2) return;
    ++start_;
}

void Ssdeep::step(std::uint8_t c) {
    h2_ -= h1_;
    h2_ += kWindow * c;
    h1_ += c;
    h1_ -= window_[n_ % kWindow];
    window_[n_ % kWindow] = c;
    ++n_;
    h3_ = (h3_ << 5) ^ c;
    for (int i = start_; i < end_; ++i) {
        blocks_[i].h = pieceHash(c, blocks_[i].h);
        blocks_[i].halfH = pieceHash(c, blocks_[i].halfH);
    }
    if (needLastH_) lastH_ = pieceHash(c, lastH_);
    // A piece of block size b ends where the rolling hash is b - 1 modulo b.
    const std::uint32_t h = h1_ + h2_ + h3_ + 1;
    if (h == 0 || h % blockSize(start_) != 0) return;
    for (int i = start_; i < end_; ++i) {
        if (h % blockSize(i) != 0) break;
        BlockHash& b = blocks_[i];
        if (b.length == 0) fork();
        b.digest[b.length] = kBase64[b.h % 64];
        b.halfDigest = kBase64[b.halfH % 64];
        if (b.length < kDigestLength - 1) {
            // The last character covers every piece that does not fit.
            b.digest[++b.length] = 0;
            b.h = kHashInit;
            if (b.length < kDigestLength / 2) {
                b.halfH = kHashInit;
                b.halfDigest = 0;
            }
        } else {
            reduce();
        }
    }
}

void Ssdeep::update(ByteView bytes) {
    total_ += bytes.size();
    for (const std::uint8_t c : bytes.span()) step(c);
}

std::string Ssdeep::final() const {
    const std::uint32_t h = h1_ + h2_ + h3_;
    int i = 0;
    while (blockSize(i) * kDigestLength < total_) ++i;
    if (i >= end_) i = end_ - 1;
    while (i > start_ && blocks_[i].length < kDigestLength / 2) --i;

    std::string out = std::to_string(blockSize(i)) + ":";
    const BlockHash& first = blocks_[i];
    out.append(first.digest.data(), first.length);
    if (h != 0) out += kBase64[first.h % 64];
    else if (first.length < kDigestLength && first.digest[first.length] != 0) out += first.digest[first.length];
    out += ':';
    if (i < end_ - 1) {
        const BlockHash& second = blocks_[i + 1];
        const std::uint32_t length = std::min<std::uint32_t>(second.length, kDigestLength / 2 - 1);
        out.append(second.digest.data(), length);
        if (h != 0) out += kBase64[second.halfH % 64];
        else if (second.halfDigest != 0) out += second.halfDigest;
    } else if (h != 0) {
        out += kBase64[(i == 0 ? first.h : lastH_) % 64];
    }
    return out;
}

std::string SsdeepOf(ByteView bytes) {
    Ssdeep s;
    s.update(bytes);
    return s.final();
}

}  // namespace tessaly::judge
