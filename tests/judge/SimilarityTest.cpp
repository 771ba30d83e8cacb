// ssdeep against the ssdeep program over generated inputs that reach the digest's corners
// (empty, all zeros, too short for a second block size, digests that fill up, sizes around the
// block-size steps), fed whole and in awkward pieces; TLSH's bounds; the icon and overlay digests.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "FactsBuilder.h"
#include "support/LoadedImage.h"
#include "facts/Crypto.h"
#include "judge/Judge.h"
#include "judge/Ssdeep.h"

namespace tessaly::judge {
namespace {

using test::PeBuilder;

std::vector<std::uint8_t> generated(std::size_t size, int kind, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(size);
    for (std::size_t i = 0; i < size; ++i) {
        switch (kind) {
            case 0: v[i] = 0; break;                                                       // zeros: the rolling hash stays 0
            case 1: v[i] = static_cast<std::uint8_t>(rng()); break;                       // noise
            case 2: v[i] = static_cast<std::uint8_t>("the quick brown fox "[i % 20]); break;  // a short period
            default: v[i] = static_cast<std::uint8_t>((rng() % 16 == 0) ? rng() : i / 64);    // mostly smooth text-like runs
        }
    }
    return v;
}

// The ssdeep program's digest of a file ("3:abc:def,"path"" on its last line).
std::string ssdeepProgram(const std::string& path) {
    const std::string command = std::string(SSDEEP_PROGRAM) + " -s -b '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buf[512];
    while (pipe && std::fgets(buf, sizeof buf, pipe)) out = buf;
    if (pipe) pclose(pipe);
    return out.substr(0, out.find(','));
}

TEST(Ssdeep, AgreesWithTheSsdeepProgram) {
    if (std::string(SSDEEP_PROGRAM).empty()) GTEST_SKIP() << "the ssdeep program is not installed";
    const std::filesystem::path dir = std::filesystem::path(JUDGE_WORK_DIR) / "ssdeep";
    std::filesystem::create_directories(dir);
    const std::size_t sizes[] = {0, 1, 6, 7, 8, 100, 191, 192, 193, 1000, 4096, 6145, 24576, 65536, 100000, 393217, 1 << 20, 3 << 20};
    int compared = 0;
    for (const std::size_t size : sizes)
        for (int kind = 0; kind < 4; ++kind) {
            const auto bytes = generated(size, kind, static_cast<unsigned>(size * 7 + kind));
            const std::string path = (dir / ("f" + std::to_string(size) + "_" + std::to_string(kind))).string();
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            const std::string expected = ssdeepProgram(path);
            SCOPED_TRACE(path);
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(SsdeepOf(ByteView(bytes)), expected);
            // Pieces of odd sizes give the same digest as one update.
            Ssdeep pieces;
            for (std::size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 3 % 1031 + 1)
                pieces.update(ByteView(bytes).sub(at, step));
            EXPECT_EQ(pieces.final(), expected);
            ++compared;
        }
    EXPECT_EQ(compared, static_cast<int>(std::size(sizes)) * 4);
}

using test::Image;

TEST(Similarity, SectionOverlayAndIconDigests) {
    if (!facts::HaveCrypto()) GTEST_SKIP() << "built without OpenSSL";
    auto b = PeBuilder::Linked();
    const int text = b.addSection(".text");
    b.put(b.raw(text), generated(0x200, 1, 5));
    const int rsrc = b.addSection(".rsrc", 0x1000);
    // A group of two icons: 16x16 (id 1) and 32x32 (id 2); the second is the largest.
    std::vector<std::uint8_t> group = {0, 0, 1, 0, 2, 0};
    const std::vector<std::uint8_t> small = {16, 16, 0, 0, 1, 0, 32, 0, 4, 0, 0, 0, 1, 0};
    const std::vector<std::uint8_t> large = {32, 32, 0, 0, 1, 0, 32, 0, 5, 0, 0, 0, 2, 0};
    group.insert(group.end(), small.begin(), small.end());
    group.insert(group.end(), large.begin(), large.end());
    const std::vector<std::uint8_t> icon1 = {1, 1, 1, 1}, icon2 = {2, 2, 2, 2, 2};
    b.resources(rsrc, {{3, std::nullopt, 1, icon1}, {3, std::nullopt, 2, icon2}, {14, std::nullopt, 1, group}});
    const std::size_t end = b.bytes.size();
    const std::vector<std::uint8_t> appended = {'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    b.put(end, appended);
    const Image img(b.bytes);
    const auto s = ReadSimilarity(img.pe);
    EXPECT_TRUE(s.status.empty()) << s.status;
    ASSERT_EQ(s.sections.size(), 2u);
    EXPECT_EQ(s.sections[0].name, ".text");
    EXPECT_EQ(s.sections[0].sha256, facts::Digest("sha256", ByteView(img.bytes).sub(b.raw(text), 0x200)));
    EXPECT_EQ(s.sections[0].md5, facts::Digest("md5", ByteView(img.bytes).sub(b.raw(text), 0x200)));
    EXPECT_EQ(s.overlayType, "ZIP");
    EXPECT_EQ(s.overlaySha256, facts::Digest("sha256", ByteView(appended)));
    EXPECT_EQ(s.iconSha256, facts::Digest("sha256", ByteView(icon2)));
    EXPECT_EQ(s.ssdeep, SsdeepOf(ByteView(img.bytes)));
}

TEST(Similarity, TlshBounds) {
    const Image tiny(PeBuilder(0x100).bytes);
    const auto s = ReadSimilarity(tiny.pe);
    EXPECT_FALSE(s.tlsh);
    EXPECT_FALSE(s.tlshReason.empty());
    auto b = PeBuilder::Linked();
    b.put(b.raw(b.addSection(".text", 0x1000)), generated(0x1000, 3, 9));
    const Image img(b.bytes);
    const auto t = ReadSimilarity(img.pe);
#ifdef TESSALY_TEST_HAVE_TLSH
    ASSERT_TRUE(t.tlsh) << t.tlshReason;
    EXPECT_EQ(t.tlsh->size(), 72u);
    EXPECT_EQ(t.tlsh->substr(0, 2), "T1");
#else
    EXPECT_FALSE(t.tlsh);
#endif
}

}  // namespace
}  // namespace tessaly::judge
