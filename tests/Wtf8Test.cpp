// Windows names travel through the program as WTF-8; these conversions must be lossless for
// every UTF-16 name, lone surrogates included, and agree with UTF-8 where UTF-8 exists.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "io/Wtf8.h"

using namespace tessaly;

namespace {

struct Case {
    const char* what;
    std::u16string units;
    std::string bytes;
};

const Case kCases[] = {
    {"ASCII", u"hello.exe", "hello.exe"},
    {"Chinese and Cyrillic", u"样本-Образец", "\xE6\xA0\xB7\xE6\x9C\xAC-\xD0\x9E\xD0\xB1\xD1\x80\xD0\xB0\xD0\xB7\xD0\xB5\xD1\x86"},
    {"a pair is one four-byte character", u"a\U0001F600b", "a\xF0\x9F\x98\x80" "b"},
    {"lone high surrogate", std::u16string(u"a") + char16_t(0xD800) + u"b", "a\xED\xA0\x80" "b"},
    {"lone low surrogate at the end", std::u16string(u"a") + char16_t(0xDFFF), "a\xED\xBF\xBF"},
    {"low before high is two lone ones", std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xED\xB0\x80\xED\xA0\x80"},
    {"high surrogate at the end after a pair", std::u16string(u"\U00010000") + char16_t(0xDBFF),
     "\xF0\x90\x80\x80\xED\xAF\xBF"},
};

}  // namespace

TEST(Wtf8, RoundTripsEveryUtf16NameAndMatchesUtf8WhereItExists) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Utf16ToWtf8(c.units), c.bytes);
        EXPECT_TRUE(IsWtf8(c.bytes));
        EXPECT_EQ(Wtf8ToUtf16(c.bytes), c.units);
    }
}

TEST(Wtf8, UnitsReadAsFileBytesConvertAsTheUnitsDo) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> le;
        for (const char16_t u : c.units) le.insert(le.end(), {static_cast<std::uint8_t>(u & 0xFF), static_cast<std::uint8_t>(u >> 8)});
        EXPECT_EQ(Utf16LeToWtf8(le), c.bytes);
        le.push_back(0x41);  // an odd last byte is no unit
        EXPECT_EQ(Utf16LeToWtf8(le), c.bytes);
    }
}

TEST(Wtf8, BytesThatAreNotWtf8ReadAsLatin1AsAWhole) {
    const struct {
        const char* what;
        std::string bytes;
    } notWtf8[] = {
        {"Latin-1 name", "caf\xE9"},
        {"overlong slash", "slash\xC0\xAF"},
        {"a pair written as two surrogate forms", "\xED\xA0\xBD\xED\xB8\x80"},
        {"cut short", "ab\xE6\xA0"},
        {"past U+10FFFF", "\xF4\x90\x80\x80"},
    };
    for (const auto& c : notWtf8) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(IsWtf8(c.bytes));
        const std::u16string units = Wtf8ToUtf16(c.bytes);
        ASSERT_EQ(units.size(), c.bytes.size());
        for (std::size_t i = 0; i < units.size(); ++i) EXPECT_EQ(units[i], static_cast<unsigned char>(c.bytes[i]));
    }
    EXPECT_EQ(Wtf8ToUtf16("caf\xE9"), u"café");
}
