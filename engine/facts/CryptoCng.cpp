// The primitives on Windows: CNG (bcrypt.dll), found at run time so that a system without some
// entry point still starts and reads those checks as unavailable. Keys are imported from the
// SubjectPublicKeyInfo by our own DER reader into CNG's public key blobs.
#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <mutex>

#include "facts/Crypto.h"
#include "facts/Der.h"
#include "facts/Facts.h"

namespace tessaly::facts {

namespace {

struct Cng {
    decltype(&BCryptOpenAlgorithmProvider) open = nullptr;
    decltype(&BCryptCreateHash) createHash = nullptr;
    decltype(&BCryptHashData) hashData = nullptr;
    decltype(&BCryptFinishHash) finishHash = nullptr;
    decltype(&BCryptDestroyHash) destroyHash = nullptr;
    decltype(&BCryptGetProperty) getProperty = nullptr;
    decltype(&BCryptImportKeyPair) importKey = nullptr;
    decltype(&BCryptVerifySignature) verify = nullptr;
    decltype(&BCryptDestroyKey) destroyKey = nullptr;
    bool hashing() const { return open && createHash && hashData && finishHash && destroyHash && getProperty; }
    bool verifying() const { return hashing() && importKey && verify && destroyKey; }
};

const Cng& cng() {
    static const Cng functions = [] {
        Cng c;
        HMODULE dll = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!dll) dll = LoadLibraryW(L"bcrypt.dll");
        if (!dll) return c;
        auto get = [&](auto& slot, const char* name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
        };
        get(c.open, "BCryptOpenAlgorithmProvider");
        get(c.createHash, "BCryptCreateHash");
        get(c.hashData, "BCryptHashData");
        get(c.finishHash, "BCryptFinishHash");
        get(c.destroyHash, "BCryptDestroyHash");
        get(c.getProperty, "BCryptGetProperty");
        get(c.importKey, "BCryptImportKeyPair");
        get(c.verify, "BCryptVerifySignature");
        get(c.destroyKey, "BCryptDestroyKey");
        return c;
    }();
    return functions;
}

// Providers are opened once and shared by every thread (CNG allows it) for the program's life.
BCRYPT_ALG_HANDLE provider(const wchar_t* name) {
    static std::mutex lock;
    static struct Slot {
        const wchar_t* name;
        BCRYPT_ALG_HANDLE handle;
        bool tried;
    } slots[16] = {};
    const std::lock_guard<std::mutex> hold(lock);
    for (Slot& s : slots) {
        if (s.tried && std::wcscmp(s.name, name) == 0) return s.handle;
        if (!s.tried) {
            s = {name, nullptr, true};
            if (cng().open && cng().open(&s.handle, name, nullptr, 0) < 0) s.handle = nullptr;
            return s.handle;
        }
    }
    return nullptr;
}

const wchar_t* hashName(const char* digest) {
    static constexpr struct {
        const char* name;
        const wchar_t* cng;
    } kNames[] = {{"md5", BCRYPT_MD5_ALGORITHM},       {"sha1", BCRYPT_SHA1_ALGORITHM},
                  {"sha256", BCRYPT_SHA256_ALGORITHM}, {"sha384", BCRYPT_SHA384_ALGORITHM},
                  {"sha512", BCRYPT_SHA512_ALGORITHM}};
    for (const auto& n : kNames)
        if (digest && std::strcmp(digest, n.name) == 0) return n.cng;
    return nullptr;
}

}  // namespace

struct Hasher::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::vector<UCHAR> object;
    ULONG length = 0;
    bool ok = false;
};

Hasher::Hasher(const char* algorithm) : state_(std::make_unique<State>()) {
    const wchar_t* name = hashName(algorithm);
    BCRYPT_ALG_HANDLE alg = name && cng().hashing() ? provider(name) : nullptr;
    if (!alg) return;
    ULONG objectSize = 0, got = 0;
    if (cng().getProperty(alg, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectSize), sizeof objectSize, &got, 0) < 0 ||
        cng().getProperty(alg, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&state_->length), sizeof state_->length, &got, 0) < 0)
        return;
    state_->object.resize(objectSize);
    state_->ok = cng().createHash(alg, &state_->hash, state_->object.data(), objectSize, nullptr, 0, 0) >= 0;
}
Hasher::~Hasher() {
    if (state_->hash) cng().destroyHash(state_->hash);
}
bool Hasher::ok() const { return state_->ok; }
void Hasher::update(ByteView bytes) {
    // BCryptHashData takes at most a ULONG at a time.
    while (state_->ok && !bytes.empty()) {
        const std::uint64_t n = std::min<std::uint64_t>(bytes.size(), 1u << 30);
        state_->ok = cng().hashData(state_->hash, const_cast<PUCHAR>(bytes.span().data()), static_cast<ULONG>(n), 0) >= 0;
        bytes = bytes.sub(n, bytes.size() - n);
    }
}
std::vector<std::uint8_t> Hasher::final() {
    if (!state_->ok) return {};
    state_->ok = false;
    std::vector<std::uint8_t> out(state_->length);
    if (cng().finishHash(state_->hash, out.data(), state_->length, 0) < 0) return {};
    return out;
}

