// Authenticode: the certificate table (PE format documentation, "The Attribute Certificate
// Table": WIN_CERTIFICATE entries of length, revision, type, 8-byte aligned) holds PKCS#7
// SignedData whose content is SpcIndirectDataContent with the file's digest ("Windows
// Authenticode Portable Executable Signature Format"). Each signature is checked as a verifier
// does, link by link: file digest, the signed content against the messageDigest attribute, the
// signer's signature, the timestamp's. Offline: no trust store, no revocation; the answer says
// which link holds, never whether anyone is trusted.
//
// The table is walked here; each entry is read by facts/Authenticode.cpp, the same on every
// platform. The reader below it, on OpenSSL's PKCS#7 and CMS, wrote the answers before that one
// and stays as the oracle the tests and `facts_tool verifiers` hold it to.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "facts/Authenticode.h"
#include "facts/Chunks.h"
#include "facts/Crypto.h"
#include "facts/Facts.h"
#include "facts/Passes.h"
#include "pe/PeLayout.h"
#include "texts/FactTexts.h"

#ifdef TESSALY_HAVE_OPENSSL
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#endif

namespace tessaly::facts {

namespace {

constexpr std::uint64_t kMaxCertificateTable = 32ull << 20;
constexpr int kMaxEntries = 8;
constexpr int kMaxNesting = 4;

void note(std::string& status, const char* why) {
    if (status.empty()) status = why;
}


// Where the signature reader gets a file digest by OpenSSL's name of the algorithm: planned
// (asked, answered empty), or from a pass that computed what the plan asked for.
class Digests {
public:
    virtual ~Digests() = default;
    virtual std::string get(const pe::LoaderView& pe, const char* algorithm, std::uint64_t tableOffset,
                            std::uint64_t tableSize, bool padToEight) = 0;
};


#ifdef TESSALY_HAVE_OPENSSL

// Every OpenSSL object is owned from the line that makes it.
template <auto Free>
struct OpenSslDeleter {
    template <typename T>
    void operator()(T* p) const { Free(p); }
};
void freeBytes(void* p) { OPENSSL_free(p); }
void freeTypes(STACK_OF(ASN1_TYPE) * items) { sk_ASN1_TYPE_pop_free(items, ASN1_TYPE_free); }
using Pkcs7Ptr = std::unique_ptr<PKCS7, OpenSslDeleter<PKCS7_free>>;
using SignerInfoPtr = std::unique_ptr<PKCS7_SIGNER_INFO, OpenSslDeleter<PKCS7_SIGNER_INFO_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO_free>>;
using BigNumPtr = std::unique_ptr<BIGNUM, OpenSslDeleter<BN_free>>;
using BytesPtr = std::unique_ptr<unsigned char, OpenSslDeleter<freeBytes>>;
using CharsPtr = std::unique_ptr<char, OpenSslDeleter<freeBytes>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, OpenSslDeleter<ASN1_OBJECT_free>>;
using TypesPtr = std::unique_ptr<STACK_OF(ASN1_TYPE), OpenSslDeleter<freeTypes>>;
using SigPtr = std::unique_ptr<X509_SIG, OpenSslDeleter<X509_SIG_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, OpenSslDeleter<CMS_ContentInfo_free>>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, OpenSslDeleter<TS_TST_INFO_free>>;

Pkcs7Ptr parsePkcs7(const unsigned char* der, long length, long* consumed = nullptr) {
    const unsigned char* p = der;
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, length));
    if (consumed) *consumed = p7 ? static_cast<long>(p - der) : 0;
    return p7;
}

std::string nameText(const X509_NAME* name) {
    if (!name) return {};
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) return {};
    // One line, RFC 2253 order and escapes but UTF-8 kept as it is.
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data ? data : "", data ? static_cast<std::size_t>(length) : 0);
}

std::string serialText(const ASN1_INTEGER* serial) {
    const BigNumPtr bn(serial ? ASN1_INTEGER_to_BN(serial, nullptr) : nullptr);
    if (!bn) return {};
    const CharsPtr hex(BN_bn2hex(bn.get()));
    std::string text = hex ? hex.get() : "";
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    return text;
}

std::string timeText(const ASN1_TIME* t) {
    std::tm tm{};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return {};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string hexOf(const unsigned char* bytes, int length) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (int i = 0; i < length; ++i) hex += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
    return hex;
}

