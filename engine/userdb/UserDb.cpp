#include "userdb/UserDb.h"

#include "io/Wtf8.h"
#include "pe/PeImage.h"

#include <algorithm>
#include <unordered_map>

#include "pe/PeHeader.h"

namespace tessaly::userdb {

namespace {

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t");
    return s.substr(first, last - first + 1);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A character of a diagnostic that may hold any byte: printable ASCII as it is.
std::string shown(std::string_view s) {
    std::string out;
    for (const char c : s.substr(0, 40)) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) out.push_back(c);
        else out += "\\x" + std::string(1, "0123456789ABCDEF"[u >> 4]) + "0123456789ABCDEF"[u & 15];
    }
    return s.size() > 40 ? out + "..." : out;
}


// A name as text: UTF-8 kept, anything else read as Latin-1 as a whole, as paths are shown.
std::string nameText(std::string_view raw) {
    if (IsUtf8(raw)) return std::string(raw);
    std::string out;
    out.reserve(raw.size() * 2);
    for (const char ch : raw) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// A name in a diagnostic: it is text already; only control characters are escaped.
std::string shownName(std::string_view name) {
    std::string out;
    std::size_t characters = 0, i = 0;
    for (; i < name.size() && characters < 40; ++i) {
        const auto u = static_cast<unsigned char>(name[i]);
        if ((u & 0xC0) != 0x80) ++characters;
        if (u < 0x20 || u == 0x7F) out += "\\x" + std::string(1, "0123456789ABCDEF"[u >> 4]) + "0123456789ABCDEF"[u & 15];
        else out.push_back(name[i]);
    }
    while (i < name.size() && (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) out.push_back(name[i++]);
    return i < name.size() ? out + "..." : out;
}

// The entry being read, and whether a bad line has spoilt it.
struct PendingEntry {
    Entry entry;
    bool hasSignature = false;
    bool hasEpOnly = false;
    bool spoilt = false;
};

}  // namespace

std::size_t Entry::fixedNibbles() const {
    std::size_t n = 0;
    for (const PatternByte& b : pattern) n += ((b.mask & 0xF0) == 0xF0) + ((b.mask & 0x0F) == 0x0F);
    return n;
}

std::string FormatDiagnostic(const Diagnostic& d) {
    return d.file + ":" + std::to_string(d.line) + ": " + d.message;
}

std::optional<std::vector<PatternByte>> ParseSignature(std::string_view value, std::string& error) {
    std::vector<PatternByte> pattern;
    pattern.reserve(value.size() / 3 + 1);
    std::size_t i = 0;
    while (i < value.size()) {
        if (value[i] == ' ' || value[i] == '\t') {
            ++i;
            continue;
        }
        const std::size_t end = std::min(value.find_first_of(" \t", i), value.size());
        const std::string_view token = value.substr(i, end - i);
        // Tokens are two digits; longer even runs ("558BEC") are read two digits at a time.
        if (token.size() % 2 != 0) {
            error = "odd number of digits in '" + shown(token) + "'";
            return std::nullopt;
        }
        for (std::size_t k = 0; k < token.size(); k += 2) {
            PatternByte b;
            for (std::size_t half = 0; half < 2; ++half) {
                const char c = token[k + half];
                const int shift = half == 0 ? 4 : 0;
                if (c == '?') continue;
                const int v = hexValue(c);
                if (v < 0) {
                    error = "not a hex digit or '?': '" + shown(std::string_view(&token[k + half], 1)) + "'";
                    return std::nullopt;
                }
                b.value = static_cast<std::uint8_t>(b.value | v << shift);
                b.mask = static_cast<std::uint8_t>(b.mask | 0xF << shift);
            }
            pattern.push_back(b);
        }
        i = end;
    }
    if (pattern.empty()) {
        error = "empty signature";
        return std::nullopt;
    }
    return pattern;
}

ParseResult ParseDatabase(std::string_view text, const std::string& fileName) {
    ParseResult result;
    std::optional<PendingEntry> pending;
    auto report = [&](std::size_t line, std::string message) {
        result.diagnostics.push_back({fileName, line, std::move(message)});
    };
    // A fault inside an entry spoils it: told once per fault, with the entry's name.
    auto spoil = [&](std::size_t line, const std::string& message) {
        report(line, message + "; entry '" + shownName(pending->entry.name) + "' skipped");
        pending->spoilt = true;
    };
    auto finish = [&] {
        if (!pending) return;
        if (!pending->spoilt && !pending->hasSignature)
            report(pending->entry.line, "no signature line; entry '" + shownName(pending->entry.name) + "' skipped");
        else if (!pending->spoilt)
            result.entries.push_back(std::move(pending->entry));
        pending.reset();
    };

    std::size_t lineNumber = 0;
    // Editors on Windows put a byte order mark before the first line.
    std::size_t pos = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    while (pos < text.size()) {
        const std::size_t eol = std::min(text.find('\n', pos), text.size());
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim(line);
        if (line.empty() || line.front() == ';') continue;

        if (line.front() == '[') {
            finish();
            pending.emplace();
            pending->entry.file = fileName;
            pending->entry.line = lineNumber;
            // Names may hold brackets themselves ("[PseudoSigner [ACProtect] --> x]"): the last one closes.
            const std::size_t close = line.rfind(']');
            if (close == 0 || close == std::string_view::npos) {
                pending->entry.name = nameText(line.substr(1));
                spoil(lineNumber, "name without closing ']'");
            } else {
                pending->entry.name = nameText(line.substr(1, close - 1));
            }
            continue;
        }

        const std::size_t eq = line.find('=');
        const std::string_view key = eq == std::string_view::npos ? line : trim(line.substr(0, eq));
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : trim(line.substr(eq + 1));
        const bool isSignature = eq != std::string_view::npos && equalsIgnoringCase(key, "signature");
        const bool isEpOnly = eq != std::string_view::npos && equalsIgnoringCase(key, "ep_only");
        if (!isSignature && !isEpOnly) {
            const std::string message = "not a comment, [name], signature or ep_only line: '" + shown(line) + "'";
            if (pending) spoil(lineNumber, message);
            else report(lineNumber, message);
            continue;
        }
        if (!pending) {
            report(lineNumber, std::string(isSignature ? "signature" : "ep_only") + " line outside an entry");
            continue;
        }
        if (isSignature) {
            if (pending->hasSignature) {
                spoil(lineNumber, "second signature line in one entry");
                continue;
            }
            std::string error;
            auto pattern = ParseSignature(value, error);
            if (!pattern) {
                spoil(lineNumber, error);
                continue;
            }
            pending->entry.pattern = std::move(*pattern);
            pending->hasSignature = true;
        } else {
            if (pending->hasEpOnly) {
                spoil(lineNumber, "second ep_only line in one entry");
            } else if (equalsIgnoringCase(value, "true")) {
                pending->entry.epOnly = true;
            } else if (equalsIgnoringCase(value, "false")) {
                pending->entry.epOnly = false;
            } else {
                spoil(lineNumber, "ep_only is neither true nor false: '" + shown(value) + "'");
            }
            pending->hasEpOnly = true;
        }
    }
    finish();
    return result;
}

std::optional<ScanTarget> ScanTargetOf(const pe::PeImage& image) {
    if (!image.isImage() || !image.entry) return std::nullopt;
    return ScanTarget{image.entry->windowOffset, image.entry->holderStart, image.entry->holderSize};
}

std::optional<ScanTarget> LocateScanTarget(const ByteSource& file) { return ScanTargetOf(pe::ParsePeImage(file, false, false)); }

void Matcher::Buckets::build(std::size_t bucketCount, std::vector<std::pair<std::uint32_t, Anchor>> keyed) {
    // An empty table is never looked into: it costs nothing to build.
    if (keyed.empty()) bucketCount = 0;
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    offsets.assign(bucketCount + 1, 0);
    for (const auto& k : keyed) ++offsets[k.first + 1];
    for (std::size_t b = 0; b < bucketCount; ++b) offsets[b + 1] += offsets[b];
    items.clear();
    items.reserve(keyed.size());
    for (const auto& k : keyed) items.push_back(k.second);
}

namespace {

constexpr std::uint32_t kRunMasks[4] = {0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF};

// Keys of the anchor tables: one byte as it is, longer runs hashed to 16 bits.
constexpr std::uint32_t anchorKey(std::size_t length, std::uint32_t bytes) {
    return length == 1 ? bytes & 0xFF : ((bytes & kRunMasks[length - 1]) * 0x9E3779B1u) >> 16;
}

// Roughly how many bits a byte value tells in x86 code and data: padding and the bytes of
// prologues, calls and jumps turn up often, an anchor made of them would send many positions
// of a section to a full compare.
int informationBits(std::uint8_t b) {
    switch (b) {
        case 0x00: case 0xFF: case 0xCC: case 0x90: return 2;
        case 0x55: case 0x8B: case 0xEC: case 0xE8: case 0x89: case 0x83: case 0xC4: case 0x6A:
        case 0x50: case 0x24: case 0xC3: case 0x45: case 0x25: case 0x68: case 0xE9: case 0xEB: return 5;
        default: return 9;
    }
}

std::vector<std::uint64_t> seenBits(const std::vector<std::uint32_t>& offsets) {
    std::vector<std::uint64_t> bits((offsets.size() - 1 + 63) / 64, 0);
    for (std::size_t b = 0; b + 1 < offsets.size(); ++b)
        if (offsets[b] != offsets[b + 1]) bits[b / 64] |= std::uint64_t{1} << (b % 64);
    return bits;
}

}  // namespace

Matcher::Matcher(std::vector<Entry> entries) : entries_(std::move(entries)) {
    std::vector<std::pair<std::uint32_t, Anchor>> anchored[4];
    std::unordered_map<std::uint64_t, std::size_t> groupOf;
    const bool anySectionEntry = std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.epOnly; });
    if (anySectionEntry) {
        sectionStartFilter_.assign(65536 / 64, 0);
        sectionPairFilter_.assign(65536 / 64, 0);
        sectionTripleFilter_.assign(65536 / 64, 0);
    }
    for (std::uint32_t index = 0; index < entries_.size(); ++index) {
        const std::vector<PatternByte>& p = entries_[index].pattern;
        fixedNibbles_.push_back(entries_[index].fixedNibbles());
        longestPattern_ = std::max(longestPattern_, p.size());
        auto known = [&](std::size_t k) { return k < p.size() && p[k].mask == 0xFF; };

        // At the entry point: the first two known bytes in a row, else the first known byte.
        std::optional<std::uint32_t> pairAt, singleAt;
        for (std::uint32_t k = 0; k < p.size() && !pairAt; ++k) {
            if (!known(k)) continue;
            if (!singleAt) singleAt = k;
            if (known(k + 1)) pairAt = k;
        }
        // Every entry is tried there; ep_only only says it need not be looked for elsewhere.
        if (!singleAt) {
            entryPointUnanchored_.push_back(index);
        } else {
            const std::uint32_t at = pairAt ? *pairAt : *singleAt;
            const std::uint32_t key = pairAt ? std::uint32_t{p[at].value} << 8 | p[at + 1].value : p[at].value;
            // A database may put its anchors at many offsets; finding the group must not cost a walk.
            const auto [slot, added] = groupOf.try_emplace(std::uint64_t{at} << 1 | bool(pairAt), entryPointGroups_.size());
            if (added) entryPointGroups_.push_back(EntryPointGroup{at, bool(pairAt), {}});
            entryPointGroups_[slot->second].byKey.emplace_back(key, index);
        }

        if (entries_[index].epOnly) continue;
        sectionSearched_ = true;
        // In the section: the run of up to four known bytes that turns up least often (the most
        // bits told), the longer of two alike. Four zero bytes tell less than one rare byte.
        std::size_t bestLength = 0, bestAt = 0;
        int bestBits = 0;
        std::size_t run = 0;
        for (std::size_t k = 0; k < p.size(); ++k) {
            run = known(k) ? run + 1 : 0;
            for (std::size_t length = 1; length <= std::min<std::size_t>(run, 4); ++length) {
                const std::size_t start = k + 1 - length;
                int bits = 0;
                for (std::size_t j = start; j <= k; ++j) bits += informationBits(p[j].value);
                if (bits > bestBits || (bits == bestBits && length > bestLength))
                    bestLength = length, bestAt = start, bestBits = bits;
            }
        }
        if (bestLength == 0) {
            sectionUnanchored_.push_back(index);
            continue;
        }
        std::uint32_t bytes = 0;
        for (std::size_t j = 0; j < bestLength; ++j) bytes |= std::uint32_t{p[bestAt + j].value} << (8 * j);
        // Filters: runs of three or four by their first three bytes (hashed), shorter ones by two
        // bytes, where a lone byte may be followed by any.
        const auto mark = [](std::vector<std::uint64_t>& bits, std::uint32_t key) { bits[key / 64] |= std::uint64_t{1} << (key % 64); };
        if (bestLength >= 3) {
            mark(sectionTripleFilter_, anchorKey(3, bytes));
            mark(sectionStartFilter_, bytes & 0xFFFF);
        }
        for (std::uint32_t next = 0; bestLength <= 2 && next < (bestLength == 2 ? 1u : 256u); ++next) {
            const std::uint32_t pair = bestLength == 2 ? (bytes & 0xFFFF) : (bytes & 0xFF) | next << 8;
            mark(sectionPairFilter_, pair);
            mark(sectionStartFilter_, pair);
        }
        anchored[bestLength - 1].push_back(
            {anchorKey(bestLength, bytes), Anchor{index, static_cast<std::uint32_t>(bestAt)}});
    }
    for (EntryPointGroup& g : entryPointGroups_) std::stable_sort(g.byKey.begin(), g.byKey.end());
    for (std::size_t l = 0; l < 4; ++l) {
        sectionAnchors_[l].buckets.build(l == 0 ? 256 : 65536, std::move(anchored[l]));
        sectionAnchors_[l].seen = seenBits(sectionAnchors_[l].buckets.offsets);
    }
}