namespace {

// An INTEGER's magnitude without its sign padding.
ByteView unsignedInteger(const der::Tlv& t) {
    ByteView v = t.value;
    while (v.size() > 1 && v.u8At(0) == 0) v = v.sub(1, v.size() - 1);
    return v;
}

void append(std::vector<std::uint8_t>& out, ByteView v) { out.insert(out.end(), v.span().begin(), v.span().end()); }

struct Key {
    const wchar_t* algorithm = nullptr;
    const wchar_t* blobType = nullptr;
    std::vector<std::uint8_t> blob;
    std::size_t coordinate = 0;  // ECDSA: bytes of r and of s in CNG's signature
    std::size_t modulus = 0;     // RSA: bytes of the modulus, which a signature has exactly
};

// The CNG blob of an RSA key or a key on P-256, P-384 or P-521; no algorithm when none of those.
Key keyOf(ByteView spki) {
    Key key;
    const auto outer = der::Whole(spki);
    if (!outer || !outer->is(der::kSequence)) return key;
    der::Reader r(outer->value);
    const auto alg = r.nextIf(der::kSequence);
    const auto bits = r.nextIf(der::kBitString);
    if (!alg || !bits || bits->value.size() < 2 || bits->value.u8At(0) != 0) return key;
    const ByteView keyBytes = bits->value.sub(1, bits->value.size() - 1);
    der::Reader a(alg->value);
    const auto oid = a.nextIf(der::kOid);
    if (!oid) return key;
    const std::string type = der::OidText(oid->value);
    if (type == "1.2.840.113549.1.1.1") {
        const auto seq = der::Whole(keyBytes);
        if (!seq || !seq->is(der::kSequence)) return key;
        der::Reader k(seq->value);
        const auto n = k.nextIf(der::kInteger), e = k.nextIf(der::kInteger);
        if (!n || !e || !k.atEnd()) return key;
        const ByteView modulus = unsignedInteger(*n), exponent = unsignedInteger(*e);
        BCRYPT_RSAKEY_BLOB head{};
        head.Magic = BCRYPT_RSAPUBLIC_MAGIC;
        std::uint32_t top = modulus.empty() ? 0 : modulus.u8At(0), topBits = 0;
        while (top) ++topBits, top >>= 1;
        head.BitLength = static_cast<ULONG>((modulus.size() - 1) * 8 + topBits);
        head.cbPublicExp = static_cast<ULONG>(exponent.size());
        head.cbModulus = static_cast<ULONG>(modulus.size());
        key.blob.assign(reinterpret_cast<const std::uint8_t*>(&head), reinterpret_cast<const std::uint8_t*>(&head) + sizeof head);
        append(key.blob, exponent);
        append(key.blob, modulus);
        key.modulus = modulus.size();
        key.algorithm = BCRYPT_RSA_ALGORITHM;
        key.blobType = BCRYPT_RSAPUBLIC_BLOB;
    } else if (type == "1.2.840.10045.2.1") {
        const auto curve = a.nextIf(der::kOid);
        if (!curve) return key;
        const std::string name = der::OidText(curve->value);
        ULONG magic = 0;
        if (name == "1.2.840.10045.3.1.7") key = {BCRYPT_ECDSA_P256_ALGORITHM, BCRYPT_ECCPUBLIC_BLOB, {}, 32}, magic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
        else if (name == "1.3.132.0.34") key = {BCRYPT_ECDSA_P384_ALGORITHM, BCRYPT_ECCPUBLIC_BLOB, {}, 48}, magic = BCRYPT_ECDSA_PUBLIC_P384_MAGIC;
        else if (name == "1.3.132.0.35") key = {BCRYPT_ECDSA_P521_ALGORITHM, BCRYPT_ECCPUBLIC_BLOB, {}, 66}, magic = BCRYPT_ECDSA_PUBLIC_P521_MAGIC;
        else return Key{};
        // Only the uncompressed point: 04 X Y.
        if (keyBytes.size() != 1 + 2 * key.coordinate || keyBytes.u8At(0) != 4) return Key{};
        BCRYPT_ECCKEY_BLOB head{magic, static_cast<ULONG>(key.coordinate)};
        key.blob.assign(reinterpret_cast<const std::uint8_t*>(&head), reinterpret_cast<const std::uint8_t*>(&head) + sizeof head);
        append(key.blob, keyBytes.sub(1, keyBytes.size() - 1));
    }
    return key;
}

// A length in DER's shortest form.
bool minimalLength(const der::Tlv& t) {
    const std::uint64_t n = t.value.size(), header = t.whole.size() - n;
    return header == (n < 0x80 ? 2u : n < 0x100 ? 3u : n < 0x10000 ? 4u : 5u);
}

// ECDSA-Sig-Value ::= SEQUENCE { r INTEGER, s INTEGER } as CNG's r || s, each of width bytes.
// Only DER is taken, as libcrypto takes only DER.
bool rawEcdsa(ByteView signature, std::size_t width, std::vector<std::uint8_t>& out) {
    const auto seq = der::Whole(signature);
    if (!seq || !seq->is(der::kSequence) || !minimalLength(*seq)) return false;
    der::Reader r(seq->value);
    const auto a = r.nextIf(der::kInteger), b = r.nextIf(der::kInteger);
    if (!a || !b || !r.atEnd() || !minimalLength(*a) || !minimalLength(*b)) return false;
    for (const auto& part : {*a, *b})
        if (part.value.size() > 1 && part.value.u8At(0) == 0 && !(part.value.u8At(1) & 0x80)) return false;
    out.assign(2 * width, 0);
    std::size_t at = 0;
    for (const auto& part : {*a, *b}) {
        if (part.value.empty() || (part.value.u8At(0) & 0x80)) return false;
        const ByteView v = unsignedInteger(part);
        if (v.size() > width) return false;
        std::memcpy(out.data() + at + width - v.size(), v.span().data(), v.size());
        at += width;
    }
    return true;
}

}  // namespace

