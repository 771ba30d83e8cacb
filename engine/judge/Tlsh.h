// TLSH through Debian's libtlsh (Apache-2.0), fed in chunks; "T1" + the library's 70-hex body.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "io/ByteView.h"

namespace tessaly::judge {

class TlshDigest {
public:
    // The library's bounds: fewer bytes give no hash, and its counters are 32-bit.
    static constexpr std::uint64_t kMinInput = 256;
    static constexpr std::uint64_t kMaxInput = std::uint64_t{2} << 30;

    TlshDigest();
    ~TlshDigest();
    void update(ByteView bytes);
    // The digest, or empty with why in reason.
    std::optional<std::string> final(std::string& reason);

private:
    struct State;
    std::unique_ptr<State> state_;
    std::uint64_t total_ = 0;
};

}  // namespace tessaly::judge
