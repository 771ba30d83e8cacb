#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "io/BoundedRead.h"
#include "base/HexText.h"
#include "texts/Signatures.h"
#include "TestSupport.h"

using namespace tessaly;
using tessaly::test::Bytes;
using tessaly::test::TempDir;

namespace {

// The scan exactly as written down: copy the window text, write ':' at the pattern's wildcard
// positions, then search the pattern as a substring.
std::string literalScan(std::span<const std::uint8_t> window) {
    const std::string text = BytesToHexText(window.data(), window.size());
    for (const SignatureEntry& e : SignatureTable()) {
        std::string copy = text;
        for (std::size_t k = 0; k < e.pattern.size(); ++k)
            if (e.pattern[k] == ':' && k < copy.size()) copy[k] = ':';
        if (copy.find(e.pattern) != std::string::npos) return std::string(e.name);
    }
    return {};
}

std::vector<std::uint8_t> hexToBytes(const std::string& hex, std::mt19937& rng) {
    std::vector<std::uint8_t> out;
    auto digit = [&](char c) -> int {
        if (c == ':') return static_cast<int>(rng() % 16);
        return c <= '9' ? c - '0' : c - 'A' + 10;
    };
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]);
        const int lo = i + 1 < hex.size() ? digit(hex[i + 1]) : static_cast<int>(rng() % 16);
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

std::string scan(const std::vector<std::uint8_t>& w) { return std::string(ScanSignatureWindow(w)); }

std::vector<std::uint8_t> withZeros(std::vector<std::uint8_t> v, std::size_t total = 300) {
    v.resize(std::max(total, v.size()), 0);
    return v;
}

}  // namespace

TEST(SignatureTable, MatchesTheDataFileRowForRow) {
    std::ifstream in(TESSALY_SIGNATURE_TSV);
    ASSERT_TRUE(in) << TESSALY_SIGNATURE_TSV;
    std::string line;
    std::getline(in, line);  // column names
    std::size_t row = 0;
    const auto table = SignatureTable();
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string number, name, pattern;
        std::getline(fields, number, '\t');
        std::getline(fields, name, '\t');
        std::getline(fields, pattern, '\t');
        ASSERT_LT(row, table.size());
        EXPECT_EQ(table[row].name, name) << "row " << number;
        EXPECT_EQ(table[row].pattern, pattern) << "row " << number;
        ++row;
    }
    EXPECT_EQ(row, 169u);
    ASSERT_EQ(table.size(), 169u);
    EXPECT_EQ(table[0].pattern, "68::::::::E8::::::::0000");
    EXPECT_EQ(table[150].pattern, "60B8::::::00B9::010000803408::E2FA6168::::::00C3");  // its '??' is a wildcard byte
    EXPECT_EQ(table[168].name, "Borland Delphi v6.0 - v7.0");
}

