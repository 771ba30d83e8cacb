// Shannon entropy of each section's raw data and of the overlay, and a packed verdict from two
// well-supported signs only.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "facts/Chunks.h"
#include "facts/Facts.h"
#include "facts/Passes.h"
#include "pe/PackerSections.h"

namespace tessaly::facts {

namespace {

// Compressed or encrypted data sits near 8 bits per byte (kPackedEntropy in Facts.h); too few
// bytes say nothing either way.
constexpr std::uint32_t kMinPackedSize = 1024;


// A byte histogram; total must equal the sum of counts, since entropy() divides by it. Code that
// copies counts in must set total too.
struct Counter {
    std::array<std::uint64_t, 256> counts{};
    std::uint64_t total = 0;
    void add(ByteView bytes) {
        for (const std::uint8_t b : bytes.span()) ++counts[b];
        total += bytes.size();
    }
    // The result runs from 0 to 8 bits per byte: one repeated value gives 0, two equally common
    // values give 1, all 256 equally common give 8. No bytes at all also give 0.
    double entropy() const {
        if (total == 0) return 0;
        double h = 0;
        for (const std::uint64_t c : counts)
            if (c) {
                // Absent values are skipped because 0 times log2(0) would be NaN and spoil the
                // sum.
                const double p = static_cast<double>(c) / static_cast<double>(total);
                h -= p * std::log2(p);
            }
        return h;
    }
};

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

double ShannonEntropyAt(const pe::LoaderView& pe, std::uint64_t offset, std::uint64_t count) {
    Counter c;
    ForEachChunk(pe, offset, count, [&](ByteView chunk) { c.add(chunk); });
    return c.entropy();
}

// The returned index is what entropy() takes later. Add ranges before streaming, as take() counts
// only into those present at that moment.
std::size_t RangeEntropies::add(std::uint64_t offset, std::uint64_t count) {
    ranges_.push_back(Range{offset, offset + count});
    return ranges_.size() - 1;
}

void RangeEntropies::take(std::uint64_t at, ByteView piece) {
    for (Range& r : ranges_) {
        const ByteView part = Overlap(at, piece, r.begin, r.end);
        for (const std::uint8_t b : part.span()) ++r.counts[b];
        r.total += part.size();
    }
}

double RangeEntropies::entropy(std::size_t index) const {
    const Range& r = ranges_.at(index);
    Counter c;
    std::copy(r.counts.begin(), r.counts.end(), c.counts.begin());
    c.total = r.total;
    return c.entropy();
}

// Rounding up keeps the curve within points: 1000000 bytes in 300 points gives windows of 3334 and
// 300 values, where 3333 would leave a 301st.
EntropyCurvePass::EntropyCurvePass(std::uint64_t size, std::size_t points) {
    // Windows of at least 256 bytes, so a small file's points still count a spread of bytes.
    if (size > 0 && points > 0) window_ = std::max<std::uint64_t>(256, (size + points - 1) / points);
}

// The position is ignored, so pieces must come in file order without gaps.
void EntropyCurvePass::take(std::uint64_t, ByteView piece) {
    if (window_ == 0) return;
    const auto entropyNow = [&] {
        Counter c;
        std::copy(counts_.begin(), counts_.end(), c.counts.begin());
        c.total = total_;
        return c.entropy();
    };
    for (std::uint64_t at = 0; at < piece.size();) {
        // Takes no more than the open window still needs, so piece borders do not shift the curve:
        // with a window of 256, pieces of 200 and 100 bytes close one window and carry 44 bytes
        // into the next.
        const std::uint64_t take = std::min<std::uint64_t>(piece.size() - at, window_ - total_);
        for (const std::uint8_t b : piece.sub(at, take).span()) ++counts_[b];
        total_ += take;
        at += take;
        if (total_ == window_) {
            curve_.push_back(entropyNow());
            std::fill(counts_.begin(), counts_.end(), 0);
            total_ = 0;
        }
    }
}

std::vector<double> EntropyCurvePass::finish() {
    // Closes the shorter last window. The curve is then moved out, so a pass is finished once.
    if (total_ > 0) {
        Counter c;
        std::copy(counts_.begin(), counts_.end(), c.counts.begin());
        c.total = total_;
        curve_.push_back(c.entropy());
        total_ = 0;
    }
    return std::move(curve_);
}

std::vector<double> EntropyCurve(const ByteSource& source, std::size_t points) {
    EntropyCurvePass pass(source.size(), points);
    if (source.size() == 0 || points == 0) return {};
    std::uint64_t at = 0;
    source.stream(0, source.size(), [&](ByteView piece) {
        pass.take(at, piece);
        at += piece.size();
    });
    return pass.finish();
}

// finish() finds results by position: one range per section in order, then the overlay. It repeats
// the same overlay test, so both must change together.
EntropyPass::EntropyPass(const pe::LoaderView& pe) {
    for (const auto& s : pe.sections) ranges_.add(s.pointerToRawData, s.sizeOfRawData);
    const std::uint64_t end = pe.rawEnd();
    if (end > 0 && end < pe.fileSize) ranges_.add(end, pe.fileSize - end);
}

EntropyFacts EntropyPass::finish(const pe::LoaderView& pe) const {
    EntropyFacts out;
    std::size_t i = 0;
    for (const auto& s : pe.sections) {
        SectionEntropy e{s.name, s.sizeOfRawData, ranges_.entropy(i),
                         (s.characteristics & (pe::section_flags::kMemExecute | pe::section_flags::kCntCode)) != 0,
                         s.virtualSize, s.characteristics, ranges_.held(i)};
        ++i;
        out.sections.push_back(e);
    }
    const std::uint64_t end = pe.rawEnd();
    if (end > 0 && end < pe.fileSize) {
        out.overlayOffset = end;
        out.overlaySize = pe.fileSize - end;
        out.overlay = ranges_.entropy(i);
    }
    // A packer's section name, the first in the entropy reader's order.
    const pe::PackerSection* named = nullptr;
    // Rows with order 0 do not take part; of the rest whose section the image has, the lowest
    // order wins, wherever it stands in the table.
    for (const pe::PackerSection& row : pe::kPackerSections)
        if (row.entropyOrder != 0 && (!named || row.entropyOrder < named->entropyOrder) && pe.section(row.section))
            named = &row;
    if (named) {
        out.packed = true;
        out.evidence = "heuristic: section name " + std::string(named->section) + " (" + std::string(named->entropyName()) + ")";
        return out;
    }
    // Reached only without a packer's section name. The first section to meet all three conditions
    // supplies the evidence; the overlay's entropy is reported but not judged.
    for (const auto& e : out.sections)
        if (e.executable && e.rawSize >= kMinPackedSize && e.entropy >= kPackedEntropy) {
            out.packed = true;
            out.evidence = "heuristic: executable section " + e.name + " has entropy " + twoDecimals(e.entropy) +
                           " (>= " + twoDecimals(kPackedEntropy) + ")";
            return out;
        }
    return out;
}

EntropyFacts ReadEntropy(const pe::LoaderView& pe) {
    EntropyPass pass(pe);
    // The read must come between construction, which adds the ranges, and finish(), which turns
    // their counts into entropies.
    StreamOnce(pe, {&pass});
    return pass.finish(pe);
}

}  // namespace tessaly::facts
