#include "facts/Crypto.h"

#include "facts/Facts.h"

#include <string>
#include <vector>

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

namespace {
// OpenSSL 3 looks a digest's implementation up again on every init of a name-found digest, which
// cost more than hashing an import list; one explicit fetch per algorithm and thread is kept.
const EVP_MD* digestNamed(const char* algorithm) {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    struct Fetched {
        std::string name;
        EVP_MD* md;
    };
    thread_local std::vector<Fetched> fetched;
    thread_local struct Release {
        ~Release() {
            for (const Fetched& f : fetched) EVP_MD_free(f.md);
        }
    } release;
    for (const Fetched& f : fetched)
        if (f.name == algorithm) return f.md;
    EVP_MD* md = EVP_MD_fetch(nullptr, algorithm, nullptr);
    if (!md) return EVP_get_digestbyname(algorithm);
    fetched.push_back({algorithm, md});
    return md;
#else
    return EVP_get_digestbyname(algorithm);
#endif
}
}  // namespace

Hasher::Hasher(const char* algorithm) : state_(std::make_unique<State>()) {
    const EVP_MD* md = digestNamed(algorithm);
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
