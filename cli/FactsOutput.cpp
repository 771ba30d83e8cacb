#include "FactsOutput.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "JudgeOutput.h"
#include "base/HexText.h"
#include "Output.h"

namespace tessaly::cli {

namespace {

// Names from the file's tables are bytes (shown as Latin-1, as the export names are); texts that
// may be UTF-8 (version strings, PDB paths, certificate names) stay UTF-8 when they are.
std::string bytesText(const std::string& s) { return Latin1ToUtf8(s); }
std::string maybeUtf8(const std::string& s) { return DisplayPath(s); }
// bytesText as a JSON string; most names are ASCII and go in without a copy.
void appendBytesJson(std::string& out, const std::string& s) {
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) AppendJsonString(out, s);
    else AppendJsonString(out, bytesText(s));
}
void appendNumber(std::string& out, std::uint64_t value) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Shown as plain text on one line: controls become '?', and so do the bidi embedding, override
// and isolate controls (U+202A-202E, U+2066-2069), which would reorder what follows them.
std::string line(std::string s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == 0xE2 && i + 2 < s.size()) {
            const auto b1 = static_cast<unsigned char>(s[i + 1]), b2 = static_cast<unsigned char>(s[i + 2]);
            if ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)) {
                out += '?';
                i += 2;
                continue;
            }
        }
        out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    return out;
}

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

const char* boolText(bool b) { return b ? "true" : "false"; }
const char* optionalBool(const std::optional<bool>& b) { return b ? boolText(*b) : "null"; }

std::string statusMember(const std::string& status) {
    return status.empty() ? std::string() : ",\"status\":" + JsonString(status);
}

std::string functionText(const facts::ImportedDll& d, const facts::ImportedFunction& f) {
    if (!f.ordinal) return bytesText(f.name);
    const char* known = facts::OrdinalImportName(d.name, *f.ordinal);
    return "#" + std::to_string(*f.ordinal) + (known ? std::string(" ") + known : std::string());
}

std::size_t functionCount(const facts::ImportFacts& i) {
    std::size_t n = 0;
    for (const auto& d : i.dlls) n += d.functions.size();
    return n;
}

std::string signerJson(const facts::SignerFacts& s) {
    std::string out = "{\"subject\":" + JsonString(maybeUtf8(s.subject)) + ",\"issuer\":" + JsonString(maybeUtf8(s.issuer)) +
                      ",\"serial\":" + JsonString(s.serial) + ",\"digest_algorithm\":" + JsonString(s.digestAlgorithm) +
                      ",\"signed_digest\":" + JsonString(s.signedDigest) + ",\"file_digest\":" + JsonString(s.fileDigest) +
                      ",\"digest_matches\":" + boolText(s.digestMatches) +
                      ",\"signing_time\":" + (s.signingTime.empty() ? "null" : JsonString(s.signingTime)) +
                      ",\"time_source\":" + (s.timeSource.empty() ? "null" : JsonString(s.timeSource)) + ",\"nested\":[";
    for (std::size_t i = 0; i < s.nested.size(); ++i) out += (i ? "," : "") + signerJson(s.nested[i]);
    out += "]";
    if (!s.error.empty()) out += ",\"error\":" + JsonString(s.error);
    // The verifier's answer, behind the keys that were there before it.
    out += ",\"verdict\":" + JsonString(s.verdict) + ",\"checks\":{\"file_digest\":" + boolText(s.digestMatches) +
           ",\"message_digest\":" + boolText(s.messageDigestMatches) +
           ",\"signer_signature\":" + boolText(s.signerSignatureValid) + ",\"timestamp\":" + optionalBool(s.timestampValid) +
           "},\"signer_valid_at_signing_time\":" + optionalBool(s.signerValidAtSigningTime) +
           ",\"signer_self_signed\":" + optionalBool(s.signerSelfSigned) +
           ",\"bytes_after_pkcs7\":" + std::to_string(s.bytesAfterPkcs7) + ",\"certificates\":[";
    for (std::size_t i = 0; i < s.certificates.size(); ++i) {
        const auto& c = s.certificates[i];
        out += std::string(i ? "," : "") + "{\"subject\":" + JsonString(maybeUtf8(c.subject)) +
               ",\"issuer\":" + JsonString(maybeUtf8(c.issuer)) + ",\"serial\":" + JsonString(c.serial) +
               ",\"not_before\":" + JsonString(c.notBefore) + ",\"not_after\":" + JsonString(c.notAfter) +
               ",\"sha1\":" + JsonString(c.sha1) + ",\"sha256\":" + JsonString(c.sha256) +
               ",\"self_signed\":" + boolText(c.selfSigned) + "}";
    }
    return out + "]}";
}