bool Matcher::matchesAt(const Entry& e, ByteView bytes, std::uint64_t offset) const {
    const ByteView candidate = bytes.sub(offset, e.pattern.size());
    if (candidate.size() != e.pattern.size()) return false;
    const auto data = candidate.span();
    for (std::size_t i = 0; i < data.size(); ++i)
        if ((data[i] & e.pattern[i].mask) != e.pattern[i].value) return false;
    return true;
}

void Matcher::scanEntryPoint(ByteView window, std::vector<std::size_t>& out) const {
    for (const EntryPointGroup& g : entryPointGroups_) {
        const ByteView key = window.sub(g.at, g.pair ? 2 : 1);
        if (key.size() != (g.pair ? 2u : 1u)) continue;
        const std::uint32_t k = g.pair ? std::uint32_t{key.u8At(0)} << 8 | key.u8At(1) : key.u8At(0);
        auto it = std::lower_bound(g.byKey.begin(), g.byKey.end(), std::pair<std::uint32_t, std::uint32_t>{k, 0});
        for (; it != g.byKey.end() && it->first == k; ++it)
            if (matchesAt(entries_[it->second], window, 0)) out.push_back(it->second);
    }
    for (const std::uint32_t index : entryPointUnanchored_)
        if (matchesAt(entries_[index], window, 0)) out.push_back(index);
}

