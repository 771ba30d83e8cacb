#include <gtest/gtest.h>

#include "Analysis.h"
#include "DisplayTexts.h"
#include "TestSupport.h"

using namespace tessaly;
using tessaly::test::Bytes;
using tessaly::test::PeBuilder;
using tessaly::test::TempDir;

namespace {
constexpr std::size_t kNt = PeBuilder::kNt;

FileReport analyse(const std::string& path) { return AnalysePath(path, {}, ReadMode::PerOperation); }
DisplayTexts run(const std::string& path) { return ComposeDisplayTexts(analyse(path), path); }

// An EXE whose DOS header says "C++" and whose entry point holds ASPack v2.000's bytes.
PeBuilder classifiedExe() {
    PeBuilder b(0x800);
    b.put(0, Bytes({0x4D, 0x5A, 0x90, 0x00, 0x03})).u32(0x3C, 0xC8);
    // NT headers moved to 0xC8 to satisfy the header rule; rebuild them there.
    PeBuilder nt;
    b.put(0xC8, std::vector<std::uint8_t>(nt.bytes.begin() + kNt, nt.bytes.begin() + kNt + 248));
    b.u32(0xC8 + 40, 0x1010);                                     // entry point
    b.u16(0xC8 + 6, 1);                                           // one section
    b.u32(0xC8 + 248 + 12, 0x1000).u32(0xC8 + 248 + 20, 0x400);   // .text at RVA 0x1000, file 0x400
    b.put(0x410, Bytes({0x60, 0xE8, 0x70, 0x05, 0x00, 0x00, 0xEB, 0x4C}));
    return b;
}
}  // namespace

TEST(Analysis, PeImageTexts) {
    TempDir dir;
    const auto path = dir.write("packed.exe", classifiedExe().bytes);
    const FileReport r = analyse(path);
    EXPECT_TRUE(r.result.found);
    EXPECT_EQ(r.result.kind, ImageKind::Exe);
    EXPECT_EQ(r.kind, FileKind::Exe);
    const DisplayTexts t = ComposeDisplayTexts(r, path);
    EXPECT_EQ(t.fileName, "packed.exe");
    EXPECT_EQ(t.fileSize, "2 KB");
    EXPECT_EQ(t.surfaceScan, "C++  (exe)");
    EXPECT_EQ(t.specificInfo, "ASPack v2.000");
    EXPECT_EQ(t.entryPoint, "00001010");
    EXPECT_EQ(t.fileOffset, "00000410");
}

TEST(Analysis, EcodeSectionWinsOverTheClassifierAndNoSignatureShowsNoInfo) {
    TempDir dir;
    PeBuilder b = classifiedExe();
    b.put(0xC8 + 248, std::string(".eCoDe"));
    b.u16(0xC8 + 22, 0x2102);                     // DLL
    b.put(0x410, std::vector<std::uint8_t>(8, 0)); // nothing at the entry point
    const DisplayTexts t = run(dir.write("e.dll", b.bytes));
    EXPECT_EQ(t.surfaceScan, "易语言  (dll)");
    EXPECT_EQ(t.specificInfo, "无信息");
}

TEST(Analysis, UnclassifiedExeAndNonPeAndMissing) {
    TempDir dir;
    EXPECT_EQ(run(dir.write("plain.exe", PeBuilder().bytes)).surfaceScan, "未知  (exe)");

    const DisplayTexts zip = run(dir.write("a.bin", Bytes({0x50, 0x4B, 0x03, 0x04, 20, 0, 0, 0, 8, 0, 1, 2})));
    EXPECT_EQ(zip.surfaceScan, "非有效的PE文件");
    EXPECT_EQ(zip.specificInfo, "真实扩展名:zip");
    EXPECT_EQ(zip.entryPoint, "");
    EXPECT_EQ(zip.fileOffset, "");

    const auto missingPath = dir.path("sub") + "\\gone:x.exe";
    const FileReport missing = analyse(missingPath);
    EXPECT_EQ(missing.kind, FileKind::Missing);
    EXPECT_FALSE(missing.result.found);
    EXPECT_FALSE(missing.result.kind);
    const DisplayTexts m = ComposeDisplayTexts(missing, missingPath);
    EXPECT_EQ(m.fileName, "x.exe");
    EXPECT_EQ(m.fileSize, "0 KB");
    EXPECT_EQ(m.surfaceScan, "");
    EXPECT_EQ(m.specificInfo, "无信息");

    EXPECT_EQ(analyse(dir.root().string()).kind, FileKind::Missing);  // a directory is no file
}