std::string lowerName(const EVP_MD* md) {
    std::string name = EVP_MD_get0_name(md);
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return name;
}

// The digest of bytes with md, empty when it cannot be made.
std::vector<unsigned char> digestOf(const EVP_MD* md, const unsigned char* data, std::size_t length) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outLength = 0;
    if (!md || EVP_Digest(data, length, out, &outLength, md, nullptr) != 1) return {};
    return {out, out + outLength};
}

bool sameBytes(const std::vector<unsigned char>& a, const ASN1_OCTET_STRING* b) {
    return b && !a.empty() && a.size() == static_cast<std::size_t>(b->length) &&
           std::equal(a.begin(), a.end(), b->data);
}

// The values of an unsigned attribute by dotted OID.
std::vector<ASN1_TYPE*> unsignedValues(PKCS7_SIGNER_INFO* si, const char* oid) {
    std::vector<ASN1_TYPE*> values;
    const ObjectPtr wanted(OBJ_txt2obj(oid, 1));
    const STACK_OF(X509_ATTRIBUTE)* attrs = PKCS7_get_attributes(si);
    for (int i = 0; wanted && i < sk_X509_ATTRIBUTE_num(attrs); ++i) {
        X509_ATTRIBUTE* attr = sk_X509_ATTRIBUTE_value(attrs, i);
        if (OBJ_cmp(X509_ATTRIBUTE_get0_object(attr), wanted.get()) != 0) continue;
        for (int k = 0; k < X509_ATTRIBUTE_count(attr); ++k) values.push_back(X509_ATTRIBUTE_get0_type(attr, k));
    }
    return values;
}

// A signer's signature over its authenticated attributes: their DER re-tagged as a SET (RFC 2315
// 9.3), verified with the certificate's key and the signer's digest algorithm.
bool signerSignatureVerifies(PKCS7_SIGNER_INFO* si, X509* cert) {
    if (!si || !cert || !si->auth_attr || !si->enc_digest || !si->digest_alg) return false;
    unsigned char* der = nullptr;
    const int length = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &der, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    const BytesPtr owned(der);
    const EVP_MD* md = EVP_get_digestbyobj(si->digest_alg->algorithm);
    EVP_PKEY* key = X509_get0_pubkey(cert);
    const MdCtxPtr ctx(EVP_MD_CTX_new());
    if (length <= 0 || !md || !key || !ctx) return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) != 1) return false;
    return EVP_DigestVerify(ctx.get(), si->enc_digest->data, static_cast<std::size_t>(si->enc_digest->length), der,
                            static_cast<std::size_t>(length)) == 1;
}

// A signer's messageDigest attribute against the digest of content with its digest algorithm.
bool messageDigestMatches(PKCS7_SIGNER_INFO* si, const unsigned char* content, std::size_t length) {
    if (!si || !si->digest_alg) return false;
    const EVP_MD* md = EVP_get_digestbyobj(si->digest_alg->algorithm);
    return sameBytes(digestOf(md, content, length), PKCS7_digest_from_attributes(si->auth_attr));
}

X509* signerCertificate(PKCS7* p7, PKCS7_SIGNER_INFO* si) {
    if (!si || !si->issuer_and_serial || !p7->d.sign) return nullptr;
    return X509_find_by_issuer_and_serial(p7->d.sign->cert, si->issuer_and_serial->issuer, si->issuer_and_serial->serial);
}

CertificateFacts certificateFacts(X509* cert) {
    CertificateFacts c;
    c.subject = nameText(X509_get_subject_name(cert));
    c.issuer = nameText(X509_get_issuer_name(cert));
    c.serial = serialText(X509_get0_serialNumber(cert));
    c.notBefore = timeText(X509_get0_notBefore(cert));
    c.notAfter = timeText(X509_get0_notAfter(cert));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha1(), md, &length) == 1) c.sha1 = hexOf(md, static_cast<int>(length));
    if (X509_digest(cert, EVP_sha256(), md, &length) == 1) c.sha256 = hexOf(md, static_cast<int>(length));
    c.selfSigned = X509_self_signed(cert, 1) == 1;
    return c;
}

