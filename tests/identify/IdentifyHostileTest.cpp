// Hostile inputs for the identification readers, named by what each breaks. That nothing is
// read out of bounds is shown by the ASan+UBSan build of this test and the FuzzIdentify target.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <unistd.h>

#include "io/BoundedRead.h"
#include "identify/Detectors.h"
#include "Analysis.h"
#include "identify/Identify.h"
#include "DisplayTexts.h"
#include "support/PeBuilder.h"

using namespace tessaly;
using tessaly::test::PeBuilder;
using tessaly::test::Text;

namespace {

// The identification AnalyseFile gives for a file on disk.
Identification identifyPath(const std::string& path, IdentifyOptions options = {}) {
    AnalysisRequest request;
    request.identify = true;
    request.identifyOptions = options;
    return AnalysePath(path, request, ReadMode::OpenOnce).identification.value_or(Identification{});
}

constexpr std::uint32_t kFar = 0x7FFFF000;

bool hasName(const Identification& id, const std::string& name) {
    for (const Finding& f : id.findings)
        if (f.name == name) return true;
    return false;
}

PeBuilder withRich() {
    auto b = PeBuilder::Linked();
    b.rich({{0x0105, 32532, 4}, {0x0102, 32532, 1}});
    b.addSection(".text");
    return b;
}

// A Go build info blob at the start of .data, Go 1.18 form (inline strings) unless oldForm.
PeBuilder withGoBuildInfo(const std::vector<std::uint8_t>& afterHeader, bool oldForm = false) {
    auto b = PeBuilder::Linked();
    b.linker(3, 0);
    b.addSection(".text");
    const int data = b.addSection(".data", 0x400);
    b.put(b.raw(data), std::string("\xff Go buildinf:", 14)).u8(b.raw(data, 14), 4).u8(b.raw(data, 15), oldForm ? 0 : 2);
    b.put(b.raw(data, oldForm ? 16 : 32), afterHeader);
    b.addSection(".symtab");
    return b;
}

// The Go linker's marks remain; nothing is taken from the broken blob.
void expectGoWithoutVersion(const Identification& id) {
    const Finding* f = FirstFinding(id, FindingType::Compiler);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name, "Go");
    EXPECT_EQ(f->version, "");
    EXPECT_EQ(f->evidence.find("build info"), std::string::npos);
}

std::vector<std::uint8_t> le32(std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t v : values)
        for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    return out;
}

PeBuilder withClr(std::uint32_t clrRva, std::uint32_t metadataRva, std::uint32_t versionLength) {
    auto b = PeBuilder::Linked();
    b.linker(8, 0);
    const int text = b.addSection(".text", 0x400);
    b.directory(14, clrRva == 0 ? b.rva(text) : clrRva, 72);
    b.put(b.raw(text), le32({72, 0x00050002, metadataRva == 0 ? b.rva(text, 0x100) : metadataRva, 0x200, 1}));
    b.put(b.raw(text, 0x100), le32({0x424A5342, 0x00010001, 0, versionLength})).put(b.raw(text, 0x110), "v4.0.30319");
    return b;
}

struct HostileCase {
    const char* name;
    std::function<std::vector<std::uint8_t>()> build;
    std::function<void(const Identification&)> check;
};