Verified VerifySignature(ByteView spki, const char* digest, ByteView data, ByteView signature) {
    Key key = keyOf(spki);
    if (!key.algorithm) {
        // A structure that is no key at all fails; a key of another kind is beyond this build.
        const auto outer = der::Whole(spki);
        return outer && outer->is(der::kSequence) ? Verified::unavailable : Verified::no;
    }
    if (!cng().verifying() || !hashName(digest)) return Verified::unavailable;
    const std::vector<std::uint8_t> hash = DigestBytes(digest, data);
    BCRYPT_ALG_HANDLE alg = provider(key.algorithm);
    if (hash.empty() || !alg) return Verified::unavailable;
    BCRYPT_KEY_HANDLE handle = nullptr;
    if (cng().importKey(alg, nullptr, key.blobType, &handle, key.blob.data(), static_cast<ULONG>(key.blob.size()), 0) < 0)
        return Verified::no;
    NTSTATUS status;
    if (key.coordinate) {
        std::vector<std::uint8_t> raw;
        status = rawEcdsa(signature, key.coordinate, raw)
                     ? cng().verify(handle, nullptr, const_cast<PUCHAR>(hash.data()), static_cast<ULONG>(hash.size()), raw.data(),
                                    static_cast<ULONG>(raw.size()), 0)
                     : static_cast<NTSTATUS>(0xC000A000L);  // STATUS_INVALID_SIGNATURE
    } else if (signature.size() != key.modulus) {
        status = static_cast<NTSTATUS>(0xC000A000L);
    } else {
        BCRYPT_PKCS1_PADDING_INFO padding{hashName(digest)};
        status = cng().verify(handle, &padding, const_cast<PUCHAR>(hash.data()), static_cast<ULONG>(hash.size()),
                              const_cast<PUCHAR>(signature.span().data()), static_cast<ULONG>(signature.size()), BCRYPT_PAD_PKCS1);
    }
    cng().destroyKey(handle);
    return status >= 0 ? Verified::yes : Verified::no;
}

bool HaveCrypto() { return cng().hashing(); }
const char* CryptoBackendName() { return "CNG"; }

}  // namespace tessaly::facts
