// The engine against pefile (Debian's python3-pefile), an independent reader, on PE files
// compiled by mingw-w64.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "Analysis.h"
#include "DisplayTexts.h"
#include "pe/DllTool.h"
#include "base/HexText.h"
#include "pe/PeHeader.h"

using namespace tessaly;

namespace {

const char* const kFixtures[] = {"hello32.exe", "hello64.exe", "exports32.dll", "exports64.dll", "nonames32.dll",
                                 "nonames64.dll"};

std::string fixture(const std::string& name) { return std::string(TESSALY_FIXTURE_DIR) + "/" + name; }

std::vector<std::vector<std::string>> reference(const std::string& path) {
    const std::string command = "/usr/bin/python3 " TESSALY_TEST_SOURCE_DIR "/pe_reference.py '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::vector<std::vector<std::string>> facts;
    if (!pipe) return facts;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string w; in >> w;) words.push_back(w);
        if (!words.empty()) facts.push_back(words);
    }
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return facts;
}

}  // namespace

TEST(RealFixtures, AgreeWithAnIndependentReader) {
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        const std::string path = fixture(name);
        const auto facts = reference(path);
        ASSERT_FALSE(facts.empty());

        AnalysisRequest request;
        request.sections = true;
        request.exports = true;
        const FileReport report = AnalysePath(path, request, ReadMode::OpenOnce);
        ASSERT_TRUE(report.result.header);
        const bool dll = std::string(name).find(".dll") != std::string::npos;
        EXPECT_EQ(report.kind, dll ? FileKind::Dll : FileKind::Exe);
        std::map<std::string, std::string> header;
        for (const auto& f : report.result.header->fields()) header[f.name] = f.text;

        std::vector<std::array<std::string, 6>> sections;
        ASSERT_TRUE(report.sections);
        EXPECT_EQ(ReadSectionTable(path).rows.size(), report.sections->size());  // the dialog's own read
        for (const auto& row : *report.sections) {
            const auto hex = row.hexTexts();
            sections.push_back({row.name, hex[0], hex[1], hex[2], hex[3], hex[4]});
        }
        std::vector<std::array<std::string, 6>> expectedSections;
        std::vector<std::string> expectedExports;
        std::size_t headerFacts = 0;
        for (const auto& f : facts) {
            if (f[0] == "header") {
                EXPECT_EQ(header[f[1]], f[2]) << f[1];
                ++headerFacts;
            } else if (f[0] == "section") {
                expectedSections.push_back({f[1], f[2], f[3], f[4], f[5], f[6]});
            } else if (f[0] == "entry") {
                EXPECT_EQ(report.result.entryText, f[1]);
                EXPECT_EQ(report.result.offsetText, f[2]);
            } else if (f[0] == "export") {
                expectedExports.push_back(f[1] + " " + f[2] + " " + f[3]);
            }
        }
        EXPECT_EQ(headerFacts, std::string(name).find("32") != std::string::npos ? 16u : 0u);
        EXPECT_EQ(sections, expectedSections);

        std::vector<std::string> exports;
        ASSERT_TRUE(report.exports);
        for (const auto& e : report.exports->rows) exports.push_back(std::to_string(e.ordinal) + " " + Hex8(e.address) + " " + e.name);
        EXPECT_EQ(exports, expectedExports);
        EXPECT_EQ(!report.exports->error.empty(), !dll);  // the EXEs have no export directory
    }
}

TEST(RealFixtures, ExportFixtureHasWhatItWasBuiltWith) {
    // Guards the fixture itself: named, forwarded and ordinal-only exports, ordinal base 5.
    std::set<std::string> names;
    std::set<std::int32_t> ordinals;
    ListDLLExports(fixture("exports32.dll"), [&](const std::string& n, std::int32_t o, std::uint32_t) {
        names.insert(n);
        ordinals.insert(o);
        return true;
    });
    EXPECT_EQ(names, (std::set<std::string>{"AlphaFunction", "BetaFunction", "ForwardedSleep", "GammaFunction"}));
    EXPECT_EQ(*ordinals.begin(), 5);
    EXPECT_EQ(ordinals.count(9), 0u);  // the ordinal-only export has no name and no row
}

TEST(RealFixtures, WindowTextsForEveryFixture) {
    for (const char* name : kFixtures) {
        const std::string path = fixture(name);
        const DisplayTexts t = ComposeDisplayTexts(AnalysePath(path, {}, ReadMode::PerOperation), path);
        EXPECT_EQ(t.fileName, name);
        const std::string kind = std::string(name).find(".dll") != std::string::npos ? "  (dll)" : "  (exe)";
        EXPECT_TRUE(t.surfaceScan.size() > kind.size() && t.surfaceScan.ends_with(kind)) << t.surfaceScan;
        EXPECT_EQ(t.entryPoint.size(), 8u);
        EXPECT_FALSE(t.specificInfo.empty());
    }
}
