#include <gtest/gtest.h>

#include "Analysis.h"
#include "base/FixedTexts.h"
#include "texts/LeadingBytes.h"
#include "TestSupport.h"

using namespace tessaly;
using tessaly::test::Bytes;
using tessaly::test::TempDir;

namespace {
std::vector<std::uint8_t> lead(const std::string& text, std::size_t size = 10) {
    std::vector<std::uint8_t> v(text.begin(), text.end());
    v.resize(std::max(size, v.size()), 0);
    return v;
}
}  // namespace

TEST(LeadingKey, MixesHexAndDecimal) {
    EXPECT_EQ(LeadingKeyFromBytes(Bytes({0x00, 0x01, 0x00, 0x00, 0x53, 0x74, 0x61, 0x6E, 0x64, 0x61})),
              "00010000831169711010097");
    EXPECT_EQ(LeadingKeyFromBytes(Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46})),
              "FFD8FFE001674707370");
    EXPECT_EQ(LeadingKeyFromBytes(Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9})), "");
}

TEST(RealExtension, RowsInTableOrderJoined) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {Bytes({0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0, 0}), "doc或xls或ppt或fla或pub"},
        {lead("MZ"), "exe或dll"},
        {lead("RIFF\x24\x08\0\0WAVE"), "ani或wav"},
        {Bytes({0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x20, 0x20, 0x00, 0x00}), "cur或cur"},
        {lead("%PDF-1.4\n"), "pdf"},
        {lead("%PDF-1.9\n"), "pdf"},
        {lead("%PDF-1.0\n"), "未知"},
        {lead("%PDF-1.1\n"), "未知"},
        {Bytes({0x49, 0x44, 0x33, 0x03, 0, 0, 0, 0, 0, 0}), "mp3"},
        {lead("\xFF\xFB\x90\x00"), "mp3"},
        {lead("{\\rtf1\\ansi"), "未知"},
        {Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46}), "jpg"},
        {Bytes({0x00, 0x01, 0x00, 0x00, 0x53, 0x74, 0x61, 0x6E, 0x64, 0x61}), "mdb"},
        {lead("\x89PNG\r\n\x1A\n"), "png"},
        {lead("hello world"), "未知"},
    };
    // The analysis of a file that is no PE image names what its leading bytes say.
    const auto realTypeText = [](const std::vector<std::uint8_t>& bytes) {
        return AnalyseFile(MemorySource(ByteView(bytes)), {}, "f").result.signatureText;
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RealExtensionForKey(LeadingKeyFromBytes(c.bytes)), c.expected);
        EXPECT_EQ(realTypeText(c.bytes), std::string(kRealExtensionPrefix) + c.expected);
    }
    EXPECT_EQ(realTypeText(lead("MZ", 9)), std::string(kRealExtensionPrefix) + "未知");
    TempDir dir;
    EXPECT_EQ(AnalysePath(dir.path("missing"), {}, ReadMode::OpenOnce).kind, FileKind::Missing);
    EXPECT_EQ(AnalysePath(dir.root().string(), {}, ReadMode::OpenOnce).kind, FileKind::Missing);
}

TEST(MatchesPrefix, SymmetricAsciiCaseInsensitive) {
    EXPECT_TRUE(MatchesPrefix("4D5A", "4D5A90033"));
    EXPECT_TRUE(MatchesPrefix("4d5a90033", "4D5A"));
    EXPECT_TRUE(MatchesPrefix("0000020010323200", "0000020010"));  // key shorter than the prefix
    EXPECT_FALSE(MatchesPrefix("", "4D5A"));
    EXPECT_FALSE(MatchesPrefix("4D5A", ""));
    EXPECT_FALSE(MatchesPrefix("4D5B", "4D5A90"));
}