const char* yesNo(bool b) { return b ? "是" : "否"; }

// The verifier's lines, behind the ones that were there before it.
void verdictText(const facts::SignerFacts& s, const std::string& indent, std::string& out) {
    out += indent + "验证结果: " + facts::VerdictLabel(s.verdict) + " (" + s.verdict + ")\n";
    if (s.signerValidAtSigningTime) out += indent + "签名时证书在有效期内: " + yesNo(*s.signerValidAtSigningTime) + "\n";
    if (s.signerSelfSigned) out += indent + "签名者证书自签名: " + yesNo(*s.signerSelfSigned) + "\n";
    if (s.bytesAfterPkcs7 > 0) out += indent + "证书项中 PKCS#7 之后的字节: " + std::to_string(s.bytesAfterPkcs7) + "\n";
    for (const auto& c : s.certificates)
        out += indent + "证书: " + line(maybeUtf8(c.subject)) + "; 颁发者 " + line(maybeUtf8(c.issuer)) + "; 序列号 " + c.serial +
               "; " + c.notBefore + " 至 " + c.notAfter + "; SHA-1 " + c.sha1 + "; SHA-256 " + c.sha256 +
               (c.selfSigned ? "; 自签名" : "") + "\n";
}

void signerText(const facts::SignerFacts& s, const std::string& indent, std::string& out) {
    if (!s.error.empty() && s.signedDigest.empty()) {
        out += indent + "(" + StatusWords(s.error) + ")\n";
        verdictText(s, indent, out);
        return;
    }
    out += indent + "签名者: " + line(maybeUtf8(s.subject)) + "\n";
    out += indent + "颁发者: " + line(maybeUtf8(s.issuer)) + "\n";
    out += indent + "序列号: " + s.serial + "\n";
    out += indent + "摘要: " + s.digestAlgorithm + " " + (s.digestMatches ? "与文件相符" : "与文件不符") + "\n";
    out += indent + "签名时间: " + (s.signingTime.empty() ? std::string("无") : s.signingTime + " (" + s.timeSource + ")") + "\n";
    verdictText(s, indent, out);
    for (const auto& n : s.nested) {
        out += indent + "嵌套签名:\n";
        signerText(n, indent + "  ", out);
    }
}

// The first signer of the first signature, the one a summary names.
const facts::SignerFacts* firstSigner(const facts::SignatureFacts& s) {
    return s.signatures.empty() ? nullptr : &s.signatures.front();
}

std::string versionString(const facts::ResourceFacts& r, const char* key) {
    for (const auto& table : r.strings)
        for (const auto& [k, v] : table.pairs)
            if (k == key) return v;
    return {};
}

const facts::DebugEntry* codeView(const facts::DebugFacts& d) {
    for (const auto& e : d.entries)
        if (!e.codeViewFormat.empty()) return &e;
    return nullptr;
}