// A PKCS#9 counter-signature (RFC 2985 5.3.6): its messageDigest is the digest of the stamped
// signer's encryptedDigest, signed by a certificate of the outer SignedData.
void readCounterSignature(PKCS7* p7, PKCS7_SIGNER_INFO* si, ASN1_TYPE* value, SignerFacts& out) {
    bool ok = false;
    if (value->type == V_ASN1_SEQUENCE) {
        const unsigned char* p = value->value.sequence->data;
        const SignerInfoPtr counter(d2i_PKCS7_SIGNER_INFO(nullptr, &p, value->value.sequence->length));
        if (counter) {
            const ASN1_TYPE* t = PKCS7_get_signed_attribute(counter.get(), NID_pkcs9_signingTime);
            if (out.signingTime.empty() && t && (t->type == V_ASN1_UTCTIME || t->type == V_ASN1_GENERALIZEDTIME)) {
                out.signingTime = timeText(t->value.utctime);
                out.timeSource = "countersignature";
            }
            ok = si->enc_digest &&
                 messageDigestMatches(counter.get(), si->enc_digest->data, static_cast<std::size_t>(si->enc_digest->length)) &&
                 signerSignatureVerifies(counter.get(), signerCertificate(p7, counter.get()));
        }
    }
    out.timestampValid = out.timestampValid.value_or(true) && ok;
}

