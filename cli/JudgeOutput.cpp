#include "JudgeOutput.h"

#include <cstdio>

#include "FactsOutput.h"
#include "Output.h"
#include "judge/Judge.h"

namespace tessaly::cli {

namespace {

// Evidence quotes the file's own names: valid UTF-8 stays, other bytes read as Latin-1, and
// controls become '?' so a record stays one line.
std::string plain(const std::string& s) {
    std::string out = DisplayPath(s);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

const char* jsonValue(const std::optional<bool>& v) { return !v ? "null" : *v ? "true" : "false"; }

std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (const auto& s : items) out += (out.empty() ? "" : separator) + s;
    return out;
}

}  // namespace

void AppendSimilarityJson(const facts::SimilarityFacts& s, std::string& out);

std::string fourDecimals(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

void AppendResourceEntriesJson(const facts::ResourceEntryFacts& r, std::string& out) {
    out += ",\"entries\":[";
    for (std::size_t i = 0; i < r.entries.size(); ++i) {
        const auto& e = r.entries[i];
        // Appended piece by piece: a file with thousands of resources made a string per piece.
        out += i ? ",{\"type\":" : "{\"type\":";
        AppendJsonString(out, plain(e.type));
        if (e.id) {
            out += ",\"id\":";
            out += std::to_string(*e.id);
        } else {
            out += ",\"name\":";
            AppendJsonString(out, plain(e.name));
        }
        out += ",\"language\":";
        out += std::to_string(e.language);
        out += ",\"size\":";
        out += std::to_string(e.size);
        out += ",\"file_offset\":";
        out += e.fileOffset ? std::to_string(*e.fileOffset) : std::string("null");
        out += ",\"data_type\":";
        AppendJsonString(out, e.dataType);
        out += ",\"entropy\":";
        out += e.entropy ? fourDecimals(*e.entropy) : std::string("null");
        out += '}';
    }
    out += "]";
    if (!r.status.empty()) out += ",\"entries_status\":" + JsonString(r.status);
}

void AppendJudgeJson(const facts::Facts& f, const facts::FactsRequest& request, std::string& out) {
    if (request.mitigations && !f.mitigations) out += ",\"mitigations\":null,\"load_config\":null";
    if (request.anomalies && !f.anomalies) out += ",\"anomalies\":null,\"anomalies_not_judged\":null,\"import_groups\":null";
    if (request.similarity && !f.similarity) out += ",\"similarity\":null";
    if (f.mitigations) {
        out += ",\"mitigations\":{";
        for (std::size_t i = 0; i < f.mitigations->list.size(); ++i)
            out += std::string(i ? "," : "") + "\"" + f.mitigations->list[i].name + "\":" + jsonValue(f.mitigations->list[i].value);
        out += "},\"load_config\":{\"status\":" + JsonString(f.mitigations->loadConfig) + "}";
    }
    if (f.anomalies) {
        out += ",\"anomalies\":[";
        for (std::size_t i = 0; i < f.anomalies->anomalies.size(); ++i) {
            const auto& a = f.anomalies->anomalies[i];
            out += std::string(i ? "," : "") + "{\"id\":" + JsonString(a.id) + ",\"evidence\":" + JsonString(plain(a.evidence)) + "}";
        }
        out += "],\"anomalies_not_judged\":[";
        if (!f.anomalies->checksumJudged) out += "\"checksum_mismatch\"";
        out += "],\"import_groups\":{";
        for (std::size_t i = 0; i < f.anomalies->importGroups.size(); ++i) {
            const auto& g = f.anomalies->importGroups[i];
            out += std::string(i ? "," : "") + JsonString(g.behaviour) + ":[";
            for (std::size_t k = 0; k < g.functions.size(); ++k) out += (k ? "," : "") + JsonString(plain(g.functions[k]));
            out += "]";
        }
        out += "}";
    }
    if (f.similarity) AppendSimilarityJson(*f.similarity, out);
}

void AppendSimilarityJson(const facts::SimilarityFacts& s, std::string& out) {
    out += ",\"similarity\":{\"ssdeep\":" + (s.ssdeep.empty() ? std::string("null") : JsonString(s.ssdeep)) +
           ",\"tlsh\":" + (s.tlsh ? JsonString(*s.tlsh) : std::string("null"));
    if (!s.tlsh && !s.tlshReason.empty()) out += ",\"tlsh_reason\":" + JsonString(s.tlshReason);
    out += ",\"sections\":[";
    for (std::size_t i = 0; i < s.sections.size(); ++i)
        out += std::string(i ? "," : "") + "{\"name\":" + JsonString(plain(s.sections[i].name)) + ",\"md5\":" +
               JsonString(s.sections[i].md5) + ",\"sha256\":" + JsonString(s.sections[i].sha256) + "}";
    out += "],\"overlay\":";
    if (s.overlayType.empty()) out += "null";
    else
        out += "{\"sha256\":" + (s.overlaySha256 ? JsonString(*s.overlaySha256) : std::string("null")) +
               ",\"type\":" + JsonString(s.overlayType) + "}";
    out += ",\"icon_sha256\":" + (s.iconSha256 ? JsonString(*s.iconSha256) : std::string("null"));
    if (!s.status.empty()) out += ",\"status\":" + JsonString(s.status);
    out += "}";
}

void AppendJudgeText(const facts::Facts& f, std::string& out) {
    if (f.mitigations) {
        out += "安全特性:";
        for (const auto& m : f.mitigations->list)
            out += std::string(" ") + m.name + "=" + (!m.value ? "-" : *m.value ? "是" : "否");
        out += "\n  加载配置: " + f.mitigations->loadConfig + "\n";
    }
    if (f.anomalies) {
        out += "异常:" + std::string(f.anomalies->anomalies.empty() ? " 无" : "") + "\n";
        for (const auto& a : f.anomalies->anomalies) out += "  " + a.id + ": " + plain(a.evidence) + "\n";
        if (!f.anomalies->checksumJudged) out += "  (checksum_mismatch 未判断: 需 --hashes 或 --entropy)\n";
        for (const auto& g : f.anomalies->importGroups) {
            std::vector<std::string> names;
            for (const auto& n : g.functions) names.push_back(plain(n));
            out += "  导入行为 " + g.behaviour + ": " + joined(names, ", ") + "\n";
        }
    }
    if (f.resourceEntries) {
        out += "资源: " + std::to_string(f.resourceEntries->entries.size()) + "\n";
        for (const auto& e : f.resourceEntries->entries) {
            out += "  " + plain(e.type) + "/" + (e.id ? std::to_string(*e.id) : plain(e.name)) + " 语言 " +
                   std::to_string(e.language) + ", " + std::to_string(e.size) + " 字节, " + e.dataType;
            if (e.entropy) out += ", 熵 " + fourDecimals(*e.entropy);
            out += "\n";
        }
        if (!f.resourceEntries->status.empty()) out += "  (" + StatusWords(f.resourceEntries->status) + ")\n";
    }
    if (f.similarity) {
        const auto& s = *f.similarity;
        out += "相似性: ssdeep " + s.ssdeep + ", tlsh " + (s.tlsh ? *s.tlsh : "- (" + s.tlshReason + ")") + "\n";
        for (const auto& d : s.sections) out += "  " + plain(d.name) + " MD5 " + d.md5 + ", SHA-256 " + d.sha256 + "\n";
        if (!s.overlayType.empty())
            out += "  附加数据 " + s.overlayType + (s.overlaySha256 ? ", SHA-256 " + *s.overlaySha256 : std::string()) + "\n";
        if (s.iconSha256) out += "  图标 SHA-256 " + *s.iconSha256 + "\n";
        if (!s.status.empty()) out += "  (" + StatusWords(s.status) + ")\n";
    }
}

std::string JudgeCsvHeader(const facts::FactsRequest& r) {
    std::string h;
    if (r.mitigations)
        for (const char* name : judge::kMitigationNames) h += std::string(",") + name;
    if (r.anomalies) h += ",anomalies,import_groups";
    if (r.similarity) h += ",ssdeep,tlsh,overlay_sha256,overlay_type,icon_sha256";
    if (r.resourceEntries) h += ",resource_entries";
    return h;
}

void AppendJudgeCsv(const facts::Facts& f, const facts::FactsRequest& r, std::string& out) {
    if (r.mitigations) {
        for (std::size_t i = 0; i < std::size(judge::kMitigationNames); ++i) {
            const auto* m = f.mitigations && i < f.mitigations->list.size() ? &f.mitigations->list[i] : nullptr;
            out += ",";
            if (m && m->value) out += *m->value ? "true" : "false";
        }
    }
    if (r.anomalies) {
        std::vector<std::string> ids, groups;
        if (f.anomalies) {
            for (const auto& a : f.anomalies->anomalies) ids.push_back(a.id);
            for (const auto& g : f.anomalies->importGroups) groups.push_back(g.behaviour);
        }
        out += "," + CsvField(joined(ids, "; ")) + "," + CsvField(joined(groups, "; "));
    }
    if (r.similarity) {
        const auto* s = f.similarity ? &*f.similarity : nullptr;
        out += "," + CsvField(s ? s->ssdeep : "") + "," + CsvField(s && s->tlsh ? *s->tlsh : "") + "," +
               CsvField(s && s->overlaySha256 ? *s->overlaySha256 : "") + "," + CsvField(s ? s->overlayType : "") + "," +
               CsvField(s && s->iconSha256 ? *s->iconSha256 : "");
    }
    if (r.resourceEntries) out += "," + (f.resourceEntries ? std::to_string(f.resourceEntries->entries.size()) : std::string());
}

}  // namespace tessaly::cli
