// Authenticode against files signed here, at test time, with osslsigncode and throw-away keys
// that openssl makes into the build tree (no key is ever committed): a root, a signer it issues
// and a timestamp authority it issues. From those: valid, nested, RFC 3161 timestamped (the
// signing tool's own token, and one re-signed by `openssl cms -keyid` so that its signer is named
// by subjectKeyIdentifier), PKCS#9 counter-signed (a loopback server, authenticode_tsa.py), and
// damaged copies named by what they break. The oracle is osslsigncode 2.9's
// `verify -CAfile root.pem -TSA-CAfile root.pem -ignore-crl` (no revocation, no network): each
// verdict must agree with the step it reports failing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>

#include <unistd.h>

#include "facts/Authenticode.h"
#include "facts/Facts.h"
#include "judge/Judge.h"
#include "pe/PeImage.h"
#include "FactsOutput.h"

#if __has_include(<openssl/pkcs7.h>)
#define SIGNATURE_TEST_HAVE_OPENSSL 1
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#endif

namespace tessaly::facts {
namespace {

namespace fs = std::filesystem;
// One directory per process: ctest runs each test in a process of its own, several at once.
const fs::path kWork = fs::path(FACTS_WORK_DIR) / ("signed-" + std::to_string(getpid()));
using Bytes = std::vector<std::uint8_t>;

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

Bytes load(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
void save(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::uint32_t u32(const Bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24; }
void putU32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// The file offset of the certificate table's directory entry (offset, size).
std::size_t securityEntry(const Bytes& b) {
    const std::size_t nt = u32(b, 0x3C);
    const bool pe32Plus = b[nt + 24] == 0x0B && b[nt + 25] == 0x02;
    return nt + 24 + (pe32Plus ? 144 : 128);
}
std::size_t rfind(const Bytes& b, std::initializer_list<std::uint8_t> needle) {
    const auto it = std::find_end(b.begin(), b.end(), needle.begin(), needle.end());
    return it == b.end() ? std::string::npos : static_cast<std::size_t>(it - b.begin());
}
Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string asJson(const SignatureFacts& s) {
    Facts f;
    f.signature = s;
    FactsRequest request;
    request.signature = true;
    std::string out;
    cli::AppendFactsJson(f, request, out);
    return out;
}

SignatureFacts read(const Bytes& bytes) {
    MemorySource source{ByteView(bytes)};
    const auto pe = pe::ParseLoaderView(source);
    if (!pe) return {};
    SignatureFacts s = ReadSignature(*pe);
    // Every case answered as OpenSSL's PKCS#7 reader answered it before ours.
    if (const auto oracle = ReadSignatureOpenSsl(*pe)) EXPECT_EQ(asJson(s), asJson(*oracle));
    return s;
}

#ifdef SIGNATURE_TEST_HAVE_OPENSSL
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const { Free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT_free>>;

Pkcs7Ptr parsePkcs7(const Bytes& der) {
    const unsigned char* p = der.data();
    return Pkcs7Ptr(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
}
Bytes derOf(PKCS7* p7) {
    unsigned char* out = nullptr;
    const int length = i2d_PKCS7(p7, &out);
    Bytes der(out, out + std::max(length, 0));
    OPENSSL_free(out);
    return der;
}
PKCS7_SIGNER_INFO* firstSigner(PKCS7* p7) { return sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0); }

// The DER of the first value of a signer's unsigned attribute, empty without one.
Bytes unsignedValue(PKCS7* p7, const char* oid) {
    const ObjectPtr wanted(OBJ_txt2obj(oid, 1));
    STACK_OF(X509_ATTRIBUTE)* attrs = firstSigner(p7)->unauth_attr;
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(attrs); ++i) {
        X509_ATTRIBUTE* a = sk_X509_ATTRIBUTE_value(attrs, i);
        if (OBJ_cmp(X509_ATTRIBUTE_get0_object(a), wanted.get()) != 0) continue;
        const ASN1_TYPE* v = X509_ATTRIBUTE_get0_type(a, 0);
        if (v && v->type == V_ASN1_SEQUENCE) return Bytes(v->value.sequence->data, v->value.sequence->data + v->value.sequence->length);
    }
    return {};
}
// Sets a signer's unsigned attribute to one value (a DER SEQUENCE), replacing what was there.
void setUnsigned(PKCS7* p7, const char* oid, const Bytes& der) {
    const ObjectPtr wanted(OBJ_txt2obj(oid, 1));
    PKCS7_SIGNER_INFO* si = firstSigner(p7);
    if (!si->unauth_attr) si->unauth_attr = sk_X509_ATTRIBUTE_new_null();
    for (int i = sk_X509_ATTRIBUTE_num(si->unauth_attr) - 1; i >= 0; --i)
        if (OBJ_cmp(X509_ATTRIBUTE_get0_object(sk_X509_ATTRIBUTE_value(si->unauth_attr, i)), wanted.get()) == 0)
            X509_ATTRIBUTE_free(sk_X509_ATTRIBUTE_delete(si->unauth_attr, i));
    sk_X509_ATTRIBUTE_push(si->unauth_attr, X509_ATTRIBUTE_create_by_OBJ(nullptr, wanted.get(), V_ASN1_SEQUENCE, der.data(),
                                                                          static_cast<int>(der.size())));
}
#endif

constexpr const char* kNestedOid = "1.3.6.1.4.1.311.2.4.1";
constexpr const char* kTokenOid = "1.3.6.1.4.1.311.3.3.1";

class Signed : public ::testing::Test {
protected:
    static std::string w(const std::string& name) { return (kWork / name).string(); }

    static void SetUpTestSuite() {
#ifdef SIGNATURE_TEST_HAVE_OPENSSL
        if (std::string(OSSLSIGNCODE).empty() || std::string(OPENSSL_TOOL).empty() || !HaveCrypto()) return;
        fs::remove_all(kWork);
        fs::create_directories(kWork);
        const std::string ssl = OPENSSL_TOOL, input = std::string(TESSALY_FIXTURE_DIR) + "/hello32.exe";
        const auto key = [&](const std::string& name, const std::string& subject) {
            run(ssl + " req -newkey rsa:2048 -nodes -subj '" + subject + "' -keyout " + w(name + ".key") + " -out " + w(name + ".csr"));
        };
        run(ssl + " req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=Throw-away Root' -addext basicConstraints=critical,CA:true"
                  " -addext keyUsage=keyCertSign -keyout " + w("root.key") + " -out " + w("root.pem"));
        key("signer", "/O=Tessaly Tests/CN=Throw-away Signer");
        key("tsa", "/CN=Throw-away TSA");
        std::ofstream(w("signer.ext")) << "extendedKeyUsage=codeSigning\nsubjectKeyIdentifier=hash\n";
        std::ofstream(w("tsa.ext")) << "extendedKeyUsage=critical,timeStamping\nsubjectKeyIdentifier=hash\nbasicConstraints=CA:false\n"
                                       "keyUsage=critical,digitalSignature\n";
        for (const std::string name : {"signer", "tsa"})
            run(ssl + " x509 -req -in " + w(name + ".csr") + " -CA " + w("root.pem") + " -CAkey " + w("root.key") +
                " -CAcreateserial -days 10 -extfile " + w(name + ".ext") + " -out " + w(name + ".pem"));
        std::ofstream(w("chain.pem")) << std::ifstream(w("signer.pem")).rdbuf() << std::ifstream(w("root.pem")).rdbuf();
        std::ofstream(w("tsa-chain.pem")) << std::ifstream(w("tsa.pem")).rdbuf() << std::ifstream(w("root.pem")).rdbuf();

        const std::string sign = std::string(OSSLSIGNCODE) + " sign -certs " + w("chain.pem") + " -key " + w("signer.key") + " ";
        run(sign + "-h sha256 -in " + input + " -out " + w("valid.exe"));
        run(sign + "-nest -h sha1 -in " + w("valid.exe") + " -out " + w("nested.exe"));
        run(sign + "-h sha256 -TSA-certs " + w("tsa-chain.pem") + " -TSA-key " + w("tsa.key") + " -TSA-time " +
            std::to_string(std::time(nullptr)) + " -in " + input + " -out " + w("rfc3161.exe"));
        // A PKCS#9 counter-signature needs the legacy timestamp protocol: a server on loopback.
        const std::string server = "/usr/bin/python3 " + std::string(TESTS_DIR) + "/facts/authenticode_tsa.py " + w("tsa.pem") + " " +
                                   w("tsa.key") + " " + w("root.pem") + " " + kWork.string();
        run("( " + server + " > " + w("tsa.port") + " 2>/dev/null </dev/null & echo $! > " + w("tsa.pid") + " )");
        for (int i = 0; i < 50 && load(kWork / "tsa.port").empty(); ++i) run("sleep 0.1");
        std::string port(reinterpret_cast<const char*>(load(kWork / "tsa.port").data()), load(kWork / "tsa.port").size());
        while (!port.empty() && (port.back() == '\n' || port.back() == '\r')) port.pop_back();
        if (!port.empty()) run("timeout 30 " + sign + "-h sha256 -t http://127.0.0.1:" + port + " -in " + input + " -out " + w("pkcs9.exe"));
        run("kill " + std::to_string(std::atoi(reinterpret_cast<const char*>(load(kWork / "tsa.pid").data()))));

        // The signing tool names the token's signer by issuer and serial; timestamp servers also
        // name it by subjectKeyIdentifier, which only CMS reads: re-sign the same TSTInfo so.
        run(std::string(OSSLSIGNCODE) + " extract-signature -in " + w("rfc3161.exe") + " -out " + w("rfc3161.p7"));
        if (const Pkcs7Ptr p7 = parsePkcs7(load(kWork / "rfc3161.p7"))) {
            const Bytes token = unsignedValue(p7.get(), kTokenOid);
            const unsigned char* p = token.data();
            const CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(token.size())));
            ASN1_OCTET_STRING** content = cms ? CMS_get0_content(cms.get()) : nullptr;
            if (content && *content) {
                save(kWork / "tstinfo.der", Bytes((*content)->data, (*content)->data + (*content)->length));
                run(ssl + " cms -sign -binary -nodetach -keyid -nosmimecap -econtent_type 1.2.840.113549.1.9.16.1.4 -md sha256 -signer " +
                    w("tsa.pem") + " -inkey " + w("tsa.key") + " -certfile " + w("root.pem") + " -in " + w("tstinfo.der") +
                    " -outform DER -out " + w("token-keyid.der"));
                setUnsigned(p7.get(), kTokenOid, load(kWork / "token-keyid.der"));
                save(kWork / "keyid.p7", derOf(p7.get()));
                run(std::string(OSSLSIGNCODE) + " attach-signature -sigin " + w("keyid.p7") + " -in " + input + " -out " + w("keyid.exe"));
            }
        }
        // A chain of nested signatures deeper than the reader follows.
        run(std::string(OSSLSIGNCODE) + " extract-signature -in " + w("nested.exe") + " -out " + w("nested.p7"));
        if (const Pkcs7Ptr outer = parsePkcs7(load(kWork / "nested.p7"))) {
            Bytes inner = unsignedValue(outer.get(), kNestedOid);
            const Bytes leaf = inner;
            for (int depth = 0; depth < 8 && !inner.empty(); ++depth) {
                const Pkcs7Ptr level = parsePkcs7(leaf);
                setUnsigned(level.get(), kNestedOid, inner);
                inner = derOf(level.get());
            }
            setUnsigned(outer.get(), kNestedOid, inner);
            save(kWork / "deep.p7", derOf(outer.get()));
            run(std::string(OSSLSIGNCODE) + " attach-signature -sigin " + w("deep.p7") + " -in " + input + " -out " + w("deep.exe"));
        }
        run(ssl + " req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Throw-away -keyout " + w("throwaway.key") + " -out " +
            w("cert-only.pem"));
        fs::remove(kWork / "signer.key"), fs::remove(kWork / "tsa.key"), fs::remove(kWork / "root.key");
        ready_ = true;
        for (const char* name : {"valid.exe", "nested.exe", "rfc3161.exe", "pkcs9.exe", "keyid.exe", "deep.exe"}) ready_ = ready_ && fs::exists(kWork / name);
#endif
    }
    // The fixtures and the last key leave the build tree with the tests that used them.
    static void TearDownTestSuite() { fs::remove_all(kWork); }
    void SetUp() override {
        if (!ready_) GTEST_SKIP() << "osslsigncode, openssl or OpenSSL's library missing";
    }

    // osslsigncode's verdict on a file: its whole output.
    static std::string oracle(const std::string& name) {
        return run(std::string(OSSLSIGNCODE) + " verify -CAfile " + w("root.pem") + " -TSA-CAfile " + w("root.pem") + " -ignore-crl -in " + w(name));
    }
    static inline bool ready_ = false;
};

// Damaged copies of the signed files, each named by what it breaks.
struct Variant {
    const char* name;
    const char* from;
    void (*damage)(Bytes&);
    const char* verdict;    // SignatureVerdict of the file
    const char* evidence;   // what osslsigncode says about the same step
};

void flipCodeByte(Bytes& b) { b[0x500] ^= 0xFF; }
// Flip a code byte and write the file's new digest into SpcIndirectDataContent, without re-signing.
void forge(Bytes& b) {
    const std::string claimed = read(b).signatures.at(0).signedDigest;
    flipCodeByte(b);
    const Bytes oldDigest = fromHex(claimed), newDigest = fromHex(read(b).signatures.at(0).fileDigest);
    const auto at = std::search(b.begin(), b.end(), oldDigest.begin(), oldDigest.end());
    std::copy(newDigest.begin(), newDigest.end(), at);
}
// The signer's signingTime attribute is the last UTCTime in the table: change a digit of it.
void touchSignedAttribute(Bytes& b) { b[rfind(b, {0x17, 0x0D}) + 2 + 11] ^= 1; }
// The token's TSTInfo carries the only GeneralizedTime: change a digit of its genTime.
void touchTokenTime(Bytes& b) { b[rfind(b, {0x18, 0x0F}) + 2 + 13] ^= 1; }
void appendBytes(Bytes& b) { b.insert(b.end(), 100, 'A'); }
// Data inside the certificate entry behind the PKCS#7 blob, the entry and directory grown to hold it.
void padInsideEntry(Bytes& b) {
    const std::size_t dir = securityEntry(b), table = u32(b, dir);
    putU32(b, table, u32(b, table) + 16);
    putU32(b, dir + 4, u32(b, dir + 4) + 16);
    const std::string hidden = "hidden payload!!";
    b.insert(b.end(), hidden.begin(), hidden.end());
}
void cutTable(Bytes& b) { b.resize(u32(b, securityEntry(b)) + 100); }
void garbagePkcs7(Bytes& b) {
    const std::size_t dir = securityEntry(b), table = u32(b, dir);
    std::fill(b.begin() + static_cast<long>(table) + 8, b.begin() + static_cast<long>(table + u32(b, dir + 4)), 0x41);
}
void keep(Bytes&) {}

constexpr const char* kOsslOk = "Succeeded";
const Variant kVariants[] = {
    {"valid", "valid.exe", keep, kVerdictValid, kOsslOk},
    {"nested", "nested.exe", keep, kVerdictValid, kOsslOk},
    {"rfc3161", "rfc3161.exe", keep, kVerdictValid, "Timestamp Server Signature verification: ok"},
    // osslsigncode 2.9 reads the time of a token named by key identifier but cannot decode the
    // token to verify it ("could not be decoded correctly"); `openssl cms -verify` checks it below.
    {"rfc3161-keyid", "keyid.exe", keep, kVerdictValid, "Timestamp time: "},
    {"pkcs9", "pkcs9.exe", keep, kVerdictValid, "Timestamp Server Signature verification: ok"},
    {"padded-entry", "valid.exe", padInsideEntry, kVerdictValid, kOsslOk},
    {"tampered", "valid.exe", flipCodeByte, kVerdictFileDigest, "MISMATCH!!!"},
    {"appended", "valid.exe", appendBytes, kVerdictFileDigest, "not at the end of the file"},
    {"forged", "valid.exe", forge, kVerdictMessageDigest, "PKCS7_signatureVerify:digest failure"},
    {"bad-signed-attribute", "valid.exe", touchSignedAttribute, kVerdictSignerSignature, "PKCS7_signatureVerify:signature failure"},
    {"bad-token", "rfc3161.exe", touchTokenTime, kVerdictTimestamp, "CMS_verify"},
    {"garbage-pkcs7", "valid.exe", garbagePkcs7, kVerdictUnparsable, "Unable to extract existing signature"},
    {"cut-table", "valid.exe", cutTable, kTableUnreadable, "No signature found"},
};

TEST_F(Signed, VerdictsAgreeWithOsslsigncode) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        Bytes bytes = load(kWork / v.from);
        v.damage(bytes);
        const std::string file = std::string(v.name) + ".variant.exe";
        save(kWork / file, bytes);
        const SignatureFacts s = read(bytes);
        EXPECT_EQ(SignatureVerdict(s), v.verdict);
        const std::string said = oracle(file);
        EXPECT_NE(said.find(v.evidence), std::string::npos) << said;
        // osslsigncode ends every run with its overall answer.
        const bool osslValid = said.rfind("Succeeded") != std::string::npos && said.find("MISMATCH") == std::string::npos &&
                               said.find("Failed") == std::string::npos;
        EXPECT_EQ(osslValid, SignatureVerdict(s) == kVerdictValid) << said;
    }
}

