#include "BatchAnalysis.h"

#include <algorithm>
#include <vector>

#include "LeadingBytes.h"

namespace tessaly {

namespace {

// Most images keep their DOS header, NT headers and section table in the first page.
constexpr std::size_t kLeadingChunk = 4096;

// The bytes of one open file: the leading chunk is read up front, and a region outside it is
// read on request, clipped at the file's end.
class OpenFileBytes : public HeaderByteSource {
public:
    explicit OpenFileBytes(const InspectedFile& file) : file_(file) {
        head_ = file.readAvailable(0, static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), kLeadingChunk)));
    }

    std::optional<ByteView> read(std::uint64_t offset, std::size_t count) override {
        if (offset >= file_.size()) return ByteView();
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, file_.size() - offset));
        if (offset + count <= head_.size()) return ByteView(std::span(head_).subspan(offset, count));
        kept_.push_back(file_.readAvailable(offset, count));
        return ByteView(kept_.back());
    }

private:
    const InspectedFile& file_;
    std::vector<std::uint8_t> head_;
    std::vector<std::vector<std::uint8_t>> kept_;  // regions outside the head; moving keeps their bytes
};

// A file that exists but cannot be opened.
class UnreadableFile : public HeaderByteSource {
public:
    std::optional<ByteView> read(std::uint64_t, std::size_t) override { return std::nullopt; }
};

}  // namespace

SingleReadAnalysis AnalyseFileOnce(const std::string& path, const WholeFileVisitor& visitWholeFile,
                                   const RegionVisitor& visitRegions) {
    SingleReadAnalysis out;
    AnalysisResult& r = out.result;
    const auto file = InspectedFile::open(path);
    if (!file) {
        // Either no regular file, or one that cannot be opened: the latter reads as no PE image
        // whose leading bytes could not be read.
        const auto size = RegularFileSize(path);
        if (size) {
            UnreadableFile nothing;
            r = AnalyseHeaderBytes(nothing);
        }
        out.texts = ComposeDisplayTexts(r, path, size ? static_cast<std::int64_t>(*size) : -1);
        return out;
    }
    out.opened = true;
    OpenFileBytes bytes(*file);
    r = AnalyseHeaderBytes(bytes);
    out.texts = ComposeDisplayTexts(r, path, static_cast<std::int64_t>(file->size()));

    if (visitWholeFile) {
        const auto view = FileView::map(*file);
        if (view) {
            const ByteView whole = view->bytes();
            visitWholeFile(&whole, r);
        } else {
            visitWholeFile(nullptr, r);
        }
    }
    if (visitRegions) visitRegions(FileRegionSource(*file), r);
    return out;
}

SingleReadAnalysis AnalyseBytesOnce(ByteView bytes, const std::string& name, const WholeFileVisitor& visitWholeFile,
                                    const RegionVisitor& visitRegions) {
    SingleReadAnalysis out;
    out.opened = true;
    InMemoryBytes memory(bytes);
    out.result = AnalyseHeaderBytes(memory);
    out.texts = ComposeDisplayTexts(out.result, name, static_cast<std::int64_t>(bytes.size()));
    if (visitWholeFile) visitWholeFile(&bytes, out.result);
    if (visitRegions) visitRegions(ViewSource(bytes), out.result);
    return out;
}

}  // namespace tessaly