// The readers' fixed status and error texts in the text form's words (JSON keeps the English
// ones programs match on). A text not in the table stays as it is.
constexpr std::pair<const char*, const char*> kStatusWords[] = {
    {"the file ended early while it was read", "读取时文件提前结束"},
    {"unavailable: built without OpenSSL", "不可用: 构建时没有 OpenSSL"},
    {"unavailable: built without OpenSSL (section, overlay and icon digests)", "不可用: 构建时没有 OpenSSL (区段、附加数据和图标摘要)"},
    {"too many debug entries", "调试项过多"},
    {"debug entries run past the end of the data", "调试项超出数据末尾"},
    {"a PDB path has no terminator", "PDB 路径没有结束符"},
    {"thunks run past the end of the data", "thunk 表超出数据末尾"},
    {"too many imported functions", "导入函数过多"},
    {"an import name lies past the end of the data", "导入名称位于数据末尾之后"},
    {"a DLL name lies past the end of the data", "DLL 名称位于数据末尾之后"},
    {"import descriptors run past the end of the data", "导入描述符超出数据末尾"},
    {"too many import descriptors", "导入描述符过多"},
    {"import descriptors repeat", "导入描述符重复"},
    {"delay-load descriptors run past the end of the data", "延迟加载描述符超出数据末尾"},
    {"delay-load descriptors repeat", "延迟加载描述符重复"},
    {"a version block's length runs past its parent", "版本块的长度超出其父块"},
    {"too many version blocks", "版本块过多"},
    {"the version resource is malformed", "版本资源格式错误"},
    {"a resource name lies past the end of the data", "资源名称位于数据末尾之后"},
    {"too many resource directories", "资源目录过多"},
    {"a resource directory lies past the end of the data", "资源目录位于数据末尾之后"},
    {"a resource directory has too many entries", "资源目录的项过多"},
    {"resource entries run past the end of the data", "资源项超出数据末尾"},
    {"a resource type entry points at no directory", "资源类型项未指向目录"},
    {"resource directories loop or skip a level", "资源目录循环或跳过一层"},
    {"the resource tree nests deeper than three levels", "资源树嵌套超过三层"},
    {"too many resources of one type", "同一类型的资源过多"},
    {"too many resources", "资源过多"},
    {"a resource data entry lies past the end of the data", "资源数据项位于数据末尾之后"},
    {"resource data runs past the end of the file", "资源数据超出文件末尾"},
    {"the certificate table lies past the end of the file", "证书表位于文件末尾之后"},
    {"the certificate table runs past the end of the file", "证书表超出文件末尾"},
    {"the certificate table is too large", "证书表过大"},
    {"too many certificate entries", "证书项过多"},
    {"a certificate entry's length runs past the table", "证书项的长度超出证书表"},
    {"not PKCS#7 SignedData", "不是 PKCS#7 SignedData"},
    {"no Authenticode digest in the signed content", "签名内容中没有 Authenticode 摘要"},
    {"no signer", "没有签名者"},
    {"signatures nest too deep", "签名嵌套过深"},
    {"the nested PKCS#7 data does not parse", "嵌套的 PKCS#7 数据无法解析"},
    {"the PKCS#7 data does not parse", "PKCS#7 数据无法解析"},
};

// The digests a request asks for, in its order.
std::vector<std::string> digestNames(const facts::FactsRequest& r) {
    if (!r.digests.empty()) return r.digests;
    return {std::begin(facts::kDefaultDigests), std::end(facts::kDefaultDigests)};
}

// "sha256" as the text form has always written it: "SHA-256".
std::string digestLabel(const std::string& name) {
    if (name == "md5") return "MD5";
    return "SHA-" + name.substr(3);
}

// Section characteristics by name (PE format documentation, "Section Flags"), in bit order.
constexpr std::pair<std::uint32_t, const char*> kSectionFlags[] = {
    {0x00000020u, "code"},        {0x00000040u, "initialized_data"}, {0x00000080u, "uninitialized_data"},
    {0x02000000u, "discardable"}, {0x04000000u, "not_cached"},       {0x08000000u, "not_paged"},
    {0x10000000u, "shared"},      {0x20000000u, "execute"},          {0x40000000u, "read"},
    {0x80000000u, "write"},
};

constexpr const char* kCsvVersionKeys[] = {"CompanyName", "ProductName", "OriginalFilename"};

}  // namespace

std::string StatusWords(const std::string& status) {
    for (const auto& [english, words] : kStatusWords)
        if (status == english) return words;
    return status;
}