void Matcher::scanSection(ByteView region, std::vector<std::size_t>& out) const {
    const auto data = region.span();
    const std::size_t n = data.size();
    // The filters and tables as locals: behind this, the compiler would load them anew at every
    // position, since a push into out might have changed them.
    const std::uint64_t* startBits = sectionStartFilter_.data();
    const std::uint64_t* tripleBits = sectionTripleFilter_.data();
    const std::uint64_t* pairBits = sectionPairFilter_.data();
    const auto test = [](const std::uint64_t* bits, std::uint32_t key) { return (bits[key >> 6] >> (key & 63) & 1) != 0; };
    const AnchorTable* tables[4] = {};
    for (std::size_t l = 0; l < 4; ++l)
        if (!sectionAnchors_[l].buckets.items.empty()) tables[l] = &sectionAnchors_[l];
    auto visit = [&](std::size_t length, std::uint32_t bytes, std::size_t at) {
        const AnchorTable* table = tables[length - 1];
        if (!table) return;
        const std::uint32_t key = anchorKey(length, bytes);
        if (!test(table->seen.data(), key)) return;
        for (const Anchor& a : table->buckets.at(key))
            if (at >= a.at && matchesAt(entries_[a.entry], region, at - a.at)) out.push_back(a.entry);
    };
    // One pass over the positions, each first told by its two bytes against the start filter in
    // a loop that holds nothing else; the few that pass get the four bytes from there, read
    // little-endian (zeros past the end), and every key from them. Only runs that fit are
    // looked up.
    const auto fourAt = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4 && at + k < n; ++k) v |= std::uint32_t{data[at + k]} << (8 * k);
        return v;
    };
    auto lookUp = [&](std::uint32_t v, std::size_t at) {
        if (test(tripleBits, anchorKey(3, v)))
            for (std::size_t length = 3; length <= 4 && at + length <= n; ++length) visit(length, v, at);
        if (test(pairBits, v & 0xFFFF))
            for (std::size_t length = 1; length <= 2 && at + length <= n; ++length) visit(length, v, at);
    };
    for (std::size_t at = 0; at + 1 < n; ++at)
        if (test(startBits, std::uint32_t{data[at]} | std::uint32_t{data[at + 1]} << 8)) lookUp(fourAt(at), at);
    if (n > 0 && test(startBits, data[n - 1])) lookUp(fourAt(n - 1), n - 1);
    for (const std::uint32_t index : sectionUnanchored_) {
        const Entry& e = entries_[index];
        for (std::size_t start = 0; start + e.pattern.size() <= n; ++start) {
            if (matchesAt(e, region, start)) {
                out.push_back(index);
                break;
            }
        }
    }
}

