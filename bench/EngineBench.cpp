// Engine micro-benchmarks: the signature scan over windows, and the whole analysis of one
// file by the per-operation path and by the single-read batch path.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "Analysis.h"
#include "BatchAnalysis.h"
#include "Signatures.h"

namespace {

// A sketch of a faster scan with the same answers, to size what the table scan could cost:
// wildcard rows are a masked compare of nibbles at the window's start; wildcard-free rows are
// found in one pass over the window's nibbles, indexed by their first two digits. The lowest
// matching row wins, as in table order. Checked against ScanSignatureWindow before timing.
class IndexedScan {
public:
    IndexedScan() {
        const auto table = tessaly::SignatureTable();
        for (std::size_t row = 0; row < table.size(); ++row) {
            Pattern p;
            p.row = row;
            for (const char c : table[row].pattern) p.nibbles.push_back(c == ':' ? 0xFF : digit(c));
            p.anchored = table[row].pattern.find(':') != std::string_view::npos;
            if (p.anchored) anchored_.push_back(p);
            else byFirstByte_[p.nibbles[0] << 4 | p.nibbles[1]].push_back(p);
        }
    }

    std::string_view scan(std::span<const std::uint8_t> window) const {
        if (window.size() > tessaly::kSignatureWindowSize) window = window.first(tessaly::kSignatureWindowSize);
        std::uint8_t text[2 * tessaly::kSignatureWindowSize];
        const std::size_t length = 2 * window.size();
        for (std::size_t i = 0; i < window.size(); ++i) {
            text[2 * i] = window[i] >> 4;
            text[2 * i + 1] = window[i] & 0xF;
        }
        std::size_t best = SIZE_MAX;
        for (const Pattern& p : anchored_) {
            if (p.row >= best) break;
            if (p.nibbles.size() <= length && matchesAt(p, text, 0)) best = p.row;
        }
        for (std::size_t k = 0; k + 1 < length; ++k)
            for (const Pattern& p : byFirstByte_[text[k] << 4 | text[k + 1]])
                if (p.row < best && p.nibbles.size() <= length - k && matchesAt(p, text, k)) best = p.row;
        return best == SIZE_MAX ? std::string_view() : tessaly::SignatureTable()[best].name;
    }

private:
    struct Pattern {
        std::size_t row = 0;
        bool anchored = false;
        std::vector<std::uint8_t> nibbles;  // 0xFF: any digit
    };
    static std::uint8_t digit(char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10); }
    static bool matchesAt(const Pattern& p, const std::uint8_t* text, std::size_t k) {
        for (std::size_t i = 0; i < p.nibbles.size(); ++i)
            if (p.nibbles[i] != 0xFF && p.nibbles[i] != text[k + i]) return false;
        return true;
    }
    std::vector<Pattern> anchored_;  // in table order
    std::vector<Pattern> byFirstByte_[256];
};

const IndexedScan& indexedScan() {
    static const IndexedScan scan;
    return scan;
}

using Window = std::vector<std::uint8_t>;

Window randomWindow(std::mt19937& rng) {
    Window w(tessaly::kSignatureWindowSize);
    for (auto& b : w) b = static_cast<std::uint8_t>(rng());
    return w;
}

// A window whose start holds the bytes of a wildcard-free table row, so the scan stops there.
Window windowFromRow(std::size_t row) {
    const auto pattern = tessaly::SignatureTable()[row].pattern;
    Window w(tessaly::kSignatureWindowSize, 0);
    for (std::size_t i = 0; i + 1 < pattern.size() && i / 2 < w.size(); i += 2) {
        auto digit = [](char c) { return c == ':' ? 0 : c <= '9' ? c - '0' : c - 'A' + 10; };
        w[i / 2] = static_cast<std::uint8_t>(digit(pattern[i]) << 4 | digit(pattern[i + 1]));
    }
    return w;
}

// Windows of random bytes (which match nothing, so every row is tried) mixed with windows that
// begin with, or hold half a byte in, the bytes of each row.
std::vector<Window> testWindows() {
    std::mt19937 rng(7);
    std::vector<Window> windows;
    for (int i = 0; i < 2000; ++i) {
        Window w = randomWindow(rng);
        w.resize(rng() % (w.size() + 1));
        windows.push_back(std::move(w));
    }
    for (std::size_t row = 0; row < tessaly::SignatureTable().size(); ++row) {
        Window w = windowFromRow(row);
        windows.push_back(w);
        Window shifted(w.size());
        for (std::size_t i = 0; i + 1 < w.size(); ++i)
            shifted[i + 1] = static_cast<std::uint8_t>((w[i] & 0xF) << 4 | w[i + 1] >> 4);
        shifted[0] = w[0] >> 4;
        windows.push_back(shifted);
    }
    return windows;
}

void BM_ScanRandomWindow(benchmark::State& state) {
    std::mt19937 rng(7);
    std::vector<Window> windows;
    for (int i = 0; i < 64; ++i) windows.push_back(randomWindow(rng));
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(tessaly::ScanSignatureWindow(windows[i++ % windows.size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScanRandomWindow);

void BM_IndexedScanRandomWindow(benchmark::State& state) {
    for (const Window& w : testWindows()) {
        if (indexedScan().scan(w) != tessaly::ScanSignatureWindow(w)) {
            state.SkipWithError("the indexed scan disagrees with the table scan");
            return;
        }
    }
    std::mt19937 rng(7);
    std::vector<Window> windows;
    for (int i = 0; i < 64; ++i) windows.push_back(randomWindow(rng));
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(indexedScan().scan(windows[i++ % windows.size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IndexedScanRandomWindow);

void BM_ScanMatchingWindow(benchmark::State& state) {
    const Window w = windowFromRow(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tessaly::ScanSignatureWindow(w));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScanMatchingWindow)->Arg(0)->Arg(49)->Arg(100)->Arg(167);

void BM_ScanShortWindow(benchmark::State& state) {
    std::mt19937 rng(9);
    Window w = randomWindow(rng);
    w.resize(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(tessaly::ScanSignatureWindow(w));
}
BENCHMARK(BM_ScanShortWindow)->Arg(16)->Arg(64);

// The fixture, or a small synthetic image when the fixtures were not built.
std::string analysedFile() {
#ifdef TESSALY_FIXTURE_DIR
    const std::string fixture = std::string(TESSALY_FIXTURE_DIR) + "/exports32.dll";
    if (std::filesystem::exists(fixture)) return fixture;
#endif
    const std::string path = (std::filesystem::temp_directory_path() / "tessaly-bench.exe").string();
    std::vector<char> bytes(0x2000, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(v >> (8 * k));
    };
    bytes[0] = 'M', bytes[1] = 'Z';
    put32(0x3C, 0x80);
    put32(0x80, 0x4550);
    bytes[0x86] = 1;
    put32(0x80 + 40, 0x1000);
    put32(0x80 + 248 + 12, 0x1000);
    put32(0x80 + 248 + 20, 0x400);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

void BM_AnalysePerOperation(benchmark::State& state) {
    const std::string path = analysedFile();
    for (auto _ : state) {
        const auto result = tessaly::OBThread1Execute(path);
        benchmark::DoNotOptimize(tessaly::ComposeDisplayTexts(result, path));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnalysePerOperation);

void BM_AnalyseSingleRead(benchmark::State& state) {
    const std::string path = analysedFile();
    for (auto _ : state) benchmark::DoNotOptimize(tessaly::AnalyseFileOnce(path));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnalyseSingleRead);

}  // namespace

BENCHMARK_MAIN();