TEST_F(Signed, ValidSignatureReadsSignerCertificatesAndEveryCheck) {
    const SignatureFacts s = read(load(kWork / "valid.exe"));
    EXPECT_TRUE(s.present);
    EXPECT_EQ(s.status, "");
    EXPECT_EQ(s.bytesAfterTable, 0u);
    ASSERT_EQ(s.signatures.size(), 1u);
    const SignerFacts& signer = s.signatures[0];
    EXPECT_EQ(signer.error, "");
    EXPECT_EQ(signer.subject, "CN=Throw-away Signer,O=Tessaly Tests");
    EXPECT_EQ(signer.issuer, "CN=Throw-away Root");
    EXPECT_FALSE(signer.serial.empty());
    EXPECT_EQ(signer.digestAlgorithm, "sha256");
    EXPECT_TRUE(signer.digestMatches && signer.messageDigestMatches && signer.signerSignatureValid);
    EXPECT_FALSE(signer.timestampValid.has_value());
    EXPECT_EQ(signer.signerSelfSigned, false);
    EXPECT_FALSE(signer.signerValidAtSigningTime.has_value());  // no timestamp, no signing time
    EXPECT_LT(signer.bytesAfterPkcs7, 8u);                       // the table's alignment only
    EXPECT_EQ(signer.signingTime, "");
    EXPECT_TRUE(signer.nested.empty());

    // The certificates as openssl sees them.
    ASSERT_EQ(signer.certificates.size(), 2u);
    const auto findCert = [&](const std::string& subject) -> const CertificateFacts* {
        for (const auto& c : signer.certificates)
            if (c.subject == subject) return &c;
        return nullptr;
    };
    const CertificateFacts* root = findCert("CN=Throw-away Root");
    const CertificateFacts* leaf = findCert("CN=Throw-away Signer,O=Tessaly Tests");
    ASSERT_TRUE(root && leaf);
    EXPECT_TRUE(root->selfSigned);
    EXPECT_FALSE(leaf->selfSigned);
    std::string fingerprint = run(std::string(OPENSSL_TOOL) + " x509 -noout -fingerprint -sha256 -in " + w("signer.pem"));
    fingerprint.erase(std::remove(fingerprint.begin(), fingerprint.end(), ':'), fingerprint.end());
    for (char& c : fingerprint) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(fingerprint.find(leaf->sha256), std::string::npos) << fingerprint;
    EXPECT_EQ(leaf->sha1.size(), 40u);
    EXPECT_TRUE(std::regex_match(leaf->notBefore, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_LT(leaf->notBefore, leaf->notAfter);
}

TEST_F(Signed, TimestampsGiveTheSigningTimeInEveryForm) {
    const struct {
        const char* file;
        const char* source;
    } cases[] = {{"rfc3161.exe", "rfc3161"}, {"keyid.exe", "rfc3161"}, {"pkcs9.exe", "countersignature"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const SignerFacts s = read(load(kWork / c.file)).signatures.at(0);
        EXPECT_EQ(s.timeSource, c.source);
        EXPECT_TRUE(std::regex_match(s.signingTime, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << s.signingTime;
        EXPECT_EQ(s.timestampValid, true);
        EXPECT_EQ(s.signerValidAtSigningTime, true);
        // osslsigncode reads the same time.
        std::smatch m;
        const std::string said = oracle(c.file);
        ASSERT_TRUE(std::regex_search(said, m, std::regex(R"(Timestamp time: (\w+ +\d+ [\d:]+ \d{4}))"))) << said;
        std::tm tm{};
        strptime(m[1].str().c_str(), "%b %d %H:%M:%S %Y", &tm);
        char iso[32];
        std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", &tm);
        EXPECT_EQ(s.signingTime, iso);
    }
    // The key-identifier token on its own, by openssl's CMS verifier (signature and content, no chain).
    EXPECT_NE(run(std::string(OPENSSL_TOOL) + " cms -verify -noverify -binary -inform DER -in " + w("token-keyid.der") + " -out /dev/null")
                  .find("Verification successful"),
              std::string::npos);
}

TEST_F(Signed, NestedSignaturesHaveTheirOwnVerdicts) {
    const SignatureFacts s = read(load(kWork / "nested.exe"));
    ASSERT_EQ(s.signatures.size(), 1u);
    const SignerFacts& outer = s.signatures[0];
    EXPECT_EQ(outer.digestAlgorithm, "sha256");
    EXPECT_EQ(outer.verdict, kVerdictValid);
    ASSERT_EQ(outer.nested.size(), 1u);
    EXPECT_EQ(outer.nested[0].digestAlgorithm, "sha1");
    EXPECT_EQ(outer.nested[0].verdict, kVerdictValid);
    EXPECT_EQ(outer.nested[0].signedDigest.size(), 40u);

    // A tampered file fails both; the file's verdict is the primary's.
    Bytes bytes = load(kWork / "nested.exe");
    flipCodeByte(bytes);
    const SignatureFacts t = read(bytes);
    EXPECT_EQ(t.verdict, kVerdictFileDigest);
    EXPECT_EQ(t.signatures.at(0).nested.at(0).verdict, kVerdictFileDigest);
}

TEST_F(Signed, PaddingInsideTheEntryAndBytesAfterTheTableAreMeasured) {
    Bytes padded = load(kWork / "valid.exe");
    const std::uint64_t alignment = read(padded).signatures.at(0).bytesAfterPkcs7;
    padInsideEntry(padded);
    EXPECT_EQ(read(padded).signatures.at(0).bytesAfterPkcs7, alignment + 16);
    Bytes appended = load(kWork / "valid.exe");
    appendBytes(appended);
    EXPECT_EQ(read(appended).bytesAfterTable, 100u);
}

// Hostile tables never crash or hang: nested in nested beyond the limit, absurd lengths.
TEST_F(Signed, HostileTablesEndWithAStatus) {
    const SignatureFacts deep = read(load(kWork / "deep.exe"));
    ASSERT_EQ(deep.signatures.size(), 1u);
    int depth = 0;
    bool limitTold = false;
    for (const SignerFacts* s = &deep.signatures[0]; s; s = s->nested.empty() ? nullptr : &s->nested[0], ++depth)
        limitTold = limitTold || s->error == "signatures nest too deep";
    EXPECT_TRUE(limitTold);
    EXPECT_LE(depth, 5);
    EXPECT_EQ(deep.verdict, kVerdictValid);  // the primary is sound; the limit only ends the walk

    Bytes absurd = load(kWork / "valid.exe");
    const std::size_t dir = securityEntry(absurd), table = u32(absurd, dir);
    putU32(absurd, table, 0xFFFFFFF8u);
    putU32(absurd, dir + 4, 0x7FFFFFFFu);
    const SignatureFacts a = read(absurd);
    EXPECT_TRUE(a.present);
    EXPECT_NE(a.status, "");
    EXPECT_EQ(SignatureVerdict(a), kTableUnreadable);

    // Every cut of the table reads without a crash, and none reads valid.
    const Bytes whole = load(kWork / "valid.exe");
    for (std::size_t cut = table + 1; cut < whole.size(); cut += 97) {
        const SignatureFacts c = read(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
        EXPECT_NE(SignatureVerdict(c), kVerdictValid) << cut;
    }
}

// The authentihash of a file is the digest a SHA-256 signature of it claims, before and after
// signing; an unsigned file whose length is no multiple of eight is hashed with the signer's padding.
TEST_F(Signed, AuthentihashIsTheDigestASignatureClaims) {
    const Bytes hello = load(std::string(TESSALY_FIXTURE_DIR) + "/hello32.exe");
    for (const std::size_t extra : {0u, 3u}) {
        SCOPED_TRACE(extra);
        Bytes input = hello;
        input.insert(input.end(), extra, 0x5A);
        save(kWork / "authentihash-in.exe", input);
        fs::remove(kWork / "authentihash-out.exe");
        run(std::string(OSSLSIGNCODE) + " sign -certs " + w("cert-only.pem") + " -key " + w("throwaway.key") +
            " -h sha256 -in " + w("authentihash-in.exe") + " -out " + w("authentihash-out.exe"));
        const SignatureFacts before = read(input), after = read(load(kWork / "authentihash-out.exe"));
        ASSERT_EQ(after.signatures.size(), 1u);
        EXPECT_EQ(before.authentihash, after.signatures[0].signedDigest);
        EXPECT_EQ(after.authentihash, after.signatures[0].signedDigest);
    }
}

TEST(Unsigned, NoCertificateTableIsNoEmbeddedSignature) {
    std::ifstream in(std::string(TESSALY_FIXTURE_DIR) + "/hello64.exe", std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(in), {}};
    const SignatureFacts s = read(bytes);
    EXPECT_FALSE(s.present);
    EXPECT_TRUE(s.signatures.empty());
    EXPECT_EQ(SignatureVerdict(s), kNoEmbeddedSignature);
    EXPECT_STREQ(VerdictLabel(SignatureVerdict(s)), "无嵌入签名");
}

// Counts the whole-file passes a reader makes; every other read goes through as it is.
class CountingSource final : public ByteSource {
public:
    explicit CountingSource(ByteView bytes) : inner_(bytes) {}
    std::uint64_t size() const override { return inner_.size(); }
    std::optional<ByteView> tryRead(std::uint64_t offset, std::uint64_t count) const override {
        return inner_.tryRead(offset, count);
    }
    std::uint64_t stream(std::uint64_t offset, std::uint64_t count, const StreamVisit& visit) const override {
        ++streams;
        streamed += count;
        return inner_.stream(offset, count, visit);
    }
    mutable int streams = 0;
    mutable std::uint64_t streamed = 0;

private:
    MemorySource inner_;
};

std::vector<std::string> digestsOf(const std::vector<SignerFacts>& signers) {
    std::vector<std::string> out;
    for (const SignerFacts& s : signers) {
        out.push_back(s.digestAlgorithm + ":" + s.fileDigest + ":" + s.verdict);
        for (const std::string& nested : digestsOf(s.nested)) out.push_back("  " + nested);
    }
    return out;
}

// Every whole-file reader at once reads the file once, a SHA-256 signature with a nested SHA-1
// one included, and answers what each reader alone answers.
TEST_F(Signed, EveryWholeFileReaderSharesOnePass) {
    for (const char* name : {"nested.exe", "valid.exe"}) {
        SCOPED_TRACE(name);
        const Bytes bytes = load(kWork / name);
        const CountingSource source{ByteView(bytes)};
        const auto pe = pe::ParseLoaderView(source);
        ASSERT_TRUE(pe);
        FactsRequest request = FactsRequest::All();
        request.mitigations = request.anomalies = request.similarity = request.resourceEntries = true;
        request.entropyCurvePoints = 64;
        source.streams = 0;
        source.streamed = 0;
        const Facts all = judge::ReadAll(*pe, request);
        EXPECT_EQ(source.streams, 1);
        EXPECT_EQ(source.streamed, bytes.size());

        source.streams = 0;
        const SignatureFacts alone = ReadSignature(*pe);
        EXPECT_EQ(source.streams, 1);  // one pass for the authentihash and every signer's digest
        ASSERT_TRUE(all.signature);
        EXPECT_EQ(digestsOf(all.signature->signatures), digestsOf(alone.signatures));
        EXPECT_EQ(all.signature->authentihash, alone.authentihash);
        EXPECT_EQ(all.signature->verdict, kVerdictValid);
        EXPECT_EQ(all.hashes->sha256, ReadHashes(*pe).sha256);
        EXPECT_EQ(all.entropy->sections.at(0).entropy, ReadEntropy(*pe).sections.at(0).entropy);
        EXPECT_EQ(*all.entropyCurve, EntropyCurve(source, 64));
        EXPECT_EQ(all.similarity->ssdeep, judge::ReadSimilarity(*pe).ssdeep);
        EXPECT_EQ(all.anomalies->anomalies.size(), judge::ReadAnomalies(*pe, true).anomalies.size());
        EXPECT_TRUE(all.anomalies->checksumJudged);
    }
    const std::vector<std::string> nested = digestsOf(read(load(kWork / "nested.exe")).signatures);
    ASSERT_EQ(nested.size(), 2u);
    EXPECT_EQ(nested[0].rfind("sha256:", 0), 0u);
    EXPECT_EQ(nested[1].rfind("  sha1:", 0), 0u);
}

}  // namespace
}  // namespace tessaly::facts
