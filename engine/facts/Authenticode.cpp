// Authenticode's structures read with our own DER reader: PKCS#7 SignedData (RFC 2315) holding
// SpcIndirectDataContent ("Windows Authenticode Portable Executable Signature Format"), X.509
// certificates (RFC 5280), PKCS#9 counter-signatures (RFC 2985) and RFC 3161 tokens (CMS, RFC
// 5652). The platform only digests and verifies (facts/Crypto.h), so every platform takes the same
// steps and writes the same texts. Where the structures leave room the texts follow what libcrypto
// prints, so that the answers stay those of the earlier builds.
#include "facts/Authenticode.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "facts/Chunks.h"
#include "facts/Crypto.h"
#include "facts/Der.h"

namespace tessaly::facts::authenticode {

namespace {

using der::Reader;
using der::Tlv;

constexpr int kMaxNesting = 4;
constexpr const char* kSignedData = "1.2.840.113549.1.7.2";
constexpr const char* kMessageDigest = "1.2.840.113549.1.9.4";
constexpr const char* kSigningTime = "1.2.840.113549.1.9.5";
constexpr const char* kCounterSignature = "1.2.840.113549.1.9.6";
constexpr const char* kContentType = "1.2.840.113549.1.9.3";
constexpr const char* kTimestampToken = "1.3.6.1.4.1.311.3.3.1";
constexpr const char* kNestedSignature = "1.3.6.1.4.1.311.2.4.1";

// Digest algorithms by OID, the signature algorithms that name one counted as that digest
// (libcrypto's digest lookup by object takes them so).
const char* digestName(const std::string& oid) {
    static constexpr struct {
        const char* oid;
        const char* name;
    } kDigests[] = {
        {"1.2.840.113549.2.5", "md5"},          {"1.3.14.3.2.26", "sha1"},
        {"2.16.840.1.101.3.4.2.1", "sha256"},   {"2.16.840.1.101.3.4.2.2", "sha384"},
        {"2.16.840.1.101.3.4.2.3", "sha512"},   {"2.16.840.1.101.3.4.2.4", "sha224"},
        {"1.2.840.113549.1.1.4", "md5"},        {"1.2.840.113549.1.1.5", "sha1"},
        {"1.2.840.113549.1.1.11", "sha256"},    {"1.2.840.113549.1.1.12", "sha384"},
        {"1.2.840.113549.1.1.13", "sha512"},    {"1.2.840.113549.1.1.14", "sha224"},
        {"1.3.14.3.2.29", "sha1"},
    };
    for (const auto& d : kDigests)
        if (oid == d.oid) return d.name;
    return nullptr;
}

// --- parsing ---

// An INTEGER as libcrypto accepts one: contents present and minimally encoded.
bool validInteger(ByteView v) {
    if (v.empty()) return false;
    if (v.size() == 1) return true;
    const std::uint8_t first = v.u8At(0), second = v.u8At(1);
    if (first == 0 && !(second & 0x80)) return false;
    if (first == 0xFF && (second & 0x80)) {
        for (std::uint64_t i = 1; i < v.size(); ++i)
            if (v.u8At(i)) return false;
    }
    return true;
}

std::optional<Tlv> integer(Reader& r) {
    auto t = r.nextIf(der::kInteger);
    if (!t || !validInteger(t->value)) return std::nullopt;
    return t;
}

struct Algorithm {
    std::string oid;
    ByteView whole;
};
std::optional<Algorithm> algorithm(Reader& r) {
    const auto seq = r.nextIf(der::kSequence);
    if (!seq) return std::nullopt;
    Reader a(seq->value);
    const auto oid = a.nextIf(der::kOid);
    if (!oid) return std::nullopt;
    if (!a.atEnd() && (!a.next() || !a.atEnd())) return std::nullopt;
    Algorithm out{der::OidText(oid->value), seq->whole};
    if (out.oid.empty()) return std::nullopt;
    return out;
}

// The tags a name's value may carry (libcrypto's DirectoryString and friends, SEQUENCE too).
bool nameValueTag(std::uint8_t tag) {
    if (tag == der::kSequence) return true;
    if (tag & 0xE0) return false;
    static constexpr std::uint8_t kAllowed[] = {7, 8, 9, 11, 12, 13, 14, 15, 18, 19, 20, 21, 22, 25, 26, 27, 28, 29, 30};
    return std::find(std::begin(kAllowed), std::end(kAllowed), tag) != std::end(kAllowed);
}

struct NameEntry {
    int set = 0;
    std::string oid;
    Tlv value;
};
// Name ::= SEQUENCE OF SET OF SEQUENCE { type OID, value }
std::optional<std::vector<NameEntry>> nameEntries(const Tlv& name) {
    if (!name.is(der::kSequence)) return std::nullopt;
    std::vector<NameEntry> out;
    Reader rdns(name.value);
    for (int set = 0; !rdns.atEnd(); ++set) {
        const auto rdn = rdns.nextIf(der::kSet);
        if (!rdn) return std::nullopt;
        Reader entries(rdn->value);
        while (!entries.atEnd()) {
            const auto entry = entries.nextIf(der::kSequence);
            if (!entry) return std::nullopt;
            Reader e(entry->value);
            const auto oid = e.nextIf(der::kOid);
            const auto value = e.next();
            if (!oid || !value || !e.atEnd() || !nameValueTag(value->tag)) return std::nullopt;
            NameEntry n{set, der::OidText(oid->value), *value};
            if (n.oid.empty()) return std::nullopt;
            out.push_back(std::move(n));
        }
    }
    return out;
}

struct Certificate {
    ByteView whole, tbs;
    ByteView serial;  // contents
    Tlv issuer, subject;
    Tlv notBefore, notAfter;
    ByteView spki;  // whole
    ByteView tbsAlgorithm, algorithm;
    std::string algorithmOid, tbsAlgorithmOid;
    std::string keyOid;
    ByteView signature;  // the BIT STRING's contents, unused-bits byte first
    std::optional<ByteView> subjectKeyId, authorityKeyId;
};

bool timeTag(std::uint8_t tag) { return tag == der::kUtcTime || tag == der::kGeneralizedTime; }

void readExtensions(ByteView bytes, Certificate& c) {
    const auto list = der::Whole(bytes);
    if (!list || !list->is(der::kSequence)) return;
    Reader r(list->value);
    while (const auto ext = r.nextIf(der::kSequence)) {
        Reader e(ext->value);
        const auto oid = e.nextIf(der::kOid);
        e.nextIf(0x01);  // critical
        const auto value = e.nextIf(der::kOctetString);
        if (!oid || !value) continue;
        const std::string name = der::OidText(oid->value);
        const auto inner = der::Whole(value->value);
        if (!inner) continue;
        if (name == "2.5.29.14" && inner->is(der::kOctetString)) c.subjectKeyId = inner->value;
        if (name == "2.5.29.35" && inner->is(der::kSequence)) {
            Reader a(inner->value);
            if (const auto id = a.nextIf(der::kContext | 0)) c.authorityKeyId = id->value;
        }
    }
}

std::optional<Certificate> certificate(const Tlv& t) {
    if (!t.is(der::kSequence)) return std::nullopt;
    Certificate c;
    c.whole = t.whole;
    Reader outer(t.value);
    const auto tbs = outer.nextIf(der::kSequence);
    const auto alg = algorithm(outer);
    const auto sig = outer.nextIf(der::kBitString);
    if (!tbs || !alg || !sig || !outer.atEnd() || sig->value.empty()) return std::nullopt;
    c.tbs = tbs->whole;
    c.algorithm = alg->whole;
    c.algorithmOid = alg->oid;
    c.signature = sig->value;
    Reader r(tbs->value);
    if (const auto version = r.nextIf(der::kContext | der::kConstructed | 0)) {
        Reader v(version->value);
        if (!integer(v) || !v.atEnd()) return std::nullopt;
    }
    const auto serial = integer(r);
    const auto tbsAlg = algorithm(r);
    const auto issuer = r.nextIf(der::kSequence);
    const auto validity = r.nextIf(der::kSequence);
    const auto subject = r.nextIf(der::kSequence);
    const auto spki = r.nextIf(der::kSequence);
    if (!serial || !tbsAlg || !issuer || !validity || !subject || !spki) return std::nullopt;
    if (!nameEntries(*issuer) || !nameEntries(*subject)) return std::nullopt;
    Reader val(validity->value);
    const auto from = val.next(), to = val.next();
    if (!from || !to || !val.atEnd() || !timeTag(from->tag) || !timeTag(to->tag)) return std::nullopt;
    Reader key(spki->value);
    const auto keyAlg = algorithm(key);
    if (!keyAlg || !key.nextIf(der::kBitString) || !key.atEnd()) return std::nullopt;
    r.nextIf(der::kContext | 1);
    r.nextIf(der::kContext | 2);
    if (const auto ext = r.nextIf(der::kContext | der::kConstructed | 3)) readExtensions(ext->value, c);
    if (!r.atEnd()) return std::nullopt;
    c.serial = serial->value;
    c.tbsAlgorithm = tbsAlg->whole;
    c.tbsAlgorithmOid = tbsAlg->oid;
    c.issuer = *issuer;
    c.subject = *subject;
    c.notBefore = *from;
    c.notAfter = *to;
    c.spki = spki->whole;
    c.keyOid = keyAlg->oid;
    return c;
}

struct Attribute {
    std::string oid;
    std::vector<Tlv> values;
};
std::optional<std::vector<Attribute>> attributes(ByteView setContents) {
    std::vector<Attribute> out;
    Reader r(setContents);
    while (!r.atEnd()) {
        const auto seq = r.nextIf(der::kSequence);
        if (!seq) return std::nullopt;
        Reader a(seq->value);
        const auto oid = a.nextIf(der::kOid);
        const auto values = a.nextIf(der::kSet);
        if (!oid || !values || !a.atEnd()) return std::nullopt;
        Attribute attr{der::OidText(oid->value), {}};
        Reader v(values->value);
        while (const auto value = v.next()) attr.values.push_back(*value);
        if (v.failed() || attr.oid.empty()) return std::nullopt;
        out.push_back(std::move(attr));
    }
    return out;
}

struct Signer {
    std::optional<Tlv> issuer;  // with serial, or
    ByteView serial;
    std::optional<ByteView> keyId;  // subjectKeyIdentifier (CMS only)
    Algorithm digest;
    std::optional<Tlv> signedAttributes;  // the [0] as it stands
    std::vector<Attribute> authenticated, unauthenticated;
    ByteView signature;
};

std::optional<Signer> signer(const Tlv& t, bool cms) {
    if (!t.is(der::kSequence)) return std::nullopt;
    Signer s;
    Reader r(t.value);
    if (!integer(r)) return std::nullopt;
    if (const auto ias = r.nextIf(der::kSequence)) {
        Reader i(ias->value);
        const auto issuer = i.nextIf(der::kSequence);
        const auto serial = integer(i);
        if (!issuer || !serial || !i.atEnd() || !nameEntries(*issuer)) return std::nullopt;
        s.issuer = *issuer;
        s.serial = serial->value;
    } else if (const auto ski = cms ? r.nextIf(der::kContext | 0) : std::nullopt) {
        s.keyId = ski->value;
    } else {
        return std::nullopt;
    }
    const auto digest = algorithm(r);
    if (!digest) return std::nullopt;
    s.digest = *digest;
    if (const auto auth = r.nextIf(der::kContext | der::kConstructed | 0)) {
        auto list = attributes(auth->value);
        if (!list) return std::nullopt;
        s.signedAttributes = *auth;
        s.authenticated = std::move(*list);
    }
    const auto signatureAlgorithm = algorithm(r);
    const auto signature = r.nextIf(der::kOctetString);
    if (!signatureAlgorithm || !signature) return std::nullopt;
    s.signature = signature->value;
    if (const auto unauth = r.nextIf(der::kContext | der::kConstructed | 1)) {
        auto list = attributes(unauth->value);
        if (!list) return std::nullopt;
        s.unauthenticated = std::move(*list);
    }
    if (!r.atEnd()) return std::nullopt;
    return s;
}

struct SignedData {
    std::string contentType;  // of the ContentInfo
    std::string innerType;    // of the signed content
    std::optional<Tlv> content;  // inside the [0] EXPLICIT
    std::vector<Certificate> certificates;
    std::vector<Signer> signers;
};

// ContentInfo holding SignedData; PKCS#7 (any content, signers by issuer and serial) or CMS (an
// OCTET STRING content, signers by key identifier too).
std::optional<SignedData> signedData(ByteView bytes, bool cms, std::uint64_t* consumed = nullptr) {
    Reader top(bytes);
    const auto info = top.nextIf(der::kSequence);
    if (!info) return std::nullopt;
    if (consumed) *consumed = info->whole.size();
    SignedData out;
    Reader ci(info->value);
    const auto type = ci.nextIf(der::kOid);
    if (!type) return std::nullopt;
    out.contentType = der::OidText(type->value);
    const auto explicitContent = ci.nextIf(der::kContext | der::kConstructed | 0);
    if (!ci.atEnd()) return std::nullopt;
    if (out.contentType != kSignedData) return out;
    if (!explicitContent) return std::nullopt;
    const auto sd = der::Whole(explicitContent->value);
    if (!sd || !sd->is(der::kSequence)) return std::nullopt;
    Reader r(sd->value);
    if (!integer(r) || !r.nextIf(der::kSet)) return std::nullopt;
    const auto encap = r.nextIf(der::kSequence);
    if (!encap) return std::nullopt;
    Reader e(encap->value);
    const auto innerType = e.nextIf(der::kOid);
    if (!innerType) return std::nullopt;
    out.innerType = der::OidText(innerType->value);
    if (const auto wrapped = e.nextIf(der::kContext | der::kConstructed | 0)) {
        out.content = der::Whole(wrapped->value);
        if (!out.content) return std::nullopt;
        if (cms && !out.content->is(der::kOctetString)) return std::nullopt;
    }
    if (!e.atEnd()) return std::nullopt;
    if (const auto certs = r.nextIf(der::kContext | der::kConstructed | 0)) {
        Reader c(certs->value);
        while (const auto t = c.next()) {
            if (cms && !t->is(der::kSequence)) continue;  // attribute and other certificate forms
            auto cert = certificate(*t);
            if (!cert) return std::nullopt;
            out.certificates.push_back(std::move(*cert));
        }
        if (c.failed()) return std::nullopt;
    }
    r.nextIf(der::kContext | der::kConstructed | 1);  // CRLs
    const auto signers = r.nextIf(der::kSet);
    if (!signers || !r.atEnd()) return std::nullopt;
    Reader s(signers->value);
    while (const auto t = s.next()) {
        auto one = signer(*t, cms);
        if (!one) return std::nullopt;
        out.signers.push_back(std::move(*one));
    }
    if (s.failed()) return std::nullopt;
    return out;
}

// --- texts ---

std::string hexOf(ByteView bytes, const char* digits = "0123456789abcdef") {
    std::string hex;
    for (const std::uint8_t b : bytes.span()) hex += {digits[b >> 4], digits[b & 15]};
    return hex;
}
std::string hexOf(const std::vector<std::uint8_t>& bytes) { return hexOf(ByteView(bytes)); }

// The DER of a primitive value under its tag, as libcrypto re-encodes one for a "#" dump.
std::vector<std::uint8_t> encoded(const Tlv& t) {
    if (t.tag & der::kConstructed) return {t.whole.span().begin(), t.whole.span().end()};
    std::vector<std::uint8_t> out{t.tag};
    const std::uint64_t n = t.value.size();
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        int bytes = 0;
        for (std::uint64_t v = n; v; v >>= 8) ++bytes;
        out.push_back(static_cast<std::uint8_t>(0x80 | bytes));
        for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    }
    out.insert(out.end(), t.value.span().begin(), t.value.span().end());
    return out;
}

const char* attributeShortName(const std::string& oid) {
    static constexpr struct {
        const char* oid;
        const char* name;
    } kNames[] = {
        {"2.5.4.3", "CN"}, {"2.5.4.4", "SN"}, {"2.5.4.5", "serialNumber"}, {"2.5.4.6", "C"}, {"2.5.4.7", "L"},
        {"2.5.4.8", "ST"}, {"2.5.4.9", "street"}, {"2.5.4.10", "O"}, {"2.5.4.11", "OU"}, {"2.5.4.12", "title"},
        {"2.5.4.13", "description"}, {"2.5.4.14", "searchGuide"}, {"2.5.4.15", "businessCategory"},
        {"2.5.4.16", "postalAddress"}, {"2.5.4.17", "postalCode"}, {"2.5.4.18", "postOfficeBox"},
        {"2.5.4.19", "physicalDeliveryOfficeName"}, {"2.5.4.20", "telephoneNumber"}, {"2.5.4.41", "name"},
        {"2.5.4.42", "GN"}, {"2.5.4.43", "initials"}, {"2.5.4.44", "generationQualifier"},
        {"2.5.4.45", "x500UniqueIdentifier"}, {"2.5.4.46", "dnQualifier"}, {"2.5.4.54", "dmdName"},
        {"2.5.4.65", "pseudonym"}, {"2.5.4.72", "role"}, {"2.5.4.97", "organizationIdentifier"},
        {"1.2.840.113549.1.9.1", "emailAddress"}, {"1.2.840.113549.1.9.2", "unstructuredName"},
        {"1.2.840.113549.1.9.8", "unstructuredAddress"}, {"0.9.2342.19200300.100.1.25", "DC"},
        {"0.9.2342.19200300.100.1.1", "UID"}, {"1.3.6.1.4.1.311.60.2.1.1", "jurisdictionL"},
        {"1.3.6.1.4.1.311.60.2.1.2", "jurisdictionST"}, {"1.3.6.1.4.1.311.60.2.1.3", "jurisdictionC"},
    };
    for (const auto& n : kNames)
        if (oid == n.oid) return n.name;
    return nullptr;
}

// Bytes per character of a string type; 0 for UTF-8; -1 for types dumped as hex.
int charWidth(std::uint8_t tag) {
    switch (tag) {
    case der::kUtf8String: return 0;
    case 18: case der::kPrintableString: case der::kT61String: case der::kIa5String: case der::kUtcTime:
    case der::kGeneralizedTime: case 26: return 1;
    case der::kUniversalString: return 4;
    case der::kBmpString: return 2;
    default: return -1;
    }
}

// One code point of UTF-8 as libcrypto decodes it (overlong forms and surrogates refused, four
// bytes up to 0x1FFFFF); 0 when malformed.
int utf8At(ByteView v, std::uint64_t at, std::uint32_t& c) {
    const std::uint8_t b = v.u8At(at);
    const std::uint64_t left = v.size() - at;
    auto cont = [&](int i) { return (v.u8At(at + i) & 0xC0) == 0x80; };
    if (b < 0x80) return c = b, 1;
    if ((b & 0xE0) == 0xC0) {
        if (left < 2 || !cont(1)) return 0;
        c = (b & 0x1Fu) << 6 | (v.u8At(at + 1) & 0x3Fu);
        return c < 0x80 ? 0 : 2;
    }
    if ((b & 0xF0) == 0xE0) {
        if (left < 3 || !cont(1) || !cont(2)) return 0;
        c = (b & 0xFu) << 12 | (v.u8At(at + 1) & 0x3Fu) << 6 | (v.u8At(at + 2) & 0x3Fu);
        return c < 0x800 || (c >= 0xD800 && c <= 0xDFFF) ? 0 : 3;
    }
    if ((b & 0xF8) == 0xF0) {
        if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
        c = (b & 0x7u) << 18 | (v.u8At(at + 1) & 0x3Fu) << 12 | (v.u8At(at + 2) & 0x3Fu) << 6 | (v.u8At(at + 3) & 0x3Fu);
        return c < 0x10000 ? 0 : 4;
    }
    return 0;
}

// UTF-8 of a code point; nothing for surrogates and past U+10FFFF (libcrypto drops those).
std::string utf8Of(std::uint32_t c) {
    std::string s;
    if (c < 0x80) s += static_cast<char>(c);
    else if (c < 0x800) s += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    else if (c < 0x10000) {
        if (c >= 0xD800 && c <= 0xDFFF) return {};
        s += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x110000) {
        s += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
              static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    return s;
}

// A value's characters as RFC 2253 text; false when the value is not the string its type says.
bool valueText(const Tlv& t, std::string& out) {
    const int width = charWidth(t.tag);
    if (width < 0) {
        out += "#" + hexOf(ByteView(encoded(t)), "0123456789ABCDEF");
        return true;
    }
    const ByteView v = t.value;
    if ((width == 2 && v.size() % 2) || (width == 4 && v.size() % 4)) return false;
    std::string text;
    for (std::uint64_t at = 0; at < v.size();) {
        const bool first = at == 0;
        std::uint32_t c = 0;
        if (width == 0) {
            const int n = utf8At(v, at, c);
            if (!n) return false;
            at += n;
        } else {
            for (int i = 0; i < width; ++i) c = c << 8 | v.u8At(at++);
        }
        const bool last = at == v.size();
        for (const char ch : utf8Of(c)) {
            const auto b = static_cast<std::uint8_t>(ch);
            const bool special = ch == '"' || ch == '+' || ch == ',' || ch == ';' || ch == '<' || ch == '>' || ch == '\\';
            // A space is escaped first or last, '#' first only (a lone character counts as last).
            if (special || (ch == ' ' && (first || last)) || (ch == '#' && first && !last)) {
                text += '\\';
                text += ch;
            } else if (b < 0x20 || b == 0x7F) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "\\%02X", b);
                text += hex;
            } else {
                text += ch;
            }
        }
    }
    out += text;
    return true;
}

}  // namespace