const std::vector<HostileCase>& hostileCases() {
    static const std::vector<HostileCase> cases = {
        {"rich_key_never_repeats",
         [] {
             auto b = withRich();
             b.u32(0x80, 0x11111111);  // "DanS" xor key is gone
             return b.bytes;
         },
         [](const Identification& id) {
             EXPECT_FALSE(id.rich);
             EXPECT_FALSE(hasName(id, "MSVC"));
             EXPECT_FALSE(hasName(id, "Microsoft"));
         }},
        {"rich_padding_not_zero",
         [] {
             auto b = withRich();
             b.u32(0x88, 0x12345678);
             return b.bytes;
         },
         [](const Identification& id) { EXPECT_FALSE(id.rich); }},
        {"rich_entries_without_checksum_key",
         [] {
             auto b = withRich();
             b.u32(0x80 + 16 + 8 * 2 + 4, 0xDEADBEEF);  // the key behind "Rich" changed
             return b.bytes;
         },
         [](const Identification& id) { EXPECT_FALSE(id.rich); }},
        {"clr_header_past_the_end", [] { return withClr(kFar, 0, 12).bytes; },
         [](const Identification& id) {
             EXPECT_FALSE(hasName(id, ".NET"));
             EXPECT_FALSE(hasName(id, ".NET assembly"));
         }},
        {"clr_header_cut_by_its_section",
         [] {
             auto b = withClr(0, 0, 12);
             b.directory(14, b.rva(0, 0x400 - 40), 72);
             return b.bytes;
         },
         [](const Identification& id) { EXPECT_FALSE(hasName(id, ".NET")); }},
        {"clr_metadata_past_the_end", [] { return withClr(0, kFar, 12).bytes; },
         [](const Identification& id) {
             const Finding* f = FirstFinding(id, FindingType::Compiler);
             ASSERT_NE(f, nullptr);
             EXPECT_EQ(f->name, ".NET");
             EXPECT_EQ(f->version, "");
         }},
        {"clr_metadata_version_length_absurd", [] { return withClr(0, 0, 0xFFFFFFFF).bytes; },
         [](const Identification& id) {
             const Finding* f = FirstFinding(id, FindingType::Compiler);
             ASSERT_NE(f, nullptr);
             EXPECT_EQ(f->version, "");
         }},
        {"go_build_info_absurd_version_length",
         [] { return withGoBuildInfo({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 'g', 'o'}).bytes; },
         expectGoWithoutVersion},
        {"go_build_info_varint_never_ends",
         [] {
             auto b = withGoBuildInfo({});
             for (std::uint64_t at = b.raw(1, 32); at < b.raw(1, 0x400); ++at) b.u8(at, 0x80);
             return b.bytes;
         },
         expectGoWithoutVersion},
        {"go_build_info_absurd_module_length",
         [] {
             auto bytes = Text("\x08go1.21.0");
             for (int i = 0; i < 9; ++i) bytes.push_back(0xFF);
             return withGoBuildInfo(bytes).bytes;
         },
         [](const Identification& id) {
             const Finding* f = FirstFinding(id, FindingType::Compiler);
             ASSERT_NE(f, nullptr);
             EXPECT_EQ(f->version, "1.21.0");  // the version is whole; the module info is not read
         }},
        {"go_build_info_pointers_past_the_end", [] { return withGoBuildInfo(le32({0xFFFFFFF0, 0xFFFFFFF0}), true).bytes; },
         expectGoWithoutVersion},
        {"go_build_info_string_length_absurd",
         [] {
             // Both pointers lead to a string header whose length is 0xFFFFFFFF.
             auto b = withGoBuildInfo(le32({0x402100, 0x402100}), true);
             b.put(b.raw(1, 0x100), le32({0x402110, 0xFFFFFFFF}));
             return b.bytes;
         },
         expectGoWithoutVersion},
        {"section_table_past_the_end",
         [] {
             auto b = withRich();
             b.u16(PeBuilder::kLinkedNt + 6, 0xFFFF);
             b.bytes.resize(PeBuilder::kLinkedSectionTable + 40 + 20);
             return b.bytes;
         },
         [](const Identification& id) { EXPECT_FALSE(id.overlay); }},
        {"import_names_past_the_end",
         [] {
             auto b = PeBuilder::Linked();
             const int idata = b.addSection(".idata");
             b.directory(1, b.rva(idata), 40);
             b.put(b.raw(idata), le32({0, 0, 0, kFar, 0x1000}));
             return b.bytes;
         },
         [](const Identification& id) { EXPECT_FALSE(hasName(id, "Visual Basic 6")); }},
        {"resource_directory_pointing_at_itself",
         [] {
             auto b = PeBuilder::Linked();
             b.linker(2, 25);
             const int rsrc = b.addSection(".rsrc");
             b.directory(2, b.rva(rsrc), 0x200);
             b.u16(b.raw(rsrc, 12), 0x7FFF).u16(b.raw(rsrc, 14), 0x7FFF);
             for (std::uint32_t k = 0; k < 0x1F0; k += 8) b.u32(b.raw(rsrc, 16 + k), 10).u32(b.raw(rsrc, 20 + k), 0x80000000u);
             return b.bytes;
         },
         [](const Identification& id) {
             EXPECT_FALSE(hasName(id, "Delphi"));
             EXPECT_FALSE(hasName(id, "Inno Setup"));
         }},
        {"nsis_header_cut_in_the_overlay",
         [] {
             auto b = PeBuilder::Linked();
             b.addSection(".text");
             b.put(b.bytes.size(), std::string("\0\0\0\0\xef\xbe\xad\xde" "Nullsoft", 16));
             return b.bytes;
         },
         [](const Identification& id) {
             EXPECT_FALSE(hasName(id, "NSIS"));
             ASSERT_TRUE(id.overlay);
             EXPECT_EQ(id.overlay->size, 16u);
         }},
        {"upx_marker_without_version_or_sections",
         [] {
             auto b = PeBuilder::Linked();
             b.put(0x40, "UPX!");
             b.addSection(".text");
             return b.bytes;
         },
         [](const Identification& id) { EXPECT_FALSE(hasName(id, "UPX")); }},
        {"inno_offsets_past_the_end",
         [] {
             auto b = PeBuilder::Linked();
             b.linker(2, 25);  // the loader is a Delphi program
             const int rsrc = b.addSection(".rsrc", 0x400);
             auto table = Text("rDlPtS02\x87" "eVx");
             for (int i = 0; i < 12; ++i)
                 for (int k = 0; k < 4; ++k) table.push_back(0xFF);
             b.resources(rsrc, {{10, std::nullopt, 11111, table}});
             return b.bytes;
         },
         [](const Identification& id) {
             ASSERT_TRUE(hasName(id, "Inno Setup"));
             for (const Finding& f : id.findings) {
                 if (f.name == "Inno Setup") {
                     EXPECT_EQ(f.version, "");
                 }
             }
         }},
        {"symbol_table_count_runs_past_the_end",
         [] {
             auto b = PeBuilder::Linked();
             b.addSection(".text");
             const auto end = static_cast<std::uint32_t>(b.bytes.size());
             b.u32(PeBuilder::kLinkedNt + 12, end).u32(PeBuilder::kLinkedNt + 16, 0x0FFFFFFF);
             b.put(end, std::string(64, 'x'));
             return b.bytes;
         },
         [](const Identification& id) {
             ASSERT_TRUE(id.overlay);
             EXPECT_EQ(id.overlay->kind, OverlayKind::AppendedData);
         }},
        {"string_table_size_past_the_end",
         [] {
             auto b = PeBuilder::Linked();
             b.addSection(".text");
             const auto end = static_cast<std::uint32_t>(b.bytes.size());
             b.u32(PeBuilder::kLinkedNt + 12, end).u32(PeBuilder::kLinkedNt + 16, 1);
             b.put(end, std::vector<std::uint8_t>(18, 0)).put(end + 18, le32({0xFFFFFFF0}));
             return b.bytes;
         },
         [](const Identification& id) {
             ASSERT_TRUE(id.overlay);
             EXPECT_EQ(id.overlay->kind, OverlayKind::AppendedData);
         }},
        {"certificate_directory_larger_than_the_file",
         [] {
             auto b = PeBuilder::Linked();
             b.addSection(".text");
             const auto end = static_cast<std::uint32_t>(b.bytes.size());
             b.directory(4, end, 0xFFFFFF00);
             b.put(end, std::string(32, 'c'));
             return b.bytes;
         },
         [](const Identification& id) {
             ASSERT_TRUE(id.overlay);
             EXPECT_EQ(id.overlay->kind, OverlayKind::AppendedData);
         }},
        {"fpc_stamp_cut_at_the_end_of_data",
         [] {
             auto b = PeBuilder::Linked();
             b.addSection(".text");
             const int data = b.addSection(".data");
             b.put(b.raw(data, 0x200 - 12), "FPC 3.2.2 [2");
             return b.bytes;
         },
         [](const Identification& id) { EXPECT_FALSE(hasName(id, "Free Pascal")); }},
        {"rust_path_cut_by_the_section_end",
         [] {
             PeBuilder b = withRich();
             const int rdata = b.addSection(".rdata");
             b.put(b.raw(rdata, 0x200 - 30), "/rustc/0123456789abcdef0123456");
             return b.bytes;
         },
         [](const Identification& id) { EXPECT_FALSE(hasName(id, "Rust")); }},
        {"version_resource_cut_inside_the_inno_comment",
         [] {
             auto b = PeBuilder::Linked();
             b.linker(2, 25);
             const int rsrc = b.addSection(".rsrc", 0x400);
             std::vector<std::uint8_t> version;
             for (char ch : std::string("built with Inno Set")) version.push_back(ch), version.push_back(0);
             b.resources(rsrc, {{16, std::nullopt, 1, version}});
             return b.bytes;
         },
         [](const Identification& id) { EXPECT_FALSE(hasName(id, "Inno Setup")); }},
        {"target_framework_blob_heap_offset_past_the_metadata",
         [] {
             PeBuilder b = withClr(0, 0, 12);
             // One stream header behind the version string: #Blob, offset and size far out.
             b.u16(b.raw(0, 0x11E), 1).put(b.raw(0, 0x120), le32({0x7FFFFFF0, 0xFFFFFFF0})).put(b.raw(0, 0x128), "#Blob");
             b.put(b.raw(0, 0x130), ".NETFramework,Version=v4.7.2");
             return b.bytes;
         },
         [](const Identification& id) {
             ASSERT_TRUE(hasName(id, ".NET"));
             EXPECT_FALSE(hasName(id, ".NET Framework"));  // the heap starts past the metadata's size
         }},
        {"target_framework_in_the_blob_heap",
         [] {
             PeBuilder b = withClr(0, 0, 12);
             b.u16(b.raw(0, 0x11E), 1).put(b.raw(0, 0x120), le32({0x30, 0x40})).put(b.raw(0, 0x128), "#Blob");
             b.put(b.raw(0, 0x130), std::string("\x01\x00\x1c.NETFramework,Version=v4.7.2\x01\x00", 33));
             return b.bytes;
         },
         [](const Identification& id) {
             for (const Finding& f : id.findings)
                 if (f.name == ".NET Framework") {
                     EXPECT_EQ(f.type, FindingType::Library);
                     EXPECT_EQ(f.version, "4.7.2");
                     return;
                 }
             ADD_FAILURE() << "no target framework";
         }},
        {"bundle_marker_without_room_for_its_offset",
         [] {
             PeBuilder b = withRich();
             const int data = b.addSection(".data");
             b.put(b.raw(data, 4), std::vector<std::uint8_t>{0x8b, 0x12, 0x02, 0xb9, 0x6a, 0x61, 0x20, 0x38, 0x72, 0x7b, 0x93,
                                                            0x02, 0x14, 0xd7, 0xa0, 0x32, 0x13, 0xf5, 0xb9, 0xe6, 0xef, 0xae,
                                                            0x33, 0x18, 0xee, 0x3b, 0x2d, 0xce, 0x24, 0xb3, 0x6a, 0xae});
             return b.bytes;
         },
         [](const Identification& id) {
             EXPECT_FALSE(hasName(id, ".NET apphost"));
             EXPECT_FALSE(hasName(id, ".NET single-file bundle"));
         }},
        {"ready_to_run_header_past_the_end",
         [] {
             PeBuilder b = withClr(0, 0, 12);
             b.u32(b.raw(0, 64), kFar);
             return b.bytes;
         },
         [](const Identification& id) { EXPECT_FALSE(hasName(id, "ReadyToRun")); }},
        {"go_runtime_version_at_the_end_of_rdata",
         [] {
             auto b = PeBuilder::Linked();
             b.linker(3, 0);
             b.addSection(".text");
             const int rdata = b.addSection(".rdata");
             b.put(b.raw(rdata, 0x200 - 5), "go1.2");
             b.addSection(".symtab");
             return b.bytes;
         },
         [](const Identification& id) {
             const Finding* go = FirstFinding(id, FindingType::Compiler);
             ASSERT_NE(go, nullptr);
             EXPECT_EQ(go->version, "");  // the version may go on past the section
         }},
    };
    return cases;
}