// An RFC 3161 token (RFC 3161 2.4.2) in Microsoft's unsigned attribute: CMS SignedData over a
// TSTInfo whose messageImprint is the digest of the stamped signer's encryptedDigest. CMS, not
// PKCS#7, because timestamp servers name their signer by subjectKeyIdentifier too.
void readTimestampToken(PKCS7_SIGNER_INFO* si, ASN1_TYPE* value, SignerFacts& out) {
    bool ok = false;
    if (value->type == V_ASN1_SEQUENCE) {
        const unsigned char* p = value->value.sequence->data;
        const CmsPtr token(d2i_CMS_ContentInfo(nullptr, &p, value->value.sequence->length));
        ASN1_OCTET_STRING** content = token ? CMS_get0_content(token.get()) : nullptr;
        if (content && *content) {
            const unsigned char* q = (*content)->data;
            const TstInfoPtr info(d2i_TS_TST_INFO(nullptr, &q, (*content)->length));
            if (info) {
                if (out.signingTime.empty()) {
                    out.signingTime = timeText(TS_TST_INFO_get_time(info.get()));
                    if (!out.signingTime.empty()) out.timeSource = "rfc3161";
                }
                TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
                const X509_ALGOR* algorithm = imprint ? TS_MSG_IMPRINT_get_algo(imprint) : nullptr;
                const EVP_MD* md = algorithm ? EVP_get_digestbyobj(algorithm->algorithm) : nullptr;
                const bool imprintMatches =
                    si->enc_digest && sameBytes(digestOf(md, si->enc_digest->data, static_cast<std::size_t>(si->enc_digest->length)),
                                                TS_MSG_IMPRINT_get_msg(imprint));
                // The token's own signature and content digest; its certificate chain is not judged.
                const BioPtr sink(BIO_new(BIO_s_mem()));
                ok = imprintMatches && sink &&
                     CMS_verify(token.get(), nullptr, nullptr, nullptr, sink.get(), CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
                ERR_clear_error();
            }
        }
    }
    out.timestampValid = out.timestampValid.value_or(true) && ok;
}

// The oracle reads the signed data with OpenSSL; the file's digest is the verifier's own.
std::string fileDigest(const pe::LoaderView& pe, const EVP_MD* md, std::uint64_t tableOffset, std::uint64_t tableSize,
                       bool padToEight = false) {
    return authenticode::FileDigest(pe, EVP_MD_get0_name(md), tableOffset, tableSize, padToEight);
}

// The oracle judges its findings by the same rule as the verifier it checks.
const char* verdictOf(const SignerFacts& s) { return authenticode::Verdict(s); }

SignerFacts readSignedData(const pe::LoaderView& pe, PKCS7* p7, std::uint64_t tableOffset, std::uint64_t tableSize, int depth) {
    SignerFacts out;
    if (!PKCS7_type_is_signed(p7) || !p7->d.sign || !p7->d.sign->contents) {
        out.error = "not PKCS#7 SignedData";
        out.verdict = verdictOf(out);
        return out;
    }
    // SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue, messageDigest DigestInfo }
    const ASN1_TYPE* content = p7->d.sign->contents->d.other;
    if (content && content->type == V_ASN1_SEQUENCE) {
        const unsigned char* p = content->value.sequence->data;
        const TypesPtr items(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, content->value.sequence->length));
        if (items && sk_ASN1_TYPE_num(items.get()) >= 2 && sk_ASN1_TYPE_value(items.get(), 1)->type == V_ASN1_SEQUENCE) {
            const ASN1_STRING* der = sk_ASN1_TYPE_value(items.get(), 1)->value.sequence;
            const unsigned char* q = der->data;
            const SigPtr digestInfo(d2i_X509_SIG(nullptr, &q, der->length));
            if (digestInfo) {
                const X509_ALGOR* alg = nullptr;
                const ASN1_OCTET_STRING* digest = nullptr;
                X509_SIG_get0(digestInfo.get(), &alg, &digest);
                const ASN1_OBJECT* algorithm = nullptr;
                X509_ALGOR_get0(&algorithm, nullptr, nullptr, alg);
                const EVP_MD* md = EVP_get_digestbyobj(algorithm);
                out.signedDigest = hexOf(digest->data, digest->length);
                if (md) {
                    out.digestAlgorithm = lowerName(md);
                    out.fileDigest = fileDigest(pe, md, tableOffset, tableSize);
                    out.digestMatches = !out.fileDigest.empty() && out.fileDigest == out.signedDigest;
                } else {
                    char name[80];
                    OBJ_obj2txt(name, sizeof name, algorithm, 0);
                    out.digestAlgorithm = name;
                }
            }
        }
    }
    if (out.signedDigest.empty()) out.error = "no Authenticode digest in the signed content";

    for (int i = 0; i < sk_X509_num(p7->d.sign->cert); ++i)
        out.certificates.push_back(certificateFacts(sk_X509_value(p7->d.sign->cert, i)));

    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
    if (sk_PKCS7_SIGNER_INFO_num(signers) < 1) {
        if (out.error.empty()) out.error = "no signer";
        out.verdict = verdictOf(out);
        return out;
    }
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    X509* cert = signerCertificate(p7, si);
    if (si->issuer_and_serial) {
        out.issuer = nameText(si->issuer_and_serial->issuer);
        out.serial = serialText(si->issuer_and_serial->serial);
        if (cert) out.subject = nameText(X509_get_subject_name(cert));
    }
    // Authenticode signs SpcIndirectDataContent's value: its contents without its own tag and length.
    if (content && content->type == V_ASN1_SEQUENCE) {
        const unsigned char* start = content->value.sequence->data;
        const unsigned char* p = start;
        long length = 0;
        int tag = 0, cls = 0;
        const long total = content->value.sequence->length;
        if (!(ASN1_get_object(&p, &length, &tag, &cls, total) & 0x80) && length <= total - (p - start))
            out.messageDigestMatches = messageDigestMatches(si, p, static_cast<std::size_t>(length));
    }
    out.signerSignatureValid = signerSignatureVerifies(si, cert);

    for (ASN1_TYPE* v : unsignedValues(si, "1.2.840.113549.1.9.6")) readCounterSignature(p7, si, v, out);
    for (ASN1_TYPE* v : unsignedValues(si, "1.3.6.1.4.1.311.3.3.1")) readTimestampToken(si, v, out);
    if (cert) {
        out.signerSelfSigned = X509_self_signed(cert, 1) == 1;
        if (!out.signingTime.empty()) {
            // ISO 8601 texts in UTC order as the times do.
            const std::string from = timeText(X509_get0_notBefore(cert)), to = timeText(X509_get0_notAfter(cert));
            out.signerValidAtSigningTime = !from.empty() && !to.empty() && from <= out.signingTime && out.signingTime <= to;
        }
    }
    ERR_clear_error();
    out.verdict = verdictOf(out);

    // Further signatures (e.g. a SHA-256 one beside a SHA-1 one) ride in an unsigned attribute.
    for (ASN1_TYPE* v : unsignedValues(si, "1.3.6.1.4.1.311.2.4.1")) {
        if (v->type != V_ASN1_SEQUENCE) continue;
        if (depth >= kMaxNesting) {
            out.error = "signatures nest too deep";
            break;
        }
        const Pkcs7Ptr nested = parsePkcs7(v->value.sequence->data, v->value.sequence->length);
        if (nested) out.nested.push_back(readSignedData(pe, nested.get(), tableOffset, tableSize, depth + 1));
        else {
            SignerFacts bad;
            bad.error = "the nested PKCS#7 data does not parse";
            out.nested.push_back(std::move(bad));
        }
    }
    return out;
}

