// Hostile structures: each reader ends with what it read and a status, and never runs away.
#include <gtest/gtest.h>

#include "facts/Facts.h"
#include "FactsBuilder.h"
#include "support/LoadedImage.h"

namespace tessaly::facts {
namespace {

using test::PeBuilder;

using test::Image;

TEST(HostileImports, EachBrokenTableEndsTheListingWithAStatus) {
    const struct {
        const char* name;
        void (*build)(PeBuilder&, int);
        std::size_t dlls;       // DLLs listed before the stop
        std::size_t functions;  // functions of the last one listed
        const char* status;
    } cases[] = {
        {"descriptors that repeat themselves",
         [](PeBuilder& b, int s) {
             test::AddImports(b, s, {{"a.dll", {"F"}}, {"b.dll", {"G"}}});
             // The second descriptor copies the first: a table that loops back on itself.
             for (int i = 0; i < 20; ++i) b.u8(b.raw(s, 20 + i), b.bytes[b.raw(s, i)]);
         },
         1, 1, "import descriptors repeat"},
        {"thunks running to the end of the section",
         [](PeBuilder& b, int s) {
             test::AddImports(b, s, {{"a.dll", {"F"}}});
             // Thunks that never end: non-zero ordinals to the end of the raw data.
             const std::uint32_t first = b.bytes[b.raw(s, 0)] | b.bytes[b.raw(s, 1)] << 8;
             for (std::uint32_t at = first - b.rva(s); at + 4 <= 0x200; at += 4) b.u32(b.raw(s, at), 0x80000005u);
         },
         1, (0x200 - 72) / 4, "thunks run past the end of the data"},
        {"a name past the end of the file",
         [](PeBuilder& b, int s) {
             test::AddImports(b, s, {{"a.dll", {"F", "G"}}});
             // The second thunk names the section's last two bytes: hint, then no terminator.
             const std::uint32_t first = b.bytes[b.raw(s, 0)] | b.bytes[b.raw(s, 1)] << 8;
             b.u32(b.raw(s, first - b.rva(s) + 4), b.rva(s, 0x1FE)).u16(b.raw(s, 0x1FE), 0x4141);
             b.bytes.resize(b.raw(s, 0x200));
             b.u32(PeBuilder::kLinkedSectionTable + 8, 0x1000);  // virtual size beyond the raw data
         },
         1, 1, "an import name lies past the end of the data"},
        {"a DLL name past the end of the data",
         [](PeBuilder& b, int s) {
             test::AddImports(b, s, {{"a.dll", {"F"}}});
             b.u32(b.raw(s, 12), b.rva(s, 0x5000));
         },
         0, 0, "a DLL name lies past the end of the data"},
        {"descriptors without a terminator",
         [](PeBuilder& b, int s) {
             // Distinct non-zero descriptors to the end of the section, all naming one DLL.
             b.put(b.raw(s, 0x1F0), std::string("x.dll\0", 6));
             for (std::uint32_t at = 0; at + 20 <= 0x1F0; at += 20)
                 b.u32(b.raw(s, at), b.rva(s, 0x1F8)).u32(b.raw(s, at + 4), at + 1).u32(b.raw(s, at + 12), b.rva(s, 0x1F0)).u32(b.raw(s, at + 16), b.rva(s, 0x1F8) + at);
             b.directory(1, b.rva(s), 0x200);
         },
         24, 0, "import descriptors run past the end of the data"},
    };
    for (const auto& c : cases) {
        auto b = PeBuilder::Linked();
        const int s = b.addSection(".idata", 0x200);
        c.build(b, s);
        Image img(b.bytes);
        const ImportFacts f = ReadImports(img.pe);
        EXPECT_EQ(f.status, c.status) << c.name;
        ASSERT_EQ(f.dlls.size(), c.dlls) << c.name;
        if (c.dlls) EXPECT_EQ(f.dlls.back().functions.size(), c.functions) << c.name;
    }
}

TEST(HostileImports, AnAbsurdDescriptorCountStopsAtTheCap) {
    auto b = PeBuilder::Linked();
    const int s = b.addSection(".idata", 0x20000);
    b.put(b.raw(s, 0x1FF00), std::string("x.dll\0", 6));
    // 6000 distinct descriptors whose thunk tables are empty (they point at zeros).
    for (std::uint32_t i = 0; i < 6000; ++i)
        b.u32(b.raw(s, 20 * i), b.rva(s, 0x1FF10) + 4 * (i % 8)).u32(b.raw(s, 20 * i + 12), b.rva(s, 0x1FF00)).u32(b.raw(s, 20 * i + 16), b.rva(s, 0x1FF80) - i);
    b.directory(1, b.rva(s), 20 * 6001);
    Image img(b.bytes);
    const ImportFacts f = ReadImports(img.pe);
    EXPECT_EQ(f.status, "too many import descriptors");
    EXPECT_EQ(f.dlls.size(), 4096u);
}

// A resource section built by hand: root -> type 16 -> name directory -> language entry.
Image resourceTree(std::uint32_t nameTarget, std::uint32_t languageTarget) {
    auto b = PeBuilder::Linked();
    const int s = b.addSection(".rsrc", 0x200);
    const std::uint64_t r = b.raw(s);
    b.u16(r + 14, 1).u32(r + 16, 16).u32(r + 20, 0x80000000u | 0x18);  // root: type 16 at 0x18
    b.u16(r + 0x18 + 14, 1).u32(r + 0x18 + 16, 1).u32(r + 0x18 + 20, nameTarget);
    b.u16(r + 0x30 + 14, 1).u32(r + 0x30 + 16, 0x409).u32(r + 0x30 + 20, languageTarget);
    b.u32(r + 0x48, b.rva(s, 0x60)).u32(r + 0x4C, 0x20);  // a data entry
    b.directory(2, b.rva(s), 0x200);
    return Image(b.bytes);
}

TEST(HostileResources, TreesThatLoopOrNestTooDeep) {
    const struct {
        const char* name;
        std::uint32_t nameTarget, languageTarget;
        const char* status;
    } cases[] = {
        {"name level points back at its own type directory", 0x80000000u | 0x18, 0x48, "resource directories loop or skip a level"},
        {"language level points back at the root", 0x80000000u | 0x30, 0x80000000u, "the resource tree nests deeper than three levels"},
        {"language level points at itself", 0x80000000u | 0x30, 0x80000000u | 0x30, "the resource tree nests deeper than three levels"},
        {"data entry past the end", 0x80000000u | 0x30, 0x7FFFFFF0u, "a resource data entry lies past the end of the data"},
    };
    for (const auto& c : cases) {
        const Image img = resourceTree(c.nameTarget, c.languageTarget);
        const ResourceFacts r = ReadResources(img.pe);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_TRUE(r.strings.empty()) << c.name;
    }
}

TEST(HostileResources, VersionBlocksWhoseLengthsLie) {
    using test::VersionString;
    auto root = [](test::VersionNode table) {
        return test::VersionNode{"VS_VERSION_INFO", test::FixedFileInfo(0x10000, 0, 0x10000, 0), 52, 0,
                                 {{"StringFileInfo", {}, 0, 1, {std::move(table)}}}};
    };
    // A string claims more bytes than its table holds: it is read up to the table's end.
    test::VersionNode tooLong{"040904b0", {}, 0, 1, {VersionString("CompanyName", "Co"), VersionString("ProductName", "P")}};
    tooLong.children[1].lengthLie = 400;
    ResourceFacts a;
    ParseVersionInfo(ByteView(test::EncodeVersion(root(tooLong))), a);
    EXPECT_EQ(a.status, "a version block's length runs past its parent");
    ASSERT_EQ(a.strings.size(), 1u);
    EXPECT_EQ(a.strings[0].pairs, (std::vector<std::pair<std::string, std::string>>{{"CompanyName", "Co"}, {"ProductName", "P"}}));

    // A block of length zero ends its parent's children instead of looping on the spot.
    test::VersionNode zero{"040904b0", {}, 0, 1, {VersionString("CompanyName", "Co"), VersionString("X", "")}};
    auto bytes = test::EncodeVersion(root(zero));
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin("X\0\0"), std::begin("X\0\0") + 4) - bytes.begin() - 6;
    bytes[at] = bytes[at + 1] = 0;
    ResourceFacts z;
    ParseVersionInfo(ByteView(bytes), z);
    ASSERT_EQ(z.strings.size(), 1u);
    EXPECT_EQ(z.strings[0].pairs.size(), 1u);