std::string NameText(ByteView name) {
    const auto tlv = der::Whole(name);
    const auto entries = tlv ? nameEntries(*tlv) : std::nullopt;
    if (!entries) return {};
    std::string out;
    int previous = -1;
    for (auto it = entries->rbegin(); it != entries->rend(); ++it) {
        if (previous != -1) out += previous == it->set ? "+" : ",";
        previous = it->set;
        const char* shortName = attributeShortName(it->oid);
        out += (shortName ? shortName : it->oid) + "=";
        if (!shortName) out += "#" + hexOf(ByteView(encoded(it->value)), "0123456789ABCDEF");
        else if (!valueText(it->value, out)) break;  // libcrypto stops the line there
    }
    return out;
}

std::string SerialText(ByteView v) {
    if (v.empty()) return {};
    std::vector<std::uint8_t> magnitude(v.span().begin(), v.span().end());
    const bool negative = magnitude[0] & 0x80;
    if (negative) {  // two's complement
        for (auto& b : magnitude) b = static_cast<std::uint8_t>(~b);
        for (auto it = magnitude.rbegin(); it != magnitude.rend(); ++it)
            if (++*it != 0) break;
    }
    auto start = std::find_if(magnitude.begin(), magnitude.end(), [](std::uint8_t b) { return b != 0; });
    if (start == magnitude.end()) return "0";
    return (negative ? "-" : "") + hexOf(ByteView(std::span(&*start, static_cast<std::size_t>(magnitude.end() - start))));
}

