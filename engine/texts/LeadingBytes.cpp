#include "texts/LeadingBytes.h"

#include "io/ByteView.h"
#include "base/FixedTexts.h"
#include "base/HexText.h"

namespace tessaly {

namespace {

struct LeadingBytesRow {
    std::string_view extension;
    std::string_view prefix;
};

// Prefixes are compared with the mixed hex/decimal key, in which several rows are written.
constexpr LeadingBytesRow kLeadingBytesTable[] = {
    {"jpg", "FFD8FF"}, {"png", "89504E47"}, {"gif", "47494638"}, {"tif", "49492A00"},
    {"bmp", "424D"}, {"dwg", "41433130"}, {"psd", "38425053"}, {"rtf", "7B5C727466"},
    {"xml", "3C3F786D6C"}, {"html", "68746D6C3E"}, {"eml", "44656C69766572792D646174653A"},
    {"dbx", "CFAD12FEC5FD746F"}, {"pst", "2142444E"}, {"doc", "D0CF11E0"}, {"xls", "D0CF11E0"},
    {"ppt", "D0CF11E0"}, {"fla", "D0CF11E0"}, {"pub", "D0CF11E0"}, {"mdb", "5374616E64617264204A"},
    {"wpd", "FF575043"}, {"eps", "252150532D41646F6265"}, {"ps", "252150532D41646F6265"},
    {"pdf", "255044462D312E"}, {"qdf", "AC9EBD8F"}, {"pwl", "E3828596"}, {"zip", "504B0304"},
    {"rar", "52617221"}, {"wav", "57415645"}, {"avi", "41564920"}, {"ram", "2E7261FD"},
    {"rm", "2E524D46"}, {"mpg", "000001BA"}, {"mpg", "000001B3"}, {"mov", "6D6F6F76"},
    {"asf", "3026B2758E66CF11"}, {"mid", "4D546864"}, {"exe", "4D5A"}, {"dll", "4D5A"},
    {"ico", "00000100"}, {"mdb", "00010000831169711010097"}, {"mp3", "494433030000"},
    {"wma", "3026B27514210220717166217"}, {"pdf", "255044464549465"}, {"chm", "495453463000960"},
    {"ani", "52494646"}, {"wav", "52494646"}, {"cur", "0000020010323200"}, {"hlp", "3F5F0300"},
    {"cur", "00000200"}, {"dcu", "DF00000F"}, {"mp3", "FFFB"}, {"dws", "ACDCDEFA0700255254"},
};
static_assert(std::size(kLeadingBytesTable) == 52);

}  // namespace

std::string LeadingKeyFromBytes(std::span<const std::uint8_t> leading) {
    if (leading.size() < kLeadingKeyBytes) return {};
    std::string key = BytesToHexText(leading.data(), 4);
    for (std::size_t i = 4; i < kLeadingKeyBytes; ++i) key += std::to_string(leading[i]);
    return key;
}

bool MatchesPrefix(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return false;
    const std::string_view& shorter = a.size() <= b.size() ? a : b;
    const std::string_view& longer = a.size() <= b.size() ? b : a;
    for (std::size_t i = 0; i < shorter.size(); ++i)
        if (AsciiUpper(shorter[i]) != AsciiUpper(longer[i])) return false;
    return true;
}

std::string RealExtensionForKey(std::string_view key) {
    std::string result;
    for (const LeadingBytesRow& row : kLeadingBytesTable) {
        // The first letters differ for nearly every row: no call for those.
        if (!row.prefix.empty() && !key.empty() && AsciiUpper(row.prefix[0]) != AsciiUpper(key[0])) continue;
        if (!MatchesPrefix(row.prefix, key)) continue;
        if (!result.empty()) result += kExtensionSeparator;
        result += row.extension;  // the table's extensions are lower case already
    }
    return result.empty() ? std::string(kUnknownText) : result;
}

}  // namespace tessaly