    // Truncated anywhere, the parse stays inside the bytes (the sanitizers watch) and keeps the key it got.
    const auto whole = test::EncodeVersion(root(tooLong));
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        ResourceFacts t;
        ParseVersionInfo(ByteView(whole).sub(0, cut), t);
        if (cut < 6 + 32) {
            EXPECT_TRUE(t.fileVersion.empty());
        }
    }
}

TEST(HostileDebug, AbsurdCountsAndUnterminatedPaths) {
    auto b = PeBuilder::Linked();
    const int s = b.addSection(".rdata", 0x200);
    b.u32(b.raw(s, 12), 2).u32(b.raw(s, 16), 0x40).u32(b.raw(s, 24), static_cast<std::uint32_t>(b.raw(s, 0x1E0)));
    b.put(b.raw(s, 0x1E0), std::string("RSDS") + std::string(20, '\x01') + std::string(8, 'p'));  // no terminator
    b.directory(6, b.rva(s), 0xFFFFFFFFu);
    Image img(b.bytes);
    const DebugFacts d = ReadDebugInfo(img.pe);
    EXPECT_EQ(d.status, "too many debug entries");
    ASSERT_FALSE(d.entries.empty());
    EXPECT_LE(d.entries.size(), 64u);
    EXPECT_EQ(d.entries[0].pdbPath, "pppppppp");
}

