// Shannon entropy of each section's raw data and of the overlay, and a packed verdict from two
// well-supported signs only.
#include <array>
#include <cmath>
#include <cstdio>

#include "facts/Chunks.h"
#include "facts/Facts.h"
#include "pe/PackerSections.h"

namespace tessaly::facts {

namespace {

// Compressed or encrypted data sits near 8 bits per byte (kPackedEntropy in Facts.h); too few
// bytes say nothing either way.
constexpr std::uint32_t kMinPackedSize = 1024;


struct Counter {
    std::array<std::uint64_t, 256> counts{};
    std::uint64_t total = 0;
    void add(ByteView bytes) {
        for (const std::uint8_t b : bytes.span()) ++counts[b];
        total += bytes.size();
    }
    double entropy() const {
        if (total == 0) return 0;
        double h = 0;
        for (const std::uint64_t c : counts)
            if (c) {
                const double p = static_cast<double>(c) / static_cast<double>(total);
                h -= p * std::log2(p);
            }
        return h;
    }
};

double entropyOf(const pe::LoaderView& pe, std::uint64_t offset, std::uint64_t count) {
    Counter c;
    ForEachChunk(pe, offset, count, [&](ByteView chunk) { c.add(chunk); });
    return c.entropy();
}

std::string twoDecimals(double v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

}  // namespace

double ShannonEntropy(ByteView bytes) {
    Counter c;
    c.add(bytes);
    return c.entropy();
}

double ShannonEntropyAt(const pe::LoaderView& pe, std::uint64_t offset, std::uint64_t count) { return entropyOf(pe, offset, count); }

std::vector<double> EntropyCurve(const ByteSource& source, std::size_t points) {
    std::vector<double> curve;
    const std::uint64_t size = source.size();
    if (size == 0 || points == 0) return curve;
    // Windows of at least 256 bytes, so a small file's points still count a spread of bytes.
    const std::uint64_t window = std::max<std::uint64_t>(256, (size + points - 1) / points);
    Counter c;
    source.stream(0, size, [&](ByteView piece) {
        for (std::uint64_t at = 0; at < piece.size();) {
            const std::uint64_t take = std::min<std::uint64_t>(piece.size() - at, window - c.total);
            c.add(piece.sub(at, take));
            at += take;
            if (c.total == window) {
                curve.push_back(c.entropy());
                c = Counter{};
            }
        }
    });
    if (c.total > 0) curve.push_back(c.entropy());
    return curve;
}

EntropyFacts ReadEntropy(const pe::LoaderView& pe) {
    EntropyFacts out;
    for (const auto& s : pe.sections) {
        Counter c;
        const std::uint64_t held = ForEachChunk(pe, s.pointerToRawData, s.sizeOfRawData, [&](ByteView chunk) { c.add(chunk); });
        SectionEntropy e{s.name, s.sizeOfRawData, c.entropy(), (s.characteristics & (pe::section_flags::kMemExecute | pe::section_flags::kCntCode)) != 0,
                         s.virtualSize, s.characteristics, held};
        out.sections.push_back(e);
    }
    const std::uint64_t end = pe.rawEnd();
    if (end > 0 && end < pe.fileSize) {
        out.overlayOffset = end;
        out.overlaySize = pe.fileSize - end;
        out.overlay = entropyOf(pe, end, out.overlaySize);
    }
    // A packer's section name, the first in the entropy reader's order.
    const pe::PackerSection* named = nullptr;
    for (const pe::PackerSection& row : pe::kPackerSections)
        if (row.entropyOrder != 0 && (!named || row.entropyOrder < named->entropyOrder) && pe.section(row.section))
            named = &row;
    if (named) {
        out.packed = true;
        out.evidence = "heuristic: section name " + std::string(named->section) + " (" + std::string(named->entropyName()) + ")";
        return out;
    }
    for (const auto& e : out.sections)
        if (e.executable && e.rawSize >= kMinPackedSize && e.entropy >= kPackedEntropy) {
            out.packed = true;
            out.evidence = "heuristic: executable section " + e.name + " has entropy " + twoDecimals(e.entropy) +
                           " (>= " + twoDecimals(kPackedEntropy) + ")";
            return out;
        }
    return out;
}

}  // namespace tessaly::facts