TEST(IdentifyHostile, EveryCaseStaysInBoundsAndClaimsNothingItCannotRead) {
    for (const HostileCase& c : hostileCases()) {
        SCOPED_TRACE(c.name);
        const auto bytes = c.build();
        for (const bool deep : {false, true}) {
            const Identification id = IdentifyImage(ByteView(bytes), IdentifyOptions{deep});
            c.check(id);
            for (const Finding& f : id.findings) EXPECT_FALSE(f.name.empty());
        }
        // Every prefix of the file: reads near each cut must stop at the end.
        for (std::size_t cut = 0; cut < bytes.size(); cut += 61) IdentifyImage(ByteView(std::span(bytes.data(), cut)));
    }
}

TEST(IdentifyHostile, RichHeaderCutAnywhereIsNotDecoded) {
    auto b = withRich();
    const std::uint64_t richAt = 0x80 + 16 + 8 * 2;
    for (std::uint64_t cut = 0x80; cut < richAt + 8; ++cut) {
        const ByteView view(std::span(b.bytes.data(), cut));
        EXPECT_FALSE(identify::DecodeRichHeader(view, PeBuilder::kLinkedNt)) << "cut at " << cut;
    }
    EXPECT_TRUE(identify::DecodeRichHeader(ByteView(b.bytes), PeBuilder::kLinkedNt));
    // An e_lfanew far beyond the header bounds the search, not the file.
    EXPECT_TRUE(identify::DecodeRichHeader(ByteView(b.bytes), 0xFFFFFFFF));
}

