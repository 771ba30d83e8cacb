// The judge's whole-file readers as parts of the one shared pass (facts/Chunks.h StreamOnce).
#pragma once

#include <memory>
#include <optional>

#include "facts/Chunks.h"
#include "facts/Facts.h"
#include "judge/Judge.h"

namespace tessaly::judge {

// The image checksum (ComputeChecksum).
class ChecksumPass final : public facts::PassReader {
public:
    explicit ChecksumPass(const pe::LoaderView& pe);
    void take(std::uint64_t at, ByteView piece) override;
    // Empty when the pass did not deliver the whole file.
    std::optional<std::uint32_t> finish(const pe::LoaderView& pe, std::uint64_t delivered);

private:
    std::uint64_t checksumAt_;
    std::uint64_t sum_ = 0, position_ = 0;
    std::optional<std::uint8_t> pending_;  // the low byte of a word split across two pieces
    void addWord(std::uint64_t wordAt, std::uint32_t word);
};

// ssdeep, TLSH, the sections' and the overlay's digests (ReadSimilarity).
class SimilarityPass final : public facts::PassReader {
public:
    explicit SimilarityPass(const pe::LoaderView& pe);
    ~SimilarityPass() override;
    void take(std::uint64_t at, ByteView piece) override;
    facts::SimilarityFacts finish(const pe::LoaderView& pe, std::uint64_t delivered);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Every resource (ReadResourceEntries), with each one's entropy from the pass when asked for.
class ResourceEntryPass final : public facts::PassReader {
public:
    // tree: the image's walked resource tree when the caller has it.
    ResourceEntryPass(const pe::LoaderView& pe, bool entropy, const pe::ResourceTree* tree = nullptr);
    void take(std::uint64_t at, ByteView piece) override { entropies_.take(at, piece); }
    bool wantsBytes() const { return !entropies_.empty(); }
    facts::ResourceEntryFacts finish();

private:
    facts::ResourceEntryFacts out_;
    std::vector<std::optional<std::size_t>> ranges_;  // each entry's stretch in entropies_
    facts::RangeEntropies entropies_;
};

// The anomalies with the checksum the pass computed (read whole: checksum_mismatch is judged).
facts::AnomalyFacts ReadAnomalies(const pe::LoaderView& pe, const std::optional<std::uint32_t>& checksum,
                                  const AlreadyRead& known = {});

}  // namespace tessaly::judge