std::string EvidenceWords(const std::string& evidence) {
    // The packed heuristic's two sentences (engine/facts/Entropy.cpp); the names in them are the
    // file's and stay as they are.
    constexpr std::string_view kName = "heuristic: section name ", kSection = "heuristic: executable section ",
                               kHas = " has entropy ";
    if (evidence.rfind(kName, 0) == 0) return "启发式: 区段名 " + evidence.substr(kName.size());
    const auto has = evidence.rfind(kHas);
    if (evidence.rfind(kSection, 0) == 0 && has != std::string::npos && has >= kSection.size())
        return "启发式: 可执行区段 " + evidence.substr(kSection.size(), has - kSection.size()) + " 的熵为 " +
               evidence.substr(has + kHas.size());
    return evidence;
}

void AppendFactsJson(const facts::Facts& f, const facts::FactsRequest& request, std::string& out) {
    // Every key asked for is there: null when the file gives nothing for it (no image, no file).
    const auto absent = [&](bool asked, bool present, const char* key) {
        if (asked && !present) out += std::string(",\"") + key + "\":null";
        return asked && present;
    };
    const auto orNull = [](const std::string& s, const std::string& shown) { return s.empty() ? std::string("null") : JsonString(shown); };
    if (f.compileTime) {
        out += ",\"compile_time\":" + (f.compileTime->time ? JsonString(*f.compileTime->time) : std::string("null"));
        if (!f.compileTime->time) out += ",\"compile_time_reason\":" + JsonString(f.compileTime->reason);
    } else {
        out += ",\"compile_time\":null,\"compile_time_reason\":\"no_image\"";
    }
    if (absent(request.imports, f.imports.has_value(), "imports")) {
        out += ",\"imports\":{\"dlls\":[";
        for (std::size_t i = 0; i < f.imports->dlls.size(); ++i) {
            const auto& d = f.imports->dlls[i];
            // Appended piece by piece: a listing of thousands of functions made a string per piece.
            out += i ? ",{\"name\":" : "{\"name\":";
            appendBytesJson(out, d.name);
            out += ",\"delay_load\":";
            out += boolText(d.delayLoad);
            out += ",\"functions\":[";
            for (std::size_t k = 0; k < d.functions.size(); ++k) {
                const auto& fn = d.functions[k];
                if (k) out += ',';
                if (fn.ordinal) {
                    out += "{\"ordinal\":";
                    appendNumber(out, *fn.ordinal);
                    if (const char* known = facts::OrdinalImportName(d.name, *fn.ordinal)) {
                        out += ",\"name\":";
                        AppendJsonString(out, known);
                    }
                } else {
                    out += "{\"name\":";
                    appendBytesJson(out, fn.name);
                    out += ",\"hint\":";
                    appendNumber(out, fn.hint);
                }
                out += '}';
            }
            out += "]}";
        }
        out += "],\"imphash\":" + orNull(f.imports->imphash, f.imports->imphash) + statusMember(f.imports->status) + "}";
    }
    if (absent(request.resources, f.resources.has_value(), "resources")) {
        const auto& r = *f.resources;
        out += ",\"resources\":{\"file_version\":" + orNull(r.fileVersion, r.fileVersion) +
               ",\"product_version\":" + orNull(r.productVersion, r.productVersion) + ",\"strings\":[";
        for (std::size_t i = 0; i < r.strings.size(); ++i) {
            out += std::string(i ? "," : "") + "{\"language\":" + JsonString(maybeUtf8(r.strings[i].language)) + ",\"pairs\":{";
            const auto& pairs = r.strings[i].pairs;
            for (std::size_t k = 0; k < pairs.size(); ++k)
                out += (k ? "," : "") + JsonString(maybeUtf8(pairs[k].first)) + ":" + JsonString(maybeUtf8(pairs[k].second));
            out += "}}";
        }
        out += "],\"execution_level\":" + orNull(r.executionLevel, bytesText(r.executionLevel)) + statusMember(r.status);
        if (f.resourceEntries) AppendResourceEntriesJson(*f.resourceEntries, out);
        out += "}";
    }
    if (absent(request.debugInfo, f.debugInfo.has_value(), "debug_info")) {
        // In a reproducible build every entry's stamp is the same content hash, no time.
        bool repro = false;
        for (const auto& e : f.debugInfo->entries) repro = repro || e.type == facts::kDebugTypeRepro;
        out += ",\"debug_info\":{\"entries\":[";
        for (std::size_t i = 0; i < f.debugInfo->entries.size(); ++i) {
            const auto& e = f.debugInfo->entries[i];
            out += std::string(i ? "," : "") + "{\"type\":" + JsonString(e.typeName) + ",\"size\":" + std::to_string(e.size) +
                   ",\"timestamp\":" + (e.timestamp == 0 || repro ? std::string("null") : JsonString(facts::IsoTime(e.timestamp))) +
                   ",\"timestamp_value\":" + std::to_string(e.timestamp);
            if (!e.codeViewFormat.empty())
                out += ",\"format\":" + JsonString(e.codeViewFormat) + ",\"pdb_path\":" + JsonString(maybeUtf8(e.pdbPath)) +
                       ",\"guid\":" + JsonString(e.guid) + ",\"age\":" + std::to_string(e.age);
            out += "}";
        }
        out += "]" + statusMember(f.debugInfo->status) + "}";
    }
    if (absent(request.signature, f.signature.has_value(), "signature")) {
        out += ",\"signature\":{\"present\":" + std::string(boolText(f.signature->present)) + ",\"signatures\":[";
        for (std::size_t i = 0; i < f.signature->signatures.size(); ++i) out += (i ? "," : "") + signerJson(f.signature->signatures[i]);
        out += "]" + statusMember(f.signature->status) + ",\"verdict\":" + JsonString(facts::SignatureVerdict(*f.signature)) +
               ",\"bytes_after_table\":" + std::to_string(f.signature->bytesAfterTable) +
               ",\"authentihash\":" + orNull(f.signature->authentihash, f.signature->authentihash) + "}";
    }
    if (absent(request.hashes, f.hashes.has_value(), "hashes")) {
        const auto& h = *f.hashes;
        out += ",\"hashes\":{";
        std::vector<std::pair<std::string, std::string>> digests = h.digests;
        // A reader that failed has no digests: the keys asked for are still there, empty.
        if (digests.empty()) {
            if (request.digests.empty())
                for (const char* name : facts::kDefaultDigests) digests.emplace_back(name, "");
            else
                for (const auto& name : request.digests) digests.emplace_back(name, "");
        }
        for (const auto& [name, hex] : digests) out += JsonString(name) + ":" + JsonString(hex) + ",";
        out += "\"rich_pe_header_hash\":" + orNull(h.richHash, h.richHash) + statusMember(h.status) + "}";
    }
    if (absent(request.entropy, f.entropy.has_value(), "entropy")) {
        const auto& e = *f.entropy;
        out += ",\"entropy\":{\"sections\":[";
        for (std::size_t i = 0; i < e.sections.size(); ++i) {
            const auto& row = e.sections[i];
            const bool cut = row.bytesHeld < row.rawSize;
            // A section the file holds none of has no entropy: 0 would read as zero-filled data.
            out += std::string(i ? "," : "") + "{\"name\":" + JsonString(bytesText(row.name)) + ",\"entropy\":" +
                   (cut && row.bytesHeld == 0 ? std::string("null") : number(row.entropy)) +
                   ",\"raw_size\":" + std::to_string(row.rawSize) + ",\"virtual_size\":" + std::to_string(row.virtualSize) +
                   ",\"characteristics\":" + std::to_string(row.characteristics) + ",\"flags\":[";
            bool first = true;
            for (const auto& [bit, name] : kSectionFlags)
                if (row.characteristics & bit) {
                    out += std::string(first ? "" : ",") + "\"" + name + "\"";
                    first = false;
                }
            out += "]";
            if (cut) out += ",\"bytes_held\":" + std::to_string(row.bytesHeld) + ",\"status\":\"truncated\"";
            out += "}";
        }
        out += "],\"overlay\":" + (e.overlay ? "{\"offset\":" + std::to_string(e.overlayOffset) + ",\"size\":" +
                                                   std::to_string(e.overlaySize) + ",\"entropy\":" + number(*e.overlay) + "}"
                                             : std::string("null"));
        out += ",\"packed\":" + std::string(boolText(e.packed)) +
               ",\"evidence\":" + (e.evidence.empty() ? std::string("null") : JsonString(bytesText(e.evidence))) + "}";
    }
    AppendJudgeJson(f, request, out);
}

