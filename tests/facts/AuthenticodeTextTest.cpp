// Our own certificate texts (facts/Authenticode.cpp), which the Windows build writes, against
// libcrypto's, which the earlier builds wrote: names, serials and times that real certificates
// and hostile ones hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "facts/Authenticode.h"

#if __has_include(<openssl/x509.h>)
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/x509.h>
#define TEXT_TEST_HAVE_OPENSSL 1
#endif

namespace tessaly::facts::authenticode {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes tlv(std::uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    if (content.size() < 0x80) {
        out.push_back(static_cast<std::uint8_t>(content.size()));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(content.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(content.size()));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }
// An AttributeTypeAndValue: the OID's contents, the value's tag and contents.
Bytes atv(const Bytes& oid, std::uint8_t tag, const Bytes& value) { return tlv(0x30, cat({tlv(0x06, oid), tlv(tag, value)})); }
const Bytes kCn{0x55, 4, 3}, kO{0x55, 4, 10}, kC{0x55, 4, 6}, kOu{0x55, 4, 11}, kUnknown{0x2A, 3, 4, 5},
    kEmail{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 1, 9, 1}, kJurisdiction{0x2B, 6, 1, 4, 1, 0x82, 0x37, 0x3C, 2, 1, 3},
    kDc{0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x19};

#ifdef TEXT_TEST_HAVE_OPENSSL
std::string openSslName(const Bytes& der) {
    const unsigned char* p = der.data();
    X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
    if (!name) return "(no parse)";
    BIO* bio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data ? data : "", data ? static_cast<std::size_t>(length) : 0);
    BIO_free(bio);
    X509_NAME_free(name);
    return text;
}

TEST(AuthenticodeText, NamesAreWrittenAsLibcryptoWritesThem) {
    const std::vector<std::vector<Bytes>> rdnLists = {
        {tlv(0x31, atv(kC, 0x13, str("CN"))), tlv(0x31, atv(kO, 0x0C, str("Tessaly, Inc."))), tlv(0x31, atv(kCn, 0x0C, str("Signer")))},
        {tlv(0x31, cat({atv(kCn, 0x0C, str("a+b")), atv(kOu, 0x13, str("two"))})), tlv(0x31, atv(kEmail, 0x16, str("x@y.z")))},
        {tlv(0x31, atv(kCn, 0x0C, str(" lead and trail "))), tlv(0x31, atv(kO, 0x0C, str("#hash#")))},
        {tlv(0x31, atv(kCn, 0x0C, str("#"))), tlv(0x31, atv(kCn, 0x0C, str(" "))), tlv(0x31, atv(kCn, 0x0C, {}))},
        {tlv(0x31, atv(kCn, 0x0C, str("quote\" semi; lt< gt> back\\ ctl\x01\x1f\x7f nul")))},
        {tlv(0x31, atv(kCn, 0x0C, str("\xe6\xb5\x8b\xe8\xaf\x95 \xf0\x9f\x98\x80 caf\xc3\xa9")))},
        {tlv(0x31, atv(kCn, 0x1E, {0x6D, 0x4B, 0x8B, 0xD5, 0, 0x20, 0xD8, 0x3D, 0xDE, 0x00, 0xD8, 0x00}))},  // BMP, surrogates
        {tlv(0x31, atv(kCn, 0x1C, {0, 0, 0x6D, 0x4B, 0, 1, 0xF6, 0x00, 0, 0x11, 0, 0, 0, 0, 0, 0x2C}))},    // UniversalString
        {tlv(0x31, atv(kCn, 0x14, {'T', 0xE9, 0xFF, '6', '1'})), tlv(0x31, atv(kCn, 0x16, {'i', 'a', 0x85}))},  // T61, IA5
        {tlv(0x31, atv(kUnknown, 0x0C, str("unknown type"))), tlv(0x31, atv(kCn, 0x30, tlv(0x02, {1})))},
        {tlv(0x31, atv(kCn, 0x1B, str("general"))), tlv(0x31, atv(kCn, 0x15, str("videotex"))), tlv(0x31, atv(kCn, 0x1A, str("visible")))},
        {tlv(0x31, atv(kJurisdiction, 0x13, str("US"))), tlv(0x31, atv(kDc, 0x16, str("com")))},
        {tlv(0x31, atv(kO, 0x0C, str("before"))), tlv(0x31, atv(kCn, 0x0C, {'b', 'a', 'd', 0xC3, 0x28})), tlv(0x31, atv(kO, 0x0C, str("x")))},
        {tlv(0x31, atv(kO, 0x0C, str("odd"))), tlv(0x31, atv(kCn, 0x1E, {0, 'a', 0}))},
        {tlv(0x31, atv(kCn, 0x0C, {0xED, 0xA0, 0x80})), tlv(0x31, atv(kCn, 0x0C, {0xC0, 0xAF}))},
        {tlv(0x31, {}), tlv(0x31, atv(kCn, 0x0C, str("after an empty RDN")))},
        {},
    };
    for (std::size_t i = 0; i < rdnLists.size(); ++i) {
        Bytes rdns;
        for (const auto& r : rdnLists[i]) rdns.insert(rdns.end(), r.begin(), r.end());
        const Bytes name = tlv(0x30, rdns);
        const std::string want = openSslName(name);
        if (want == "(no parse)") continue;  // the certificate would not parse at all
        EXPECT_EQ(NameText(ByteView(name)), want) << "case " << i;
    }
}

TEST(AuthenticodeText, SerialsAreWrittenAsLibcryptoWritesThem) {
    const std::vector<Bytes> serials = {{0}, {1}, {0x7F}, {0x00, 0x80}, {0x12, 0x34, 0x56}, {0xFF}, {0x80}, {0xFF, 0x7F},
                                        {0x80, 0x00, 0x00}, {0xFE, 0x00, 0x01}, Bytes(20, 0x5A)};
    for (const auto& s : serials) {
        const Bytes der = tlv(0x02, s);
        const unsigned char* p = der.data();
        ASN1_INTEGER* i = d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(der.size()));
        ASSERT_TRUE(i);
        BIGNUM* bn = ASN1_INTEGER_to_BN(i, nullptr);
        char* hex = BN_bn2hex(bn);
        std::string want = hex;
        for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(SerialText(ByteView(s)), want);
        OPENSSL_free(hex);
        BN_free(bn);
        ASN1_INTEGER_free(i);
    }
}

