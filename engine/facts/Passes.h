// The whole-file readers as parts of one shared pass (StreamOnce): each is made before the pass,
// fed its pieces, and asked for its facts after it with the bytes the pass delivered. ReadAll
// runs them together; ReadHashes, ReadEntropy, ReadSignature and EntropyCurve run one alone.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "facts/Chunks.h"
#include "facts/Facts.h"

namespace tessaly::facts {

class HashPass final : public PassReader {
public:
    explicit HashPass(const std::vector<std::string>& digests = {});  // empty: kDefaultDigests
    ~HashPass() override;
    void take(std::uint64_t at, ByteView piece) override;
    HashFacts finish(const pe::LoaderView& pe, std::uint64_t delivered);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Each section's raw data and the overlay.
class EntropyPass final : public PassReader {
public:
    explicit EntropyPass(const pe::LoaderView& pe);
    void take(std::uint64_t at, ByteView piece) override { ranges_.take(at, piece); }
    EntropyFacts finish(const pe::LoaderView& pe) const;

private:
    RangeEntropies ranges_;
};

class EntropyCurvePass final : public PassReader {
public:
    EntropyCurvePass(std::uint64_t size, std::size_t points);
    void take(std::uint64_t at, ByteView piece) override;
    std::vector<double> finish();

private:
    std::uint64_t window_ = 0;
    std::uint64_t total_ = 0;
    std::vector<std::uint64_t> counts_ = std::vector<std::uint64_t>(256);
    std::vector<double> curve_;
};

// The Authenticode digests the certificate table's signatures ask for (nested ones too), and the
// SHA-256 authentihash.
class AuthenticodePass final : public PassReader {
public:
    explicit AuthenticodePass(const pe::LoaderView& pe);
    ~AuthenticodePass() override;
    void take(std::uint64_t at, ByteView piece) override;
    // Reads the signatures with the digests of the pass.
    SignatureFacts finish(const pe::LoaderView& pe);
    // No digest to make (no OpenSSL, or no table and no headers to hash): the pass can skip it.
    bool empty() const { return jobs_.empty(); }

    struct Job;

private:
    std::vector<std::unique_ptr<Job>> jobs_;
};

}  // namespace tessaly::facts