TEST(HostileSignature, CertificateTablesThatLie) {
    const struct {
        const char* name;
        std::uint32_t offsetFromEnd;  // table offset = file size - this (0: past the end)
        std::uint32_t size;
        std::vector<std::uint8_t> entry;
        const char* status;
        const char* error;  // of the one signature read, if any
    } cases[] = {
        {"table past the end of the file", 0, 0x100, {}, "the certificate table lies past the end of the file", nullptr},
        {"table with a huge length", 0x40, 0xFFFFFFF0u, {}, "the certificate table runs past the end of the file", nullptr},
        {"entry with a huge length", 0x40, 0x40, {0xF0, 0xFF, 0xFF, 0x7F, 0, 2, 2, 0}, "a certificate entry's length runs past the table", nullptr},
        {"garbage PKCS#7", 0x40, 0x40, {0x40, 0, 0, 0, 0, 2, 2, 0, 0x30, 0x82, 0xFF, 0xFF, 0x06, 0x09, 1, 2, 3}, "", "the PKCS#7 data does not parse"},
    };
    for (const auto& c : cases) {
        auto b = PeBuilder::Linked();
        b.addSection(".text");
        std::vector<std::uint8_t> table(0x40, 0);
        std::copy(c.entry.begin(), c.entry.end(), table.begin());
        b.put(b.bytes.size(), table);
        const auto size = static_cast<std::uint32_t>(b.bytes.size());
        b.directory(4, c.offsetFromEnd ? size - c.offsetFromEnd : size + 0x100, c.size);
        Image img(b.bytes);
        const SignatureFacts sig = ReadSignature(img.pe);
        EXPECT_TRUE(sig.present) << c.name;
        if (!HaveCrypto()) continue;
        EXPECT_EQ(sig.status, c.status) << c.name;
        if (c.error) {
            ASSERT_EQ(sig.signatures.size(), 1u) << c.name;
            EXPECT_EQ(sig.signatures[0].error, c.error);
        }
    }
}

}  // namespace
}  // namespace tessaly::facts