TEST(AuthenticodeText, TimesAreReadAsLibcryptoReadsThem) {
    const std::vector<std::pair<std::uint8_t, std::string>> times = {
        {0x17, "240229120000Z"}, {0x17, "230229120000Z"}, {0x17, "491231235959Z"}, {0x17, "500101000000Z"},
        {0x17, "2401011200Z"},   {0x17, "240101120000+0130"}, {0x17, "240101003000+0100"}, {0x17, "241231233000-0100"},
        {0x17, "240101120000"},  {0x17, "24010112000Z"}, {0x17, "241301120000Z"}, {0x17, "240101126000Z"},
        {0x18, "20240101120000Z"}, {0x18, "20240101120000.123Z"}, {0x18, "20240101120000.Z"}, {0x18, "202401011200Z"},
        {0x18, "19000228235959Z"}, {0x18, "20000229000000Z"}, {0x18, "21000229000000Z"}, {0x18, "20240101120000+2359"},
        {0x18, "20240101120000+2400"}, {0x18, "20240101120000Zjunk"}, {0x18, "2024010112000aZ"}, {0x17, "000101000000-0001"},
    };
    for (const auto& [tag, text] : times) {
        ASN1_TIME* t = ASN1_STRING_type_new(tag);
        ASN1_STRING_set(t, text.data(), static_cast<int>(text.size()));
        std::tm tm{};
        std::string want;
        if (ASN1_TIME_to_tm(t, &tm) == 1) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                          tm.tm_min, tm.tm_sec);
            want = buf;
        }
        ASN1_STRING_free(t);
        EXPECT_EQ(TimeText(tag, ByteView(str(text))), want) << text;
    }
}
#endif

}  // namespace
}  // namespace tessaly::facts::authenticode