#endif

}  // namespace

namespace {

// The certificate table walked entry by entry; each PKCS#7 entry goes to readEntry(blob, consumed),
// which answers nothing when the data does not parse.
template <typename Authentihash, typename ReadEntry>
SignatureFacts readTable(const pe::LoaderView& pe, Authentihash authentihash, ReadEntry readEntry) {
    SignatureFacts out;
    const auto dir = pe.directory(pe::kSecurityDirectory);
    if (dir.rva == 0 || dir.size == 0) out.authentihash = authentihash(pe.fileSize, 0, true);
    else if (dir.rva < pe.fileSize) out.authentihash = authentihash(dir.rva, dir.size, false);
    if (dir.rva == 0 || dir.size == 0) return out;
    out.present = true;
    // The directory holds a file offset here, not an RVA.
    const std::uint64_t offset = dir.rva;
    std::uint64_t size = dir.size;
    if (offset < pe.fileSize && size < pe.fileSize - offset) out.bytesAfterTable = pe.fileSize - offset - size;
    if (offset >= pe.fileSize) {
        out.status = "the certificate table lies past the end of the file";
        return out;
    }
    if (size > pe.fileSize - offset) {
        note(out.status, "the certificate table runs past the end of the file");
        size = pe.fileSize - offset;
    }
    if (size > kMaxCertificateTable) {
        note(out.status, "the certificate table is too large");
        size = kMaxCertificateTable;
    }
    if (!HaveCrypto()) {
        note(out.status, "unavailable: built without OpenSSL");
        return out;
    }
    const ByteView table = pe.read(offset, size);
    int count = 0;
    for (std::uint64_t at = 0; table.holds(at, pe::certificate::kHeaderSize); ++count) {
        if (count >= kMaxEntries) {
            note(out.status, "too many certificate entries");
            break;
        }
        const std::uint32_t length = table.u32At(at + pe::certificate::kLengthAt);
        const std::uint16_t type = table.u16At(at + pe::certificate::kTypeAt);
        if (length < pe::certificate::kHeaderSize || !table.holds(at, length)) {
            note(out.status, "a certificate entry's length runs past the table");
            break;
        }
        if (type == pe::certificate::kPkcsSignedData) {
            const ByteView blob = table.sub(at + pe::certificate::kHeaderSize, length - pe::certificate::kHeaderSize);
            std::uint64_t consumed = 0;
            if (auto signer = readEntry(blob, offset, dir.size, consumed)) {
                out.signatures.push_back(std::move(*signer));
                out.signatures.back().bytesAfterPkcs7 = blob.size() - consumed;
            } else {
                SignerFacts bad;
                bad.error = "the PKCS#7 data does not parse";
                out.signatures.push_back(std::move(bad));
            }
        }
        at = (at + length + pe::certificate::kAlignment - 1) & ~(pe::certificate::kAlignment - 1);
    }
    if (!out.signatures.empty()) out.verdict = out.signatures.front().verdict;
    return out;
}

}  // namespace

namespace {

// The table read with the file digests from digests (planned, or a pass's answers).
SignatureFacts readSignature(const pe::LoaderView& pe, Digests& digests) {
    return readTable(
        pe, [&](std::uint64_t offset, std::uint64_t size, bool pad) { return digests.get(pe, "sha256", offset, size, pad); },
        [&](ByteView blob, std::uint64_t offset, std::uint64_t size, std::uint64_t& consumed) {
            return authenticode::Read(pe, blob, offset, size, consumed,
                                      [&](const char* digest, std::uint64_t tableOffset, std::uint64_t tableSize) {
                                          return digests.get(pe, digest, tableOffset, tableSize, false);
                                      });
        });
}

}  // namespace

