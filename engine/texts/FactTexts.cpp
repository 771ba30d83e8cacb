#include "texts/FactTexts.h"

#include <vector>

namespace tessaly::texts {

namespace {

struct Row {
    FactText kind;
    std::string_view english;  // a key, or a sentence with {} for a value ({h} a number)
    std::string_view chinese;  // its {} in the same order
};

// Keys come from the readers (facts/, judge/, pe/LoadConfig.cpp); sentences are their status
// texts. A reader that gains a sentence gains a row here, else the window shows its English.
constexpr Row kRows[] = {
    // Whole-file reads.
    {FactText::Status, "the file ended early while it was read", "读取时文件提前结束"},
    {FactText::Status, "unavailable: built without OpenSSL", "不可用：构建时没有 OpenSSL"},
    {FactText::Status, "unavailable: built without OpenSSL (section, overlay and icon digests)",
     "不可用：构建时没有 OpenSSL（区段、附加数据和图标的摘要）"},
    // Imports.
    {FactText::Status, "thunks run past the end of the data", "导入地址表超出数据末尾"},
    {FactText::Status, "too many imported functions", "导入函数过多"},
    {FactText::Status, "an import name lies past the end of the data", "导入名称位于数据末尾之后"},
    {FactText::Status, "a DLL name lies past the end of the data", "DLL 名称位于数据末尾之后"},
    {FactText::Status, "import descriptors run past the end of the data", "导入描述符超出数据末尾"},
    {FactText::Status, "too many import descriptors", "导入描述符过多"},
    {FactText::Status, "import descriptors repeat", "导入描述符重复"},
    {FactText::Status, "delay-load descriptors run past the end of the data", "延迟加载描述符超出数据末尾"},
    {FactText::Status, "delay-load descriptors repeat", "延迟加载描述符重复"},
    // Version resource.
    {FactText::Status, "a version block's length runs past its parent", "版本块的长度超出其上级块"},
    {FactText::Status, "too many version blocks", "版本块过多"},
    {FactText::Status, "the version resource is malformed", "版本资源格式错误"},
    // Debug directory.
    {FactText::Status, "a PDB path has no terminator", "PDB 路径没有结束符"},
    {FactText::Status, "too many debug entries", "调试项过多"},
    {FactText::Status, "debug entries run past the end of the data", "调试项超出数据末尾"},
    // Resource tree.
    {FactText::Status, "a resource name lies past the end of the data", "资源名称位于数据末尾之后"},
    {FactText::Status, "too many resource directories", "资源目录过多"},
    {FactText::Status, "a resource directory lies past the end of the data", "资源目录位于数据末尾之后"},
    {FactText::Status, "a resource directory has too many entries", "资源目录的项过多"},
    {FactText::Status, "resource entries run past the end of the data", "资源项超出数据末尾"},
    {FactText::Status, "a resource type entry points at no directory", "资源类型项没有指向目录"},
    {FactText::Status, "resource directories loop or skip a level", "资源目录循环或跳过了一层"},
    {FactText::Status, "the resource tree nests deeper than three levels", "资源树嵌套超过三层"},
    {FactText::Status, "too many resources of one type", "同一类型的资源过多"},
    {FactText::Status, "too many resources", "资源过多"},
    {FactText::Status, "a resource data entry lies past the end of the data", "资源数据项位于数据末尾之后"},
    {FactText::Status, "resource data runs past the end of the file", "资源数据超出文件末尾"},
    // Certificate table and signers.
    {FactText::Status, "the certificate table lies past the end of the file", "证书表位于文件末尾之后"},
    {FactText::Status, "the certificate table runs past the end of the file", "证书表超出文件末尾"},
    {FactText::Status, "the certificate table is too large", "证书表过大"},
    {FactText::Status, "too many certificate entries", "证书项过多"},
    {FactText::Status, "a certificate entry's length runs past the table", "证书项的长度超出证书表"},
    {FactText::Status, "not PKCS#7 SignedData", "不是 PKCS#7 SignedData"},
    {FactText::Status, "no Authenticode digest in the signed content", "签名内容中没有 Authenticode 摘要"},
    {FactText::Status, "no signer", "没有签名者"},
    {FactText::Status, "signatures nest too deep", "签名嵌套过深"},
    {FactText::Status, "the nested PKCS#7 data does not parse", "嵌套的 PKCS#7 数据无法解析"},
    {FactText::Status, "the PKCS#7 data does not parse", "PKCS#7 数据无法解析"},
    // Signature verdicts (facts::VerdictLabel reads these rows).
    {FactText::Verdict, "valid", "有效"},
    {FactText::Verdict, "file_digest_mismatch", "文件摘要不符"},
    {FactText::Verdict, "message_digest_mismatch", "消息摘要不符"},
    {FactText::Verdict, "signer_signature_invalid", "签名者签名无效"},
    {FactText::Verdict, "timestamp_invalid", "时间戳无效"},
    {FactText::Verdict, "unparsable", "无法解析"},
    {FactText::Verdict, "certificate_table_unreadable", "证书表无法读取"},
    {FactText::Verdict, "no_embedded_signature", "无嵌入签名"},
    // Anomalies: what each rule looks for, then its evidence.
    {FactText::Anomaly, "entry_outside_sections", "入口点不在任何区段内"},
    {FactText::Anomaly, "entry_in_writable_section", "入口点位于可写区段"},
    {FactText::Anomaly, "wx_section", "区段可写且可执行"},
    {FactText::Anomaly, "checksum_mismatch", "头部校验和与计算值不符"},
    {FactText::Anomaly, "tls_callbacks", "有 TLS 回调"},
    {FactText::Anomaly, "pe_in_overlay", "附加数据中有 PE 映像"},
    {FactText::Anomaly, "pe_in_resource", "资源中有 PE 映像"},
    {FactText::Anomaly, "raw_size_zero_virtual_large", "区段无原始数据但虚拟大小很大"},
    {FactText::Anomaly, "loader_only_imports", "只导入加载器函数"},
    {FactText::Evidence, "entry point {h} lies in no section", "入口点 {} 不在任何区段内"},
    {FactText::Evidence, "entry point {h} lies in writable section {}", "入口点 {} 位于可写区段 {}"},
    {FactText::Evidence, "writable and executable: {}", "可写且可执行：{}"},
    {FactText::Evidence, "header checksum {h}, computed {h}", "头部校验和 {}，计算值 {}"},
    {FactText::Evidence, "TLS callback array at {h}, first callback {h}", "TLS 回调数组位于 {}，第一个回调 {}"},
    {FactText::Evidence, "a PE image starts at overlay offset {h}", "附加数据偏移 {} 处开始一个 PE 映像"},
    {FactText::Evidence, "resource {} at file offset {h} is a PE image", "文件偏移 {1} 处的资源 {0} 是 PE 映像"},
    {FactText::Evidence, "no raw data: {}", "无原始数据：{}"},
    {FactText::Evidence, "imports only {}", "只导入 {}"},
    {FactText::Evidence, "heuristic: section name {} ({})", "区段名 {}（{}）"},
    {FactText::Evidence, "heuristic: executable section {} has entropy {} (>= {})", "可执行区段 {} 的熵为 {}（≥ {}）"},
    // Mitigations, as winchecksec names them.
    {FactText::Mitigation, "dynamic_base", "动态基址 (DYNAMIC_BASE)"},
    {FactText::Mitigation, "aslr", "地址空间布局随机化 (ASLR)"},
    {FactText::Mitigation, "high_entropy_va", "高熵 64 位地址 (HIGH_ENTROPY_VA)"},
    {FactText::Mitigation, "force_integrity", "强制完整性检查 (FORCE_INTEGRITY)"},
    {FactText::Mitigation, "nx", "数据执行保护 (NX)"},
    {FactText::Mitigation, "isolation", "允许隔离 (未设 NO_ISOLATION)"},
    {FactText::Mitigation, "seh", "结构化异常处理 (SEH)"},
    {FactText::Mitigation, "safe_seh", "安全 SEH (SafeSEH)"},
    {FactText::Mitigation, "gs", "栈保护 (/GS)"},
    {FactText::Mitigation, "cfg", "控制流保护 (CFG)"},
    {FactText::Mitigation, "rfg", "返回流保护 (RFG)"},
    {FactText::Mitigation, "cet", "影子栈 (CET)"},
    {FactText::Mitigation, "dotnet", ".NET 程序集"},
    {FactText::Mitigation, "authenticode", "嵌入签名有效 (Authenticode)"},
    // Import groups.
    {FactText::Behaviour, "injection", "进程注入"},
    {FactText::Behaviour, "anti_debugging", "反调试"},
    {FactText::Behaviour, "networking", "网络"},
    {FactText::Behaviour, "crypto", "加密"},
    {FactText::Behaviour, "persistence", "持久化"},
    // Load configuration.
    {FactText::LoadConfig, "absent", "无"},
    {FactText::LoadConfig, "read", "已读取"},
    {FactText::LoadConfig, "short", "较短，只读其覆盖的字段"},
    {FactText::LoadConfig, "past_end", "超出文件末尾"},
    {FactText::LoadConfig, "lying", "大小与文件不符"},
    {FactText::DataType, "unknown", "未知"},
};

// A slot of a pattern: {} any text, {h} a number as the readers print it (hex digits and "0x").
struct Slot {
    std::size_t at = std::string_view::npos, size = 0;
    bool number = false;
};
Slot nextSlot(std::string_view pattern, std::size_t from) {
    const std::size_t any = pattern.find("{}", from), number = pattern.find("{h}", from);
    if (any == std::string_view::npos && number == std::string_view::npos) return {};
    if (number < any) return {number, 3, true};
    return {any, 2, false};
}
bool isNumber(std::string_view value) {
    return !value.empty() && value.find_first_not_of("0123456789abcdefABCDEFx") == std::string_view::npos;
}

// The values of english where pattern has slots; the literal parts must match in order. The last
// value runs up to the fixed tail (so a name from the file may hold the tail's words), the
// others up to the first place the following literal part fits.
std::optional<std::vector<std::string_view>> match(std::string_view pattern, std::string_view english) {
    std::vector<std::string_view> values;
    std::size_t p = 0, e = 0;
    while (true) {
        const Slot slot = nextSlot(pattern, p);
        const std::string_view literal = pattern.substr(p, slot.at == std::string_view::npos ? std::string_view::npos : slot.at - p);
        if (english.substr(e, literal.size()) != literal) return std::nullopt;
        e += literal.size();
        if (slot.at == std::string_view::npos) {
            if (e != english.size()) return std::nullopt;
            return values;
        }
        p = slot.at + slot.size;
        const Slot after = nextSlot(pattern, p);
        const std::string_view next = pattern.substr(p, after.at == std::string_view::npos ? std::string_view::npos : after.at - p);
        std::size_t end;
        if (after.at == std::string_view::npos) {
            if (english.size() < e + next.size()) return std::nullopt;
            end = english.size() - next.size();
        } else {
            end = next.empty() ? std::string_view::npos : english.find(next, e);
        }
        if (end == std::string_view::npos || end < e) return std::nullopt;
        const std::string_view value = english.substr(e, end - e);
        if (slot.number && !isNumber(value)) return std::nullopt;
        values.push_back(value);
        e = end;
    }
}

// chinese with its {} (or {n}, the n-th value) filled.
std::string fill(std::string_view chinese, const std::vector<std::string_view>& values) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < chinese.size(); ++i) {
        if (chinese[i] == '{') {
            const std::size_t close = chinese.find('}', i);
            if (close != std::string_view::npos) {
                const std::string_view inside = chinese.substr(i + 1, close - i - 1);
                const std::size_t index = inside.empty() ? next++ : static_cast<std::size_t>(inside[0] - '0');
                if (index < values.size()) out += values[index];
                i = close;
                continue;
            }
        }
        out += chinese[i];
    }
    return out;
}

}  // namespace

std::optional<std::string> ChineseFactText(FactText kind, std::string_view english) {
    for (const Row& row : kRows) {
        if (row.kind != kind) continue;
        if (nextSlot(row.english, 0).at == std::string_view::npos) {
            if (row.english == english) return std::string(row.chinese);
            continue;
        }
        if (const auto values = match(row.english, english)) return fill(row.chinese, *values);
    }
    return std::nullopt;
}

const char* FactKeyText(FactText kind, std::string_view key) {
    for (const Row& row : kRows)
        if (row.kind == kind && row.english == key) return row.chinese.data();  // literals: terminated
    return nullptr;
}

std::string FactTextOr(FactText kind, std::string_view english) {
    return ChineseFactText(kind, english).value_or(std::string(english));
}

}  // namespace tessaly::texts
