// A bounded reader of ASN.1 DER (X.690) for the signature verifier: every length is checked
// against the bytes that hold it, nothing is copied. Indefinite lengths are refused; Authenticode
// is DER throughout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/ByteView.h"

namespace tessaly::facts::der {

// Universal tags by number, and the context-specific class bit as it sits in the first byte.
inline constexpr std::uint8_t kInteger = 0x02, kBitString = 0x03, kOctetString = 0x04, kNull = 0x05, kOid = 0x06,
                              kUtf8String = 0x0C, kPrintableString = 0x13, kT61String = 0x14, kIa5String = 0x16,
                              kUtcTime = 0x17, kGeneralizedTime = 0x18, kUniversalString = 0x1C, kBmpString = 0x1E,
                              kSequence = 0x30, kSet = 0x31;
inline constexpr std::uint8_t kContext = 0x80, kConstructed = 0x20;

// One TLV: its identifier byte (low-tag-number form only), the whole encoding and its contents.
struct Tlv {
    std::uint8_t tag = 0;
    ByteView whole;
    ByteView value;
    bool is(std::uint8_t t) const { return tag == t; }
    bool contextTag(int n) const { return (tag & 0xDF) == (kContext | n); }  // [n], primitive or constructed
};

// A cursor over the TLVs one after another inside some contents.
class Reader {
public:
    explicit Reader(ByteView bytes) : bytes_(bytes) {}
    bool atEnd() const { return at_ >= bytes_.size(); }
    bool failed() const { return failed_; }
    // The next TLV; empty (and failed from then on) when the bytes do not hold one.
    std::optional<Tlv> next() {
        if (failed_ || atEnd()) return std::nullopt;
        const auto tlv = readAt(at_);
        if (!tlv) {
            failed_ = true;
            return std::nullopt;
        }
        at_ += tlv->whole.size();
        return tlv;
    }
    // The next TLV only when its tag is t; otherwise the cursor stays.
    std::optional<Tlv> nextIf(std::uint8_t t) {
        if (failed_ || atEnd()) return std::nullopt;
        const auto tlv = readAt(at_);
        if (!tlv || tlv->tag != t) return std::nullopt;
        at_ += tlv->whole.size();
        return tlv;
    }
    std::uint64_t offset() const { return at_; }

private:
    std::optional<Tlv> readAt(std::uint64_t at) const {
        if (!bytes_.holds(at, 2)) return std::nullopt;
        const std::uint8_t tag = bytes_.u8At(at);
        if ((tag & 0x1F) == 0x1F) return std::nullopt;  // high tag numbers: none in these structures
        std::uint64_t length = bytes_.u8At(at + 1), header = 2;
        if (length & 0x80) {
            const unsigned count = length & 0x7F;
            if (count == 0 || count > 4 || !bytes_.holds(at + 2, count)) return std::nullopt;
            length = 0;
            for (unsigned i = 0; i < count; ++i) length = length << 8 | bytes_.u8At(at + 2 + i);
            header += count;
        }
        if (!bytes_.holds(at + header, length)) return std::nullopt;
        return Tlv{tag, bytes_.sub(at, header + length), bytes_.sub(at + header, length)};
    }

    ByteView bytes_;
    std::uint64_t at_ = 0;
    bool failed_ = false;
};

// The one TLV that fills bytes exactly; empty when something follows it or it does not parse.
inline std::optional<Tlv> Whole(ByteView bytes) {
    Reader r(bytes);
    auto tlv = r.next();
    if (!tlv || !r.atEnd()) return std::nullopt;
    return tlv;
}

// An OBJECT IDENTIFIER's contents as dotted text; empty when malformed.
inline std::string OidText(ByteView v) {
    if (v.empty() || (v.u8At(v.size() - 1) & 0x80)) return {};
    std::string out;
    std::uint64_t value = 0;
    bool first = true;
    for (std::uint64_t i = 0; i < v.size(); ++i) {
        const std::uint8_t b = v.u8At(i);
        if (value == 0 && b == 0x80) return {};  // a padded arc
        if (value >> 56) return {};
        value = value << 7 | (b & 0x7F);
        if (b & 0x80) continue;
        if (first) {
            const std::uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
            out = std::to_string(top) + "." + std::to_string(value - 40 * top);
            first = false;
        } else {
            out += "." + std::to_string(value);
        }
        value = 0;
    }
    return out;
}

inline std::string_view Bytes(ByteView v) {
    return {reinterpret_cast<const char*>(v.span().data()), v.span().size()};
}
inline bool Same(ByteView a, ByteView b) { return Bytes(a) == Bytes(b); }

}  // namespace tessaly::facts::der
