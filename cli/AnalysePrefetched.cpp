#include "AnalysePrefetched.h"

#include <algorithm>

#ifdef TESSALY_HAVE_URING
#include <sys/resource.h>

#include "texts/Signatures.h"
#include "io/UringBatch.h"
#include "pe/PeImage.h"
#endif

namespace tessaly::cli {

namespace {
[[maybe_unused]] bool mapsWholeFiles(const AnalyseOptions& options) {
    return options.userSignatures && !options.userSignatures->yara.empty();
}
}  // namespace

#ifndef TESSALY_HAVE_URING

IoChoice ChooseIoBackend(std::optional<IoBackend>, const AnalyseOptions&) {
    return {IoBackend::Plain, "this build has no io_uring"};
}

std::string DescribeDefaultIo() { return "plain (this build has no io_uring)"; }

Pipeline::MakeBatchWork PrefetchedBatchWork(const AnalyseOptions&, unsigned) { return {}; }

#else

IoChoice ChooseIoBackend(std::optional<IoBackend> forced, const AnalyseOptions& options) {
    if (forced == IoBackend::Plain) return {IoBackend::Plain, "--io=plain"};
    if (mapsWholeFiles(options)) return {IoBackend::Plain, "--yara maps whole files"};
    std::string why;
    if (!io::UringUsable(&why)) return {IoBackend::Plain, why};
    return {IoBackend::Uring, {}};
}

std::string DescribeDefaultIo() {
    std::string why;
    if (io::UringUsable(&why)) return "uring";
    return "plain (" + why + ")";
}

namespace {

// The region the analysis reads next after what the first chunk holds: the NT headers or the
// section table when they lie past it, else the entry window. Only a guess to read it in the
// same round; the analysis reads whatever it reads.
std::optional<io::Region> nextHeaderRegion(ByteView first, std::uint64_t size) {
    // The first chunk as a source that notes the first read it cannot serve in full.
    class FirstChunk final : public ByteSource {
    public:
        FirstChunk(ByteView first, std::uint64_t size) : first_(first), size_(size) {}
        std::uint64_t size() const override { return size_; }
        std::optional<ByteView> tryRead(std::uint64_t offset, std::uint64_t count) const override {
            const bool held = first_.size() == size_ || first_.holds(offset, count);
            if (!held && !miss) miss = io::Region{offset, count};
            return first_.sub(offset, count);
        }
        mutable std::optional<io::Region> miss;

    private:
        ByteView first_;
        std::uint64_t size_;
    };
    const FirstChunk source(first, size);
    const pe::PeImage image = pe::ParsePeImage(source, false, false);
    if (source.miss) return source.miss;
    if (!image.entry) return std::nullopt;
    return io::Region{image.entry->windowOffset, kSignatureWindowSize};
}

// Files in flight per worker: as many as keep the kernel busy, fewer when the descriptor limit
// would not leave room for every worker's window (each open file holds one).
unsigned windowFor(unsigned jobs) {
    rlimit limit{};
    std::uint64_t spare = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) spare = limit.rlim_cur;
    spare = spare > 128 ? spare - 128 : 1;  // for the mappings, databases and standard streams
    return static_cast<unsigned>(std::clamp<std::uint64_t>(spare / std::max(jobs, 1u), 1, 32));
}

}  // namespace

Outcome AnalysePrefetched(io::PrefetchedFile& file, const std::string& path, const AnalyseOptions& options) {
    const AnalysisRequest request = RequestFor(options);
    switch (file.state()) {
        case io::FileState::Missing: return OutcomeOf(path, MissingFileReport(request), options);
        case io::FileState::Unreadable: return OutcomeOf(path, UnreadableFileReport(file.size(), request, path), options);
        case io::FileState::Open: break;
    }
    io::PrefetchedSource source(file);
    return OutcomeOf(path, AnalyseFile(source, request, path), options);
}

Pipeline::MakeBatchWork PrefetchedBatchWork(const AnalyseOptions& options, unsigned jobs) {
    io::PrefetchOptions prefetch;
    prefetch.readAhead = nextHeaderRegion;
    prefetch.window = windowFor(jobs);
    prefetch.ringEntries = 2 * prefetch.window;
    return [options, prefetch]() -> Pipeline::BatchWork {
        // Made on the worker's thread; shared so the work can be copied into a std::function.
        std::shared_ptr<io::Prefetcher> ring = io::MakeUringPrefetcher(prefetch);
        if (!ring) ring = io::MakePlainPrefetcher(prefetch);  // the check at start-up passed, but not here
        return [options, ring](const std::vector<std::string>& paths) {
            std::vector<Outcome> outcomes;
            outcomes.reserve(paths.size());
            ring->run(paths, [&](io::PrefetchedFile& file) {
                outcomes.push_back(AnalysePrefetched(file, paths[outcomes.size()], options));
            });
            return outcomes;
        };
    };
}

#endif

}  // namespace tessaly::cli