TEST(Analysis, SizeTextTruncatesAndHandlesBigFiles) {
    TempDir dir;
    EXPECT_EQ(run(dir.write("a", std::vector<std::uint8_t>(1023))).fileSize, "0 KB");
    EXPECT_EQ(run(dir.write("b", std::vector<std::uint8_t>(1024))).fileSize, "1 KB");
    EXPECT_EQ(run(dir.write("c", std::vector<std::uint8_t>(2047))).fileSize, "1 KB");
    EXPECT_EQ(run(dir.write("d", std::vector<std::uint8_t>(5000))).fileSize, "4 KB");
    EXPECT_EQ(SizeTextForBytes(-1), "0 KB");
    EXPECT_EQ(SizeTextForBytes(5LL << 30), "5242880 KB");  // past 2 GiB: no wrap
}

TEST(Analysis, SpecificInfoFallsBackOnlyWhenBlank) {
    FileReport r;
    r.result.signatureText = " \t\r\n";
    EXPECT_EQ(ComposeDisplayTexts(r, "x").specificInfo, "无信息");
    r.result.signatureText = " UPX ";
    EXPECT_EQ(ComposeDisplayTexts(r, "x").specificInfo, " UPX ");  // shown untrimmed
    EXPECT_EQ(FileNamePart("C:\\My Files\\a.exe"), "a.exe");
    EXPECT_EQ(FileNamePart("C:a.exe"), "a.exe");
    EXPECT_EQ(FileNamePart("/tmp/dir/b.dll"), "b.dll");
    EXPECT_EQ(FileNamePart("plain"), "plain");
}

namespace {
// The bytes of a file that goes away after `reads` reads, as it may between the window's reads.
class VanishingFile : public ByteSource {
public:
    VanishingFile(ByteView bytes, int reads) : bytes_(bytes), left_(reads) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::optional<ByteView> tryRead(std::uint64_t offset, std::uint64_t count) const override {
        if (left_-- <= 0) return std::nullopt;
        return bytes_.sub(offset, count);
    }

private:
    ByteView bytes_;
    mutable int left_;
};
}  // namespace

TEST(Analysis, AFileGoneMidRunKeepsWhatTheStepsBeforeFound) {
    const PeBuilder exe = classifiedExe();
    // Reads in order: DOS header, NT headers, section table, entry window.
    struct Case {
        int readsBeforeGone;
        std::optional<ImageKind> kind;
        const char* surface;
        const char* signature;
        const char* entry;
    };
    const Case cases[] = {
        {0, ImageKind::NotPe, "非有效的PE文件", "真实扩展名:未知", ""},
        {1, ImageKind::NotPe, "非有效的PE文件", "真实扩展名:未知", ""},
        {2, ImageKind::Exe, "", "", ""},                        // no section table: the run ends
        {3, ImageKind::Exe, "C++  (exe)", "", "00001010"},      // no window: only the signature is lost
        {4, ImageKind::Exe, "C++  (exe)", "ASPack v2.000", "00001010"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.readsBeforeGone);
        const FileReport report = AnalyseFile(VanishingFile(ByteView(exe.bytes), c.readsBeforeGone), {}, "f");
        const AnalysisResult& r = report.result;
        // Only a file that cannot be read from the start is told apart as unreadable.
        EXPECT_EQ(report.kind, c.readsBeforeGone == 0 ? FileKind::Unreadable
                               : c.kind == ImageKind::Exe ? FileKind::Exe : FileKind::NotPe);
        EXPECT_TRUE(r.found);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.header.has_value(), c.kind == ImageKind::Exe);
        EXPECT_EQ(r.surfaceText, c.surface);
        EXPECT_EQ(r.signatureText, c.signature);
        EXPECT_EQ(r.entryText, c.entry);
    }
    EXPECT_EQ(AnalyseFile(MemorySource(ByteView(exe.bytes)), {}, "f").kind, FileKind::Exe);
}
