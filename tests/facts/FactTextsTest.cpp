// The window's Chinese for the readers' fixed words: keys, plain sentences, and sentences that
// carry values from the file, which must come through unchanged.
#include <gtest/gtest.h>

#include "facts/Facts.h"
#include "judge/Judge.h"
#include "texts/FactTexts.h"

namespace tessaly::texts {
namespace {

TEST(FactTexts, KeysSentencesAndValuesFromTheFile) {
    const struct {
        FactText kind;
        const char* english;
        const char* chinese;  // null: no row holds, the English is shown
    } cases[] = {
        {FactText::Status, "the file ended early while it was read", "读取时文件提前结束"},
        {FactText::Status, "the file ended early", nullptr},
        {FactText::Anomaly, "checksum_mismatch", "头部校验和与计算值不符"},
        {FactText::Evidence, "header checksum 0x0001A2B3, computed 0x0001A2B4", "头部校验和 0x0001A2B3，计算值 0x0001A2B4"},
        {FactText::Evidence, "entry point 0x00401000 lies in no section", "入口点 0x00401000 不在任何区段内"},
        // A section name that holds the pattern's own words stays whole.
        {FactText::Evidence, "entry point 0x1000 lies in writable section  lies in no section",
         "入口点 0x1000 位于可写区段  lies in no section"},
        {FactText::Evidence, "resource RCDATA/101 at file offset 0x00002400 is a PE image",
         "文件偏移 0x00002400 处的资源 RCDATA/101 是 PE 映像"},
        {FactText::Evidence, "heuristic: section name UPX0 (UPX)", "区段名 UPX0（UPX）"},
        {FactText::Evidence, "heuristic: executable section .text has entropy 7.91 (>= 7.20)",
         "可执行区段 .text 的熵为 7.91（≥ 7.20）"},
        {FactText::Evidence, "writable and executable: <b>x</b>, .data", "可写且可执行：<b>x</b>, .data"},
        {FactText::Evidence, "header checksum 0x1", nullptr},
        {FactText::Mitigation, "aslr", "地址空间布局随机化 (ASLR)"},
        {FactText::Behaviour, "injection", "进程注入"},
        {FactText::LoadConfig, "past_end", "超出文件末尾"},
        {FactText::Verdict, "file_digest_mismatch", "文件摘要不符"},
        // A key of one kind is not a word of another.
        {FactText::Status, "aslr", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english);
        const auto shown = ChineseFactText(c.kind, c.english);
        if (c.chinese) {
            ASSERT_TRUE(shown);
            EXPECT_EQ(*shown, c.chinese);
        } else {
            EXPECT_FALSE(shown);
            EXPECT_EQ(FactTextOr(c.kind, c.english), c.english);
        }
    }
}

// Every mitigation the judge names has its words, and the verdict labels the CLI prints come
// from the same rows.
TEST(FactTexts, EveryMitigationAndVerdict) {
    for (const char* name : judge::kMitigationNames) EXPECT_TRUE(FactKeyText(FactText::Mitigation, name)) << name;
    EXPECT_STREQ(facts::VerdictLabel(facts::kVerdictValid), "有效");
    EXPECT_STREQ(facts::VerdictLabel("no such verdict"), "无法解析");
    EXPECT_STREQ(facts::VerdictLabel(facts::kNoEmbeddedSignature), "无嵌入签名");
}

}  // namespace
}  // namespace tessaly::texts
