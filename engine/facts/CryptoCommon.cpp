/*
 * Hashes one byte range in a single call: a Hasher gets the bytes once and hands back the raw
 * digest or its lower-case hex, high nibble first.
 */
#include "facts/Crypto.h"

namespace tessaly::facts {

std::string Hasher::hexFinal() {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t b : final()) hex += {digits[b >> 4], digits[b & 15]};
    return hex;
}

std::vector<std::uint8_t> DigestBytes(const char* algorithm, ByteView bytes) {
    Hasher h(algorithm);
    h.update(bytes);
    return h.final();
}

std::string Digest(const char* algorithm, ByteView bytes) {
    Hasher h(algorithm);
    h.update(bytes);
    return h.hexFinal();
}

}  // namespace tessaly::facts
