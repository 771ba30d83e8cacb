// The facts' one door to the platform's cryptography: OpenSSL's libcrypto where it is built
// with it, CNG (bcrypt.dll) on Windows. Everything else -- ASN.1, certificates, the Authenticode
// steps -- is our own code over these few primitives, the same on every platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/ByteView.h"

namespace tessaly::facts {

// An incremental digest by name: "md5", "sha1", "sha224", "sha256", "sha384", "sha512".
class Hasher {
public:
    explicit Hasher(const char* algorithm);
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;
    bool ok() const;
    void update(ByteView bytes);
    std::vector<std::uint8_t> final();  // empty when the algorithm is unknown or failed
    std::string hexFinal();             // lower-case hex; empty when the algorithm is unknown

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string Digest(const char* algorithm, ByteView bytes);
std::vector<std::uint8_t> DigestBytes(const char* algorithm, ByteView bytes);

enum class Verified { yes, no, unavailable };
// Whether signature is the key's signature over data with the named digest: PKCS#1 v1.5 for an
// RSA key, ECDSA (DER r and s) for a key on a named prime curve. key is a SubjectPublicKeyInfo in
// DER. unavailable when this platform cannot perform the check (an algorithm it lacks).
Verified VerifySignature(ByteView key, const char* digest, ByteView data, ByteView signature);

// What the platform's cryptography is called, for "unavailable" texts.
const char* CryptoBackendName();

}  // namespace tessaly::facts
