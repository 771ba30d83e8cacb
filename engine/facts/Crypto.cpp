#include "facts/Crypto.h"

#include "facts/Facts.h"

#ifdef TESSALY_HAVE_OPENSSL
#include <openssl/evp.h>
#include <openssl/x509.h>
#endif

namespace tessaly::facts {

#ifdef TESSALY_HAVE_OPENSSL
struct Hasher::State {
    EVP_MD_CTX* ctx = nullptr;
    bool ok = false;
};

Hasher::Hasher(const char* algorithm) : state_(std::make_unique<State>()) {
    const EVP_MD* md = EVP_get_digestbyname(algorithm);
    state_->ctx = EVP_MD_CTX_new();
    state_->ok = md && state_->ctx && EVP_DigestInit_ex(state_->ctx, md, nullptr) == 1;
}
Hasher::~Hasher() { EVP_MD_CTX_free(state_->ctx); }
bool Hasher::ok() const { return state_->ok; }
void Hasher::update(ByteView bytes) {
    if (state_->ok && !bytes.empty()) state_->ok = EVP_DigestUpdate(state_->ctx, bytes.span().data(), bytes.size()) == 1;
}
std::vector<std::uint8_t> Hasher::final() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!state_->ok || EVP_DigestFinal_ex(state_->ctx, md, &length) != 1) return {};
    state_->ok = false;
    return {md, md + length};
}

Verified VerifySignature(ByteView key, const char* digest, ByteView data, ByteView signature) {
    const unsigned char* p = key.span().data();
    EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(key.size()));
    const EVP_MD* md = EVP_get_digestbyname(digest);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = pkey && md && ctx && EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, pkey) == 1 &&
              EVP_DigestVerify(ctx, signature.span().data(), signature.size(), data.span().data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok ? Verified::yes : Verified::no;
}
bool HaveCrypto() { return true; }
const char* CryptoBackendName() { return "OpenSSL"; }
#else
struct Hasher::State {};
Hasher::Hasher(const char*) {}
Hasher::~Hasher() = default;
bool Hasher::ok() const { return false; }
void Hasher::update(ByteView) {}
std::vector<std::uint8_t> Hasher::final() { return {}; }
Verified VerifySignature(ByteView, const char*, ByteView, ByteView) { return Verified::unavailable; }
bool HaveCrypto() { return false; }
const char* CryptoBackendName() { return "no cryptography"; }
#endif

}  // namespace tessaly::facts