void AppendFactsText(const facts::Facts& f, std::string& out) {
    if (f.imports) {
        const auto& i = *f.imports;
        out += "导入: " + std::to_string(i.dlls.size()) + " DLL, " + std::to_string(functionCount(i)) + " 函数" +
               (i.imphash.empty() ? "" : ", imphash " + i.imphash) + "\n";
        for (const auto& d : i.dlls) {
            out += "  " + line(bytesText(d.name)) + (d.delayLoad ? " (延迟加载)" : "") + ":";
            for (std::size_t k = 0; k < d.functions.size(); ++k) out += (k ? ", " : " ") + line(functionText(d, d.functions[k]));
            out += "\n";
        }
        if (!i.status.empty()) out += "  (" + StatusWords(i.status) + ")\n";
    }
    if (f.resources) {
        const auto& r = *f.resources;
        out += "版本信息:" + (r.fileVersion.empty() ? std::string(" 无") : " 文件版本 " + r.fileVersion + ", 产品版本 " + r.productVersion) + "\n";
        for (const auto& table : r.strings)
            for (const auto& [k, v] : table.pairs) out += "  " + line(maybeUtf8(table.language)) + " " + line(maybeUtf8(k)) + ": " + line(maybeUtf8(v)) + "\n";
        if (!r.executionLevel.empty()) out += "  requestedExecutionLevel: " + line(bytesText(r.executionLevel)) + "\n";
        if (!r.status.empty()) out += "  (" + StatusWords(r.status) + ")\n";
    }
    if (f.debugInfo) {
        out += "调试信息:" + std::string(f.debugInfo->entries.empty() ? " 无" : "") + "\n";
        for (const auto& e : f.debugInfo->entries) {
            out += "  " + e.typeName;
            if (!e.codeViewFormat.empty()) out += " " + e.codeViewFormat + " " + e.guid + " " + std::to_string(e.age) + " " + line(maybeUtf8(e.pdbPath));
            out += "\n";
        }
        if (!f.debugInfo->status.empty()) out += "  (" + StatusWords(f.debugInfo->status) + ")\n";
    }
    if (f.signature) {
        const auto& s = *f.signature;
        out += "数字签名:" + std::string(s.present ? "" : " 无") + "\n";
        for (const auto& signer : s.signatures) signerText(signer, "  ", out);
        if (!s.status.empty()) out += "  (" + StatusWords(s.status) + ")\n";
        const std::string verdict = facts::SignatureVerdict(s);
        out += "  文件验证结果: " + std::string(facts::VerdictLabel(verdict)) + " (" + verdict + ")" +
               (s.present ? "" : "，可能由编录文件签名") + "; 离线验证，不判断信任\n";
        if (s.bytesAfterTable > 0) out += "  证书表之后的字节: " + std::to_string(s.bytesAfterTable) + "\n";
        if (!s.authentihash.empty()) out += "  authentihash: " + s.authentihash + "\n";
    }
    if (f.hashes) {
        const auto& h = *f.hashes;
        if (!h.status.empty()) out += "哈希: (" + StatusWords(h.status) + ")\n";
        else {
            out += "哈希:";
            for (std::size_t i = 0; i < h.digests.size(); ++i)
                out += (i ? ", " : " ") + digestLabel(h.digests[i].first) + " " + h.digests[i].second;
            out += (h.richHash.empty() ? "" : ", Rich " + h.richHash) + "\n";
        }
    }
    if (f.entropy) {
        const auto& e = *f.entropy;
        out += "熵:\n";
        for (const auto& s : e.sections) {
            out += "  " + line(bytesText(s.name)) + " ";
            if (s.bytesHeld < s.rawSize)
                out += (s.bytesHeld == 0 ? std::string("-") : number(s.entropy)) + " (截断: 文件只有 " + std::to_string(s.bytesHeld) +
                       " / " + std::to_string(s.rawSize) + " 字节)\n";
            else
                out += number(s.entropy) + "\n";
        }
        if (e.overlay) out += "  附加数据 " + number(*e.overlay) + "\n";
        out += e.packed ? "  加壳: 是 (" + line(bytesText(EvidenceWords(e.evidence))) + ")\n" : std::string("  加壳: 否\n");
    }
    AppendJudgeText(f, out);
}