TEST(ScanSignatureWindow, OrderAnchoringAndNibbleOffsets) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> window;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"empty window", {}, ""},
        {"row 1 at the start", withZeros(Bytes({0x68, 0x11, 0x22, 0x33, 0x44, 0xE8, 0x55, 0x66, 0x77, 0x88, 0, 0})),
         "Microsoft Visual Basic v5.0/v6.0"},
        {"wildcard patterns are anchored",
         withZeros(Bytes({0x90, 0x68, 0x11, 0x22, 0x33, 0x44, 0xE8, 0x55, 0x66, 0x77, 0x88, 0, 0})), ""},
        {"wildcard-free patterns match half a byte in", withZeros(Bytes({0x0E, 0x9A, 0x60, 0, 0, 0})), "Neolite v2.0"},
        {"row 9 sits inside row 13",
         withZeros(Bytes({0xEB, 0x10, 0x66, 0x62, 0x3A, 0x43, 0x2B, 0x2B, 0x48, 0x4F, 0x4F, 0x4B, 0x90, 0xE9, 0xA1, 0xC1,
                          0xE0, 0x02, 0xA3, 0x8B})),
         "Borland C++ for Win32 1999"},
        {"row 31 shares row 35's pattern",
         withZeros(Bytes({0x55, 0x8B, 0xEC, 0x6A, 0xFF, 0x68, 0x68, 0x64, 0xA1, 0, 0, 0, 0, 0x50, 0x64, 0x89, 0x25, 0, 0, 0,
                          0, 0x83, 0xEC, 0x53, 0x56, 0x57})),
         "Microsoft Visual C++ v5.0"},
        {"odd-length row 164 meets the 14th byte's first digit",
         Bytes({0x60, 0xBE, 0x00, 0x50, 0x46, 0x00, 0x8D, 0xBE, 0x00, 0xB0, 0xF9, 0xFF, 0x57, 0x83}),
         "UPX 0.89.6 - 1.02 / 1.05 - 1.24"},
        {"row 164 needs its 14th byte", Bytes({0x60, 0xBE, 0x00, 0x50, 0x46, 0x00, 0x8D, 0xBE, 0x00, 0xB0, 0xF9, 0xFF, 0x57}), ""},
        {"row 140 before its twin 161",
         withZeros(Bytes({0x6A, 0x14, 0xE8, 0x9A, 0x05, 0, 0, 0x8B, 0xD8, 0x53, 0x68, 1, 2, 3, 4, 0xE8, 0x6C, 0xFD, 0xFF, 0xFF})),
         "bambam V0.01 -> quarl"},
        {"row 151's wildcard byte",
         withZeros(Bytes({0x60, 0xB8, 1, 2, 3, 0x00, 0xB9, 0x77, 0x01, 0x00, 0x00, 0x80, 0x34, 0x08, 0x42, 0xE2, 0xFA, 0x61,
                          0x68, 4, 5, 6, 0x00, 0xC3})),
         "Simple UPX Cryptor v30.4.2005 [One layer encryption] --> TORvaLEX"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scan(c.window), c.expected) << c.what;
        EXPECT_EQ(literalScan(c.window), c.expected) << c.what << " (literal)";
    }
}

TEST(ScanSignatureWindow, AgreesWithTheLiteralAlgorithm) {
    std::mt19937 rng(1234);
    std::size_t matched = 0;
    std::size_t checked = 0;
    auto check = [&](const std::vector<std::uint8_t>& w) {
        const std::string literal = literalScan(w);
        ASSERT_EQ(scan(w), literal) << BytesToHexText(w.data(), w.size());
        matched += !literal.empty();
        ++checked;
    };
    const auto table = SignatureTable();
    for (int round = 0; round < 4; ++round) {
        for (const SignatureEntry& e : table) {
            const auto body = hexToBytes(std::string(e.pattern), rng);
            check(body);                                    // exactly the pattern
            check(withZeros(body, 300));                    // padded
            check({body.begin(), body.end() - 1});          // one byte short
            std::vector<std::uint8_t> shifted(1 + rng() % 40);
            for (auto& b : shifted) b = static_cast<std::uint8_t>(rng());
            shifted.insert(shifted.end(), body.begin(), body.end());
            check(shifted);                                 // somewhere inside
            // Half a byte in: the pattern's digits start at the second digit of a byte.
            std::string hex = "0" + std::string(e.pattern);
            check(hexToBytes(hex, rng));
        }
    }
    for (int i = 0; i < 3000; ++i) {
        std::vector<std::uint8_t> w(rng() % 301);
        for (auto& b : w) b = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % 256 : "\x55\x8B\xEC\x60\xE8\x00\xFF\x68"[rng() % 8]);
        check(w);
    }
    EXPECT_GT(matched, 600u);  // the generated windows do exercise the table
    EXPECT_GT(checked, 6000u);
}

TEST(ScanSignatureWindow, ReadsAtMost300BytesAtTheOffset) {
    std::vector<std::uint8_t> file(0x200, 0);
    const auto sig = Bytes({0x60, 0xE8, 0x70, 0x05, 0x00, 0x00, 0xEB, 0x4C});  // ASPack v2.000, no wildcard
    std::copy(sig.begin(), sig.end(), file.begin() + 0x180);
    const ByteView view(file);
    // The window as the analysis reads it: clipped at the file's end.
    const auto at = [&](std::uint64_t offset) {
        return std::string(ScanSignatureWindow(view.sub(offset, kSignatureWindowSize).span()));
    };
    EXPECT_EQ(at(0x180), "ASPack v2.000");
    EXPECT_EQ(at(0x180 - 293), "");  // the pattern's last byte would be byte 301
    EXPECT_EQ(at(0x180 - 292), "ASPack v2.000");
    EXPECT_EQ(at(0x200), "");  // at the end: empty window
    EXPECT_EQ(at(0x7FFFFFFF), "");
}