struct AuthenticodePass::Job {
    std::string algorithm;
    std::uint64_t tableOffset = 0, tableSize = 0;
    bool padToEight = false;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    Hasher hasher;
    Job(const char* name, std::uint64_t offset, std::uint64_t size, bool pad)
        : algorithm(name), tableOffset(offset), tableSize(size), padToEight(pad), hasher(name) {}
    bool is(const char* name, std::uint64_t offset, std::uint64_t size, bool pad) const {
        return algorithm == name && tableOffset == offset && tableSize == size && padToEight == pad;
    }
};

AuthenticodePass::AuthenticodePass(const pe::LoaderView& pe) {
    // Which digests the signatures will ask for is known only once they are parsed: a first
    // reading records the questions (its facts are dropped), the pass then answers them all.
    struct Plan final : Digests {
        std::vector<std::unique_ptr<Job>>& jobs;
        explicit Plan(std::vector<std::unique_ptr<Job>>& j) : jobs(j) {}
        std::string get(const pe::LoaderView& pe, const char* algorithm, std::uint64_t offset, std::uint64_t size,
                        bool pad) override {
            for (const auto& job : jobs)
                if (job->is(algorithm, offset, size, pad)) return {};
            const auto ranges = authenticode::DigestRanges(pe, offset, size);
            if (!ranges) return {};
            jobs.push_back(std::make_unique<Job>(algorithm, offset, size, pad));
            jobs.back()->ranges = *ranges;
            return {};
        }
    } plan(jobs_);
    readSignature(pe, plan);
}

AuthenticodePass::~AuthenticodePass() = default;

void AuthenticodePass::take(std::uint64_t at, ByteView piece) {
    for (const auto& job : jobs_)
        for (const auto& [begin, end] : job->ranges) {
            const ByteView part = Overlap(at, piece, begin, end);
            if (!part.empty()) job->hasher.update(part);
        }
}

SignatureFacts AuthenticodePass::finish(const pe::LoaderView& pe) {
    struct Answers final : Digests {
        std::vector<std::unique_ptr<Job>>& jobs;
        std::vector<std::pair<Job*, std::string>> done;
        explicit Answers(std::vector<std::unique_ptr<Job>>& j) : jobs(j) {}
        std::string get(const pe::LoaderView& pe, const char* algorithm, std::uint64_t offset, std::uint64_t size,
                        bool pad) override {
            for (const auto& job : jobs) {
                if (!job->is(algorithm, offset, size, pad)) continue;
                for (const auto& [which, digest] : done)
                    if (which == job.get()) return digest;
                if (pad) authenticode::HashPadding(pe, job->hasher);
                done.emplace_back(job.get(), job->hasher.hexFinal());
                return done.back().second;
            }
            return {};  // the headers the digest skips hold the table: no digest
        }
    } answers(jobs_);
    return readSignature(pe, answers);
}

SignatureFacts ReadSignature(const pe::LoaderView& pe) {
    AuthenticodePass pass(pe);
    if (!pass.empty()) StreamOnce(pe, {&pass});
    return pass.finish(pe);
}

std::optional<SignatureFacts> ReadSignatureOpenSsl(const pe::LoaderView& pe) {
#ifdef TESSALY_HAVE_OPENSSL
    return readTable(
        pe, [&](std::uint64_t offset, std::uint64_t size, bool pad) { return fileDigest(pe, EVP_sha256(), offset, size, pad); },
        [&](ByteView blob, std::uint64_t offset, std::uint64_t size, std::uint64_t& consumed) -> std::optional<SignerFacts> {
            long used = 0;
            const Pkcs7Ptr p7 = parsePkcs7(blob.span().data(), static_cast<long>(blob.size()), &used);
            if (!p7) {
                ERR_clear_error();
                return std::nullopt;
            }
            consumed = static_cast<std::uint64_t>(used);
            return readSignedData(pe, p7.get(), offset, size, 0);
        });
#else
    (void)pe;
    return std::nullopt;
#endif
}

std::string SignatureVerdict(const SignatureFacts& signature) {
    if (!signature.present) return kNoEmbeddedSignature;
    return signature.verdict.empty() ? kTableUnreadable : signature.verdict;
}

const char* VerdictLabel(const std::string& verdict) {
    const char* label = texts::FactKeyText(texts::FactText::Verdict, verdict);
    return label ? label : texts::FactKeyText(texts::FactText::Verdict, kVerdictUnparsable);
}

}  // namespace tessaly::facts