// Raw data ending past 4 GiB: the overlay offset needs 64 bits. The file is sparse.
TEST(IdentifyHostile, OverlayPastFourGiB) {
    auto b = PeBuilder::Linked();
    b.addSection(".text");
    const std::uint32_t at = PeBuilder::kLinkedSectionTable;
    b.u32(at + 16, 0x2000).u32(at + 20, 0xFFFFF000);  // raw data 0xFFFFF000 .. 0x1'00001000
    const std::string path = testing::TempDir() + "tessaly-identify-4g.exe";
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    const std::uint64_t size = 0x100003000ull;
    const bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                    ::pwrite(fd, b.bytes.data(), b.bytes.size(), 0) == static_cast<ssize_t>(b.bytes.size());
    ::close(fd);
    if (!ok) {
        std::filesystem::remove(path);
        GTEST_SKIP() << "no room for a sparse 4 GiB file here";
    }
    const Identification id = identifyPath(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(id.overlay);
    EXPECT_EQ(id.overlay->offset, 0x100001000ull);
    EXPECT_EQ(id.overlay->size, 0x2000u);
}

TEST(IdentifyHostile, MissingAndNonPeFilesGiveNothing) {
    EXPECT_TRUE(identifyPath("/nonexistent/tessaly.exe").findings.empty());
    EXPECT_TRUE(identifyPath("/").findings.empty());
    const auto text = Text("MZ but not a PE image at all");
    const Identification id = IdentifyImage(ByteView(text));
    EXPECT_TRUE(id.findings.empty());
    EXPECT_FALSE(id.overlay);
}

}  // namespace