std::string TimeText(std::uint8_t tag, ByteView v) {
    // YYMMDDHHMM[SS]Z for UTCTime, YYYYMMDDHHMM[SS][.f+]Z for GeneralizedTime, either with
    // +hhmm/-hhmm instead of Z (then moved to UTC).
    const bool utc = tag == der::kUtcTime;
    if (!utc && tag != der::kGeneralizedTime) return {};
    const std::string s(der::Bytes(v));
    const std::size_t l = s.size();
    if (l < (utc ? 11u : 13u)) return {};
    static constexpr int kMin[9] = {0, 0, 1, 1, 0, 0, 0, 0, 0}, kMax[9] = {99, 99, 12, 31, 23, 59, 59, 12, 59};
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int end = utc ? 6 : 7, secondsField = utc ? 5 : 6;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::size_t o = 0;
    auto digit = [&](std::size_t at) { return at < l && s[at] >= '0' && s[at] <= '9'; };
    for (int i = 0; i < end; ++i) {
        if (i == secondsField && o < l && (s[o] == 'Z' || s[o] == '+' || s[o] == '-')) break;
        if (!digit(o) || !digit(o + 1)) return {};
        const int n = (s[o] - '0') * 10 + (s[o + 1] - '0');
        o += 2;
        if (o == l) return {};
        const int field = utc ? i + 1 : i;
        if (n < kMin[field] || n > kMax[field]) return {};
        switch (field) {
        case 0: year = n * 100; break;
        case 1: year = utc ? (n < 50 ? 2000 + n : 1900 + n) : year + n; break;
        case 2: month = n; break;
        case 3: {
            const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
            if (n > kDays[month - 1] + (month == 2 && leap)) return {};
            day = n;
            break;
        }
        case 4: hour = n; break;
        case 5: minute = n; break;
        case 6: second = n; break;
        }
    }
    if (!utc && o < l && s[o] == '.') {
        const std::size_t start = ++o;
        while (digit(o)) ++o;
        if (o == start || o >= l) return {};
    }
    if (o >= l) return {};
    long offset = 0;
    if (s[o] == 'Z') {
        ++o;
    } else if (s[o] == '+' || s[o] == '-') {
        const long sign = s[o] == '-' ? 1 : -1;
        ++o;
        if (o + 4 != l) return {};
        for (int i = 0; i < 2; ++i, o += 2) {
            if (!digit(o) || !digit(o + 1)) return {};
            const int n = (s[o] - '0') * 10 + (s[o + 1] - '0');
            const int field = (utc ? end + 1 : end) + i;
            if (n < kMin[field] || n > kMax[field]) return {};
            offset += i == 0 ? n * 3600L : n * 60L;
        }
        offset *= sign;
    } else {
        return {};
    }
    if (o != l) return {};
    if (offset) {
        // Days from the civil date (proleptic Gregorian), shifted, and back.
        auto daysFrom = [](long y, long m, long d) {
            y -= m <= 2;
            const long era = (y >= 0 ? y : y - 399) / 400, yoe = y - era * 400;
            const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1, doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
            return era * 146097 + doe - 719468;
        };
        long total = daysFrom(year, month, day) * 86400L + hour * 3600L + minute * 60L + second + offset;
        long days = total >= 0 ? total / 86400 : (total - 86399) / 86400;
        long rest = total - days * 86400;
        hour = static_cast<int>(rest / 3600), minute = static_cast<int>(rest / 60 % 60), second = static_cast<int>(rest % 60);
        days += 719468;
        const long era = (days >= 0 ? days : days - 146096) / 146097, doe = days - era * 146097;
        const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365, doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const long mp = (5 * doy + 2) / 153;
        day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
        month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
        year = static_cast<int>(yoe + era * 400 + (month <= 2));
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, hour, minute, second);
    return buf;
}

