// The debug directory (PE format documentation, ".debug Section"; pe::debug_entry) and CodeView records:
// "RSDS" + GUID + age + PDB path, or the older "NB10" + offset + signature + age + path.
#include <algorithm>
#include <cstdio>

#include "facts/Facts.h"

namespace tessaly::facts {

namespace {

namespace entry = pe::debug_entry;
// Cap on the entries looked at, whatever size the directory claims. IsReproducibleBuild and
// ReadDebugInfo share it, so a REPRO entry past the 64th is neither found nor listed.
constexpr std::uint32_t kMaxEntries = 64;
constexpr std::uint64_t kMaxPdbPath = 1024;

// IMAGE_DEBUG_TYPE_* values from winnt.h / the PE format documentation.
const char* typeName(std::uint32_t type) {
    // Indexed by the type value itself, so order matters: 21 names cover 0 to 20, with REPRO at 16
    // as kDebugTypeRepro expects. Higher values give nullptr, which ReadDebugInfo turns into text
    // such as TYPE21.
    static const char* const names[] = {"UNKNOWN", "COFF", "CODEVIEW", "FPO", "MISC", "EXCEPTION", "FIXUP",
                                        "OMAP_TO_SRC", "OMAP_FROM_SRC", "BORLAND", "RESERVED10", "CLSID",
                                        "VC_FEATURE", "POGO", "ILTCG", "MPX", "REPRO", "EMBEDDED_PORTABLE_PDB",
                                        "SPGO", "PDBCHECKSUM", "EX_DLLCHARACTERISTICS"};
    return type < std::size(names) ? names[type] : nullptr;
}

std::string hex(std::uint64_t value, int digits) {
    char buf[24];
    // digits is a minimum width filled with zeros: hex(10, 4) gives 000A, and a wider value is not
    // cut.
    std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(value));
    return buf;
}

void readCodeView(ByteView data, DebugEntry& e, std::string& status) {
    const std::uint32_t magic = data.u32At(0);
    std::uint64_t pathAt = 0;
    // Read little-endian, the bytes 52 53 44 53 give this number. The 24 bytes are the magic, 16
    // bytes of GUID and the age; a shorter record leaves the CodeView fields empty.
    if (magic == 0x53445352u && data.holds(0, 24)) {  // "RSDS"
        e.codeViewFormat = "RSDS";
        // A GUID stores its first three fields as little-endian integers but its last eight bytes
        // in plain order, so those are printed one by one, with a dash before the third.
        std::string g = "{" + hex(data.u32At(4), 8) + "-" + hex(data.u16At(8), 4) + "-" + hex(data.u16At(10), 4) + "-";
        for (int i = 0; i < 8; ++i) g += (i == 2 ? "-" : "") + hex(data.u8At(12 + i), 2);
        e.guid = g + "}";
        e.age = data.u32At(20);
        pathAt = 24;
    } else if (magic == 0x3031424Eu && data.holds(0, 16)) {  // "NB10"
        e.codeViewFormat = "NB10";
        e.guid = hex(data.u32At(8), 8);
        e.age = data.u32At(12);
        pathAt = 16;
    } else {
        return;
    }
    const auto path = data.tryCString(pathAt, kMaxPdbPath);
    if (path) e.pdbPath = *path;
    else {
        // No terminator inside the record: keep what it holds and say so.
        const ByteView rest = data.sub(pathAt, kMaxPdbPath);
        e.pdbPath.assign(reinterpret_cast<const char*>(rest.span().data()), rest.size());
        // One status serves the whole listing and the first problem keeps it, so an earlier text
        // is not overwritten.
        if (status.empty()) status = "a PDB path has no terminator";
    }
}

}  // namespace

bool IsReproducibleBuild(const pe::LoaderView& pe) {
    namespace entry = pe::debug_entry;
    const auto dir = pe.directory(pe::kDebugDirectory);
    if (dir.rva == 0 || dir.size == 0) return false;
    const std::uint64_t count = std::min<std::uint64_t>(dir.size / entry::kSize, kMaxEntries);
    const ByteView table = pe.bytesAt(dir.rva, entry::kSize * count);
    // The table view bounds the loop, so a directory claiming more than the image holds just ends
    // the search.
    for (std::uint64_t at = 0; table.holds(at, entry::kSize); at += entry::kSize)
        if (table.u32At(at + entry::kTypeAt) == kDebugTypeRepro) return true;
    return false;
}

std::string IsoTime(std::uint32_t unixSeconds) {
    // Civil date from days since 1970-01-01 (Howard Hinnant's days_from_civil inverse), so no
    // time zone or time_t width of the host enters.
    const std::int64_t days = unixSeconds / 86400, rest = unixSeconds % 86400;
    // Adding 719468 counts days from 0000-03-01, so a year starts in March and the leap day falls
    // at its end; 146097 days make a 400-year era. For 1992-06-19, days 8205 gives z 727673, era 4
    // and doe 143285, then yoe 392, doy 110, mp 3 and day 19.
    const std::int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    const std::int64_t year = yoe + era * 400 + (month <= 2);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return buf;
}

CompileTimeFacts ReadCompileTime(const pe::LoaderView& pe) {
    CompileTimeFacts out;
    out.stamp = pe.timestamp;
    // The first reason that fits wins, and time is set only when none does, so a caller gets
    // either a time or a reason.
    if (out.stamp == 0) out.reason = "zero";
    else if (IsReproducibleBuild(pe)) out.reason = "reproducible_build";
    else if (out.stamp == kDelphiFixedStamp) out.reason = "delphi_fixed_stamp";
    else out.time = IsoTime(out.stamp);
    return out;
}

DebugFacts ReadDebugInfo(const pe::LoaderView& pe) {
    DebugFacts out;
    const auto dir = pe.directory(pe::kDebugDirectory);
    if (dir.rva == 0 || dir.size == 0) return out;
    std::uint32_t count = static_cast<std::uint32_t>(dir.size / entry::kSize);
    if (count > kMaxEntries) {
        out.status = "too many debug entries";
        count = kMaxEntries;
    }
    const ByteView table = pe.bytesAt(dir.rva, entry::kSize * count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = entry::kSize * i;
        if (!table.holds(at, entry::kSize)) {
            if (out.status.empty()) out.status = "debug entries run past the end of the data";
            break;
        }
        DebugEntry e;
        e.timestamp = table.u32At(at + entry::kTimeDateStampAt);
        e.type = table.u32At(at + entry::kTypeAt);
        e.size = table.u32At(at + entry::kSizeOfDataAt);
        const char* name = typeName(e.type);
        e.typeName = name ? name : "TYPE" + std::to_string(e.type);
        if (e.type == entry::kCodeViewType) {
            // The file offset is what tools read; an entry without one (rare) has the RVA.
            const std::uint32_t rva = table.u32At(at + entry::kAddressOfRawDataAt), pointer = table.u32At(at + entry::kPointerToRawDataAt);
            // Bounds the read by the longer header, 24 bytes, plus the longest path, so a huge
            // claimed size asks for at most 1048 bytes.
            const std::uint64_t count = std::min<std::uint64_t>(e.size, 24 + kMaxPdbPath);
            const ByteView data = pointer != 0 ? pe.read(pointer, count) : pe.bytesAt(rva, count);
            readCodeView(data, e, out.status);
        }
        out.entries.push_back(std::move(e));
    }
    return out;
}

}  // namespace tessaly::facts