std::string FactsCsvHeader(const facts::FactsRequest& r) {
    std::string h;
    if (r.imports) h += ",import_dlls,import_functions,imphash";
    if (r.resources) h += ",file_version,product_version,company_name,product_name,original_filename,execution_level";
    if (r.debugInfo) h += ",pdb_path,pdb_guid,pdb_age";
    if (r.signature) h += ",signed,signer,digest_matches,signing_time,verdict";
    if (r.hashes) {
        for (const std::string& name : digestNames(r)) h += "," + name;
        h += ",rich_pe_header_hash";
    }
    if (r.entropy) h += ",max_section_entropy,overlay_entropy,packed";
    return h + JudgeCsvHeader(r);
}

void AppendFactsCsv(const facts::Facts& f, const facts::FactsRequest& r, std::string& out, bool raw) {
    auto field = [&](const std::string& s) { out += "," + CsvCell(s, raw); };
    if (r.imports) {
        if (f.imports) {
            field(std::to_string(f.imports->dlls.size()));
            field(std::to_string(functionCount(*f.imports)));
            field(f.imports->imphash);
        } else out += ",,,";
    }
    if (r.resources) {
        if (f.resources) {
            field(f.resources->fileVersion);
            field(f.resources->productVersion);
            for (const char* key : kCsvVersionKeys) field(line(maybeUtf8(versionString(*f.resources, key))));
            field(line(bytesText(f.resources->executionLevel)));
        } else out += ",,,,,,";
    }
    if (r.debugInfo) {
        const facts::DebugEntry* cv = f.debugInfo ? codeView(*f.debugInfo) : nullptr;
        if (cv) {
            field(line(maybeUtf8(cv->pdbPath)));
            field(cv->guid);
            field(std::to_string(cv->age));
        } else out += ",,,";
    }
    if (r.signature) {
        const facts::SignerFacts* s = f.signature ? firstSigner(*f.signature) : nullptr;
        field(f.signature ? boolText(f.signature->present) : "");
        field(s ? line(maybeUtf8(s->subject)) : "");
        field(s ? boolText(s->digestMatches) : "");
        field(s ? s->signingTime : "");
        field(f.signature ? facts::SignatureVerdict(*f.signature) : "");
    }
    if (r.hashes) {
        const auto names = digestNames(r);
        for (std::size_t i = 0; i < names.size(); ++i)
            field(f.hashes && i < f.hashes->digests.size() ? f.hashes->digests[i].second : std::string());
        field(f.hashes ? f.hashes->richHash : std::string());
    }
    if (r.entropy) {
        if (f.entropy) {
            double top = 0;
            bool any = false;
            for (const auto& s : f.entropy->sections)
                if (s.bytesHeld > 0 || s.rawSize == 0) {
                    top = std::max(top, s.entropy);
                    any = true;
                }
            field(any ? number(top) : "");
            field(f.entropy->overlay ? number(*f.entropy->overlay) : "");
            field(boolText(f.entropy->packed));
        } else out += ",,,";
    }
    AppendJudgeCsv(f, r, out);
}

}  // namespace tessaly::cli