namespace {

// --- names compared as libcrypto compares them: string values as UTF-8, ASCII lower-cased,
// spaces trimmed and runs of them made one ---

bool canonicalType(std::uint8_t tag) {
    return tag == der::kUtf8String || tag == der::kBmpString || tag == der::kUniversalString || tag == der::kPrintableString ||
           tag == der::kT61String || tag == der::kIa5String || tag == 26;
}

std::optional<std::string> canonicalName(const Tlv& name) {
    const auto entries = nameEntries(name);
    if (!entries) return std::nullopt;
    std::string out;
    for (const auto& e : *entries) {
        out += std::to_string(e.set) + ":" + e.oid + "=";
        if (!canonicalType(e.value.tag)) {
            out += std::to_string(e.value.tag) + "#" + hexOf(e.value.value) + ";";
            continue;
        }
        std::string utf8;
        const int width = charWidth(e.value.tag);
        const ByteView v = e.value.value;
        if ((width == 2 && v.size() % 2) || (width == 4 && v.size() % 4)) return std::nullopt;
        for (std::uint64_t at = 0; at < v.size();) {
            std::uint32_t c = 0;
            if (width == 0) {
                const int n = utf8At(v, at, c);
                if (!n) return std::nullopt;
                at += n;
            } else {
                for (int i = 0; i < width; ++i) c = c << 8 | v.u8At(at++);
            }
            utf8 += utf8Of(c);
        }
        auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        std::string folded;
        for (std::size_t i = 0; i < utf8.size(); ++i) {
            char c = utf8[i];
            if (space(c)) {
                if (!folded.empty() && folded.back() != ' ') folded += ' ';
                continue;
            }
            folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        while (!folded.empty() && folded.back() == ' ') folded.pop_back();
        out += "u#" + hexOf(ByteView(std::span(reinterpret_cast<const std::uint8_t*>(folded.data()), folded.size()))) + ";";
    }
    return out;
}

bool sameName(const Tlv& a, const Tlv& b) {
    if (der::Same(a.whole, b.whole)) return true;
    const auto x = canonicalName(a), y = canonicalName(b);
    return x && y && *x == *y;
}

const Certificate* findCertificate(const SignedData& sd, const Signer& s) {
    for (const auto& c : sd.certificates) {
        if (s.issuer ? der::Same(c.serial, s.serial) && sameName(c.issuer, *s.issuer)
                     : c.subjectKeyId && s.keyId && der::Same(*c.subjectKeyId, *s.keyId))
            return &c;
    }
    return nullptr;
}

// The key type a certificate signature algorithm needs.
const char* keyTypeOfSignature(const std::string& oid) {
    if (oid.rfind("1.2.840.113549.1.1.", 0) == 0 || oid == "1.3.14.3.2.29") return "1.2.840.113549.1.1.1";
    if (oid.rfind("1.2.840.10045.4.", 0) == 0) return "1.2.840.10045.2.1";
    if (oid.rfind("1.2.840.10040.4.", 0) == 0 || oid.rfind("2.16.840.1.101.3.4.3.", 0) == 0) return "1.2.840.10040.4.1";
    return nullptr;
}

// Names itself as issuer, its key identifiers agree, and its own key verifies its signature.
bool selfSigned(const Certificate& c) {
    if (!sameName(c.subject, c.issuer)) return false;
    if (c.authorityKeyId && c.subjectKeyId && !der::Same(*c.authorityKeyId, *c.subjectKeyId)) return false;
    const char* keyType = keyTypeOfSignature(c.tbsAlgorithmOid);
    if (!keyType || c.keyOid != keyType) return false;
    if (!der::Same(c.algorithm, c.tbsAlgorithm)) return false;
    const char* digest = digestName(c.algorithmOid);
    if (!digest && c.algorithmOid.rfind("1.2.840.10045.4.", 0) == 0) {
        static constexpr const char* kEcdsa[] = {"sha224", "sha256", "sha384", "sha512"};
        const std::string tail = c.algorithmOid.substr(16);
        if (tail == "1") digest = "sha1";
        else if (tail.size() == 3 && tail[0] == '3' && tail[2] >= '1' && tail[2] <= '4') digest = kEcdsa[tail[2] - '1'];
    }
    if (!digest || c.signature.empty() || c.signature.u8At(0) != 0) return false;
    return VerifySignature(c.spki, digest, c.tbs, c.signature.sub(1, c.signature.size() - 1)) == Verified::yes;
}

CertificateFacts certificateFacts(const Certificate& c) {
    CertificateFacts f;
    f.subject = NameText(c.subject.whole);
    f.issuer = NameText(c.issuer.whole);
    f.serial = SerialText(c.serial);
    f.notBefore = TimeText(c.notBefore.tag, c.notBefore.value);
    f.notAfter = TimeText(c.notAfter.tag, c.notAfter.value);
    f.sha1 = hexOf(DigestBytes("sha1", c.whole));
    f.sha256 = hexOf(DigestBytes("sha256", c.whole));
    f.selfSigned = selfSigned(c);
    return f;
}

const Tlv* firstValue(const std::vector<Attribute>& list, const char* oid) {
    for (const auto& a : list)
        if (a.oid == oid) return a.values.empty() ? nullptr : &a.values.front();
    return nullptr;
}

// Records the first step this platform could not take.
struct Steps {
    std::string unavailable;
    bool passed(Verified v, const char* what) {
        if (v == Verified::unavailable && unavailable.empty())
            unavailable = std::string("unavailable: ") + CryptoBackendName() + " cannot check " + what;
        return v == Verified::yes;
    }
};

// A digest of bytes by the algorithm's name; unavailable when the platform lacks it.
Verified digestEquals(const Algorithm& alg, ByteView bytes, ByteView expected) {
    const char* name = digestName(alg.oid);
    if (!name) return Verified::no;
    const auto digest = DigestBytes(name, bytes);
    if (digest.empty()) return Verified::unavailable;
    return !expected.empty() && der::Same(ByteView(digest), expected) ? Verified::yes : Verified::no;
}

// The authenticated attributes as signed: their DER under a SET tag (RFC 2315 9.3).
std::vector<std::uint8_t> signedAttributesDer(const Tlv& attrs) {
    std::vector<std::uint8_t> der(attrs.whole.span().begin(), attrs.whole.span().end());
    der[0] = der::kSet;
    return der;
}

Verified signerSignature(const Signer& s, const Certificate* cert) {
    if (!cert || !s.signedAttributes) return Verified::no;
    const char* digest = digestName(s.digest.oid);
    if (!digest) return Verified::no;
    const auto der = signedAttributesDer(*s.signedAttributes);
    return VerifySignature(cert->spki, digest, ByteView(der), s.signature);
}

// A signer's messageDigest attribute (an OCTET STRING) against the digest of content.
Verified messageDigest(const Signer& s, ByteView content) {
    const Tlv* value = firstValue(s.authenticated, kMessageDigest);
    if (!value || !value->is(der::kOctetString)) return Verified::no;
    return digestEquals(s.digest, content, value->value);
}

// A PKCS#9 counter-signature (RFC 2985 5.3.6): its messageDigest is the digest of the stamped
// signer's signature, signed by a certificate of the outer SignedData.
void readCounterSignature(const SignedData& sd, const Signer& stamped, const Tlv& value, SignerFacts& out, Steps& steps) {
    bool ok = false;
    if (value.is(der::kSequence)) {
        if (const auto counter = signer(value, false)) {
            const Tlv* t = firstValue(counter->authenticated, kSigningTime);
            if (out.signingTime.empty() && t && timeTag(t->tag)) {
                out.signingTime = TimeText(t->tag, t->value);
                out.timeSource = "countersignature";
            }
            ok = steps.passed(messageDigest(*counter, stamped.signature), "the countersignature's digest") &&
                 steps.passed(signerSignature(*counter, findCertificate(sd, *counter)), "the countersignature");
        }
    }
    out.timestampValid = out.timestampValid.value_or(true) && ok;
}

// CMS's rules for the attributes a signer signs (RFC 5652 11): contentType, messageDigest and
// signingTime at most once with one value each, no counter-signature among them.
bool signedAttributesWellFormed(const Signer& s) {
    for (const char* oid : {kContentType, kMessageDigest, kSigningTime}) {
        int count = 0;
        for (const auto& a : s.authenticated)
            if (a.oid == oid && (++count > 1 || a.values.size() != 1)) return false;
        if (count == 0 && oid != kSigningTime) return false;
    }
    for (const auto& a : s.authenticated)
        if (a.oid == kCounterSignature) return false;
    for (const auto& a : s.unauthenticated)
        if (a.oid == kContentType || a.oid == kMessageDigest || a.oid == kSigningTime) return false;
    return true;
}

// An RFC 3161 token (RFC 3161 2.4.2) in Microsoft's unsigned attribute: CMS SignedData over a
// TSTInfo whose messageImprint is the digest of the stamped signer's signature. Its signers
// may be named by subjectKeyIdentifier; its certificate chain is not judged.
void readTimestampToken(const Signer& stamped, const Tlv& value, SignerFacts& out, Steps& steps) {
    bool ok = false;
    const auto token = value.is(der::kSequence) ? signedData(value.whole, true) : std::nullopt;
    if (token && token->contentType == kSignedData && token->content) {
        const ByteView octets = token->content->value;
        const auto info = der::Whole(octets);
        std::optional<Tlv> imprintAlg, imprint, genTime;
        if (info && info->is(der::kSequence)) {
            Reader r(info->value);
            const auto version = integer(r);
            const auto policy = r.nextIf(der::kOid);
            const auto mi = r.nextIf(der::kSequence);
            const auto serial = integer(r);
            genTime = r.nextIf(der::kGeneralizedTime);
            if (version && policy && mi && serial && genTime) {
                Reader m(mi->value);
                imprintAlg = m.nextIf(der::kSequence);
                imprint = m.nextIf(der::kOctetString);
                if (!m.atEnd()) imprint.reset();
            } else {
                genTime.reset();
            }
        }
        if (genTime && imprint && imprintAlg) {
            if (out.signingTime.empty()) {
                out.signingTime = TimeText(genTime->tag, genTime->value);
                if (!out.signingTime.empty()) out.timeSource = "rfc3161";
            }
            Reader a(imprintAlg->whole);
            const auto alg = algorithm(a);
            const bool imprintMatches =
                alg && steps.passed(digestEquals(*alg, stamped.signature, imprint->value), "the timestamp's imprint");
            bool signersOk = imprintMatches && !token->signers.empty();
            for (const auto& s : token->signers) {
                if (!signersOk) break;
                const Certificate* cert = findCertificate(*token, s);
                if (!cert) {
                    signersOk = false;
                } else if (s.signedAttributes) {
                    signersOk = signedAttributesWellFormed(s) && steps.passed(signerSignature(s, cert), "the timestamp's signature") &&
                                steps.passed(messageDigest(s, octets), "the timestamp's content digest");
                } else {
                    const char* digest = digestName(s.digest.oid);
                    signersOk = digest && steps.passed(VerifySignature(cert->spki, digest, octets, s.signature), "the timestamp's signature");
                }
            }
            ok = signersOk;
        }
    }
    out.timestampValid = out.timestampValid.value_or(true) && ok;
}


SignerFacts readSignedData(const pe::LoaderView& pe, const SignedData& sd, std::uint64_t tableOffset, std::uint64_t tableSize,
                           const FileDigestFn& fileDigest, int depth) {
    SignerFacts out;
    Steps steps;
    if (sd.contentType != kSignedData) {
        out.error = "not PKCS#7 SignedData";
        out.verdict = Verdict(out);
        return out;
    }
    // SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue, messageDigest DigestInfo }
    const std::optional<Tlv>& content = sd.content;
    if (content && content->is(der::kSequence)) {
        Reader items(content->value);
        const auto first = items.next();
        const auto digestInfo = items.next();
        while (!items.atEnd() && items.next()) {
        }
        if (first && digestInfo && !items.failed() && digestInfo->is(der::kSequence)) {
            Reader d(digestInfo->value);
            const auto alg = algorithm(d);
            const auto digest = d.nextIf(der::kOctetString);
            if (alg && digest && d.atEnd()) {
                out.signedDigest = hexOf(digest->value);
                if (const char* name = digestName(alg->oid)) {
                    out.digestAlgorithm = name;
                    out.fileDigest = fileDigest(name, tableOffset, tableSize);
                    if (DigestBytes(name, {}).empty()) steps.passed(Verified::unavailable, "the file digest");
                    out.digestMatches = !out.fileDigest.empty() && out.fileDigest == out.signedDigest;
                } else {
                    out.digestAlgorithm = alg->oid;
                }
            }
        }
    }
    if (out.signedDigest.empty()) out.error = "no Authenticode digest in the signed content";

    for (const auto& c : sd.certificates) out.certificates.push_back(certificateFacts(c));

    if (sd.signers.empty()) {
        if (out.error.empty()) out.error = "no signer";
        out.verdict = Verdict(out);
        return out;
    }
    const Signer& si = sd.signers.front();
    const Certificate* cert = findCertificate(sd, si);
    if (si.issuer) {
        out.issuer = NameText(si.issuer->whole);
        out.serial = SerialText(si.serial);
        if (cert) out.subject = NameText(cert->subject.whole);
    }
    // Authenticode signs SpcIndirectDataContent's value: its contents without its own tag and length.
    if (content && content->is(der::kSequence))
        out.messageDigestMatches = steps.passed(messageDigest(si, content->value), "the message digest");
    out.signerSignatureValid = steps.passed(signerSignature(si, cert), "the signer's signature");

    for (const auto& a : si.unauthenticated)
        if (a.oid == kCounterSignature)
            for (const auto& v : a.values) readCounterSignature(sd, si, v, out, steps);
    for (const auto& a : si.unauthenticated)
        if (a.oid == kTimestampToken)
            for (const auto& v : a.values) readTimestampToken(si, v, out, steps);
    if (cert) {
        out.signerSelfSigned = selfSigned(*cert);
        if (!out.signingTime.empty()) {
            // ISO 8601 texts in UTC order as the times do.
            const std::string from = TimeText(cert->notBefore.tag, cert->notBefore.value),
                              to = TimeText(cert->notAfter.tag, cert->notAfter.value);
            out.signerValidAtSigningTime = !from.empty() && !to.empty() && from <= out.signingTime && out.signingTime <= to;
        }
    }
    // A step this platform could not take is never read as passed or as failed.
    if (!steps.unavailable.empty() && out.error.empty()) out.error = steps.unavailable;
    out.verdict = Verdict(out);

    // Further signatures (e.g. a SHA-256 one beside a SHA-1 one) ride in an unsigned attribute.
    for (const auto& a : si.unauthenticated) {
        if (a.oid != kNestedSignature) continue;
        bool deep = false;
        for (const auto& v : a.values) {
            if (!v.is(der::kSequence)) continue;
            if (depth >= kMaxNesting) {
                out.error = "signatures nest too deep";
                deep = true;
                break;
            }
            const auto nested = signedData(v.whole, false);
            if (nested) {
                out.nested.push_back(readSignedData(pe, *nested, tableOffset, tableSize, fileDigest, depth + 1));
            } else {
                SignerFacts bad;
                bad.error = "the nested PKCS#7 data does not parse";
                out.nested.push_back(std::move(bad));
            }
        }
        if (deep) break;
    }
    return out;
}

}  // namespace

const char* Verdict(const SignerFacts& s) {
    if (s.signedDigest.empty() || !s.error.empty()) return kVerdictUnparsable;
    if (!s.digestMatches) return kVerdictFileDigest;
    if (!s.messageDigestMatches) return kVerdictMessageDigest;
    if (!s.signerSignatureValid) return kVerdictSignerSignature;
    if (s.timestampValid == false) return kVerdictTimestamp;
    return kVerdictValid;
}

std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> DigestRanges(const pe::LoaderView& pe,
                                                                                  std::uint64_t tableOffset,
                                                                                  std::uint64_t tableSize) {
    const std::uint64_t checksum = std::uint64_t{pe.eLfanew} + pe::NtOptionalField(pe::optional_header::kCheckSumAt);
    const std::uint64_t certEntry =
        std::uint64_t{pe.eLfanew} + pe::NtOptionalField(pe::DataDirectoryEntryAt(pe.pe32Plus, pe::kSecurityDirectory));
    constexpr std::uint64_t entrySize = pe::optional_header::kDataDirectorySize;
    const std::uint64_t end = std::min(tableOffset, pe.fileSize);
    if (certEntry + entrySize > end) return std::nullopt;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges{
        {0, checksum}, {checksum + 4, certEntry}, {certEntry + entrySize, end}};
    if (tableSize < pe.fileSize - end) ranges.emplace_back(end + tableSize, pe.fileSize);
    return ranges;
}

void HashPadding(const pe::LoaderView& pe, Hasher& hasher) {
    static constexpr std::uint8_t kZeros[8] = {};
    if (pe.fileSize % 8 != 0) hasher.update(ByteView(std::span(kZeros, 8 - pe.fileSize % 8)));
}

std::string FileDigest(const pe::LoaderView& pe, const char* digest, std::uint64_t tableOffset, std::uint64_t tableSize,
                       bool padToEight) {
    const auto ranges = DigestRanges(pe, tableOffset, tableSize);
    if (!ranges) return {};
    Hasher h(digest);
    for (const auto& [from, to] : *ranges) ForEachChunk(pe, from, to - from, [&](ByteView c) { h.update(c); });
    if (padToEight) HashPadding(pe, h);
    return h.hexFinal();
}

std::optional<SignerFacts> Read(const pe::LoaderView& pe, ByteView blob, std::uint64_t tableOffset, std::uint64_t tableSize,
                                std::uint64_t& consumed, const FileDigestFn& fileDigest) {
    consumed = 0;
    std::uint64_t length = 0;
    const auto sd = signedData(blob, false, &length);
    if (!sd) return std::nullopt;
    consumed = length;
    const FileDigestFn own = [&](const char* digest, std::uint64_t offset, std::uint64_t size) {
        return FileDigest(pe, digest, offset, size);
    };
    return readSignedData(pe, *sd, tableOffset, tableSize, fileDigest ? fileDigest : own, 0);
}

}  // namespace tessaly::facts::authenticode
