#include "judge/Tlsh.h"

#ifdef TESSALY_HAVE_TLSH
#include <tlsh.h>
#endif

namespace tessaly::judge {

#ifdef TESSALY_HAVE_TLSH
struct TlshDigest::State {
    Tlsh tlsh;
};
TlshDigest::TlshDigest() : state_(std::make_unique<State>()) {}
#else
struct TlshDigest::State {};
TlshDigest::TlshDigest() = default;
#endif
TlshDigest::~TlshDigest() = default;

void TlshDigest::update(ByteView bytes) {
    total_ += bytes.size();
#ifdef TESSALY_HAVE_TLSH
    if (total_ <= kMaxInput) state_->tlsh.update(bytes.span().data(), static_cast<unsigned>(bytes.size()));
#endif
}

std::optional<std::string> TlshDigest::final(std::string& reason) {
#ifdef TESSALY_HAVE_TLSH
    if (total_ < kMinInput) {
        reason = "fewer than 256 bytes";
        return std::nullopt;
    }
    if (total_ > kMaxInput) {
        reason = "more than 2 GiB";
        return std::nullopt;
    }
    state_->tlsh.final();
    const std::string body = state_->tlsh.getHash();
    // The library gives no hash for data with too little variety (too few distinct triplets).
    if (body.empty()) {
        reason = "too little variety in the bytes";
        return std::nullopt;
    }
    return "T1" + body;
#else
    reason = "unavailable: built without libtlsh";
    return std::nullopt;
#endif
}

}  // namespace tessaly::judge