Matches Matcher::scan(ByteView entryWindow, ByteView section) const {
    Matches m;
    scanEntryPoint(entryWindow, m.entries);
    if (!section.empty()) scanSection(section.sub(0, kSectionScanLimit), m.entries);
    std::sort(m.entries.begin(), m.entries.end());
    m.entries.erase(std::unique(m.entries.begin(), m.entries.end()), m.entries.end());
    std::size_t bestNibbles = 0;
    for (const std::size_t index : m.entries) {
        const std::size_t nibbles = fixedNibbles_[index];
        if (!m.best || nibbles > bestNibbles) {
            m.best = index;
            bestNibbles = nibbles;
        }
    }
    return m;
}

Matches Matcher::scanFile(const ByteSource& file) const {
    if (entries_.empty()) return {};
    const auto target = LocateScanTarget(file);
    return target ? scanAt(file, *target) : Matches{};
}

Matches Matcher::scanAt(const ByteSource& file, const ScanTarget& target) const {
    if (entries_.empty()) return {};
    const ByteView section = sectionSearched_ && target.sectionSize > 0
                                 ? file.read(target.sectionStart, std::min(target.sectionSize, kSectionScanLimit))
                                 : ByteView();
    return scan(file.read(target.entryOffset, longestPattern_), section);
}

Matches Matcher::scanFile(ByteView file) const {
    return scanFile(MemorySource(file));
}

}  // namespace tessaly::userdb
