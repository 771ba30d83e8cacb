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
#include "DisplayTexts.h"
#include "texts/Signatures.h"

namespace {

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

void BM_ScanRandomWindow(benchmark::State& state) {
    std::mt19937 rng(7);
    std::vector<Window> windows;
    for (int i = 0; i < 64; ++i) windows.push_back(randomWindow(rng));
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(tessaly::ScanSignatureWindow(windows[i++ % windows.size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScanRandomWindow);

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
        const auto report = tessaly::AnalysePath(path, {}, tessaly::ReadMode::PerOperation);
        benchmark::DoNotOptimize(tessaly::ComposeDisplayTexts(report, path));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnalysePerOperation);

void BM_AnalyseSingleRead(benchmark::State& state) {
    const std::string path = analysedFile();
    for (auto _ : state) benchmark::DoNotOptimize(tessaly::AnalysePath(path, {}, tessaly::ReadMode::OpenOnce));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnalyseSingleRead);

}  // namespace

BENCHMARK_MAIN();
