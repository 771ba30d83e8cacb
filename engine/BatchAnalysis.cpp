#include "BatchAnalysis.h"

#include <algorithm>
#include <vector>

#include "LeadingBytes.h"
#include "PeHeader.h"
#include "Signatures.h"
#include "StubScan.h"

namespace tessaly {

namespace {

// Most images keep their DOS header, NT headers and section table in the first page.
constexpr std::size_t kLeadingChunk = 4096;

// The bytes of one file, from an open file or from memory. From a file the leading chunk is read
// up front and a region outside it is read on request, clipped at the file's end (short views
// read as zero-filled buffers do); from memory every region is a clipped sub-view, so both
// feeds hand the analysis the same bytes.
class FileBytes {
public:
    explicit FileBytes(const InspectedFile& file) : file_(&file), size_(file.size()) {
        headStorage_ = file.readAvailable(0, static_cast<std::size_t>(std::min<std::uint64_t>(size_, kLeadingChunk)));
        head_ = ByteView(headStorage_);
    }
    explicit FileBytes(ByteView memory) : memory_(memory), size_(memory.size()), head_(memory.sub(0, kLeadingChunk)) {}

    ByteView head() const { return head_; }

    // Up to count bytes at offset, as many as the file holds there. storage keeps bytes that
    // had to be read and must outlive the view.
    ByteView at(std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& storage) const {
        if (!file_) return memory_.sub(offset, count);
        if (offset >= size_) return {};
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
        if (offset + count <= head_.size()) return head_.sub(offset, count);
        storage = file_->readAvailable(offset, count);
        return ByteView(storage);
    }

private:
    const InspectedFile* file_ = nullptr;
    ByteView memory_;
    std::uint64_t size_ = 0;
    std::vector<std::uint8_t> headStorage_;
    ByteView head_;
};

void analysePe(const FileBytes& bytes, ByteView dos, ByteView nt, const PeCheck& check, AnalysisResult& r) {
    const auto eLfanew = static_cast<std::uint32_t>(ELfanew(dos));
    const std::uint16_t count = nt.u16At(6);
    std::vector<std::uint8_t> tableStorage;
    const ByteView table = bytes.at(SectionTableOffset(eLfanew, nt.u16At(24), nt.u16At(20)),
                                    std::size_t{count} * kSectionHeaderSize, tableStorage);

    // The table lies behind the signature, so a file that cuts the signature short holds no
    // header and the name test fails as the mapped walk does.
    if (SectionTableHasName(table, count, ".ecode")) r.surfaceText = kEcodeText;

    const EntryLocation entry = LocateEntryPointInHeaders(nt, table);
    r.entryText = entry.entryText;
    r.offsetText = entry.offsetText;
    const auto offset = static_cast<std::int32_t>(entry.fileOffset);
    std::vector<std::uint8_t> windowStorage;
    const ByteView window =
        bytes.at(offset < 0 ? 0 : static_cast<std::uint64_t>(offset), kSignatureWindowSize, windowStorage);
    r.signatureText = std::string(ScanSignatureWindow(window.span()));
    if (r.surfaceText.empty()) r.surfaceText = SurfaceScanHeader(dos.span());
    AppendKindSuffix(r, check.kind);
}

// The steps of the execute step over the bytes of a file that is there and open.
void analyseOpened(const FileBytes& bytes, AnalysisResult& r) {
    r.found = true;
    const ByteView dos = bytes.head().sub(0, kDosHeaderSize);
    const std::int32_t eLfanew = ELfanew(dos);
    std::vector<std::uint8_t> ntStorage;
    const ByteView nt = eLfanew < 0 ? ByteView()
                                    : bytes.at(static_cast<std::uint64_t>(eLfanew), kNtHeadersSize, ntStorage);
    const PeCheck check = CheckPeHeaders(dos, nt);  // NotPe for a negative e_lfanew
    r.kind = check.kind;
    if (check.kind == ImageKind::NotPe) {
        // The key needs ten bytes; a shorter head gives the empty key, as the path reading does.
        SetNotPeTexts(r, RealExtensionForKey(LeadingKeyFromBytes(bytes.head().span())));
    } else {
        r.header = check.header;
        analysePe(bytes, dos, nt, check, r);
    }
}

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
            r.found = true;
            r.kind = ImageKind::NotPe;
            SetNotPeTexts(r, RealExtensionForKey(std::string()));
        }
        out.texts = ComposeDisplayTexts(r, path, size ? static_cast<std::int64_t>(*size) : -1);
        return out;
    }
    out.opened = true;
    const FileBytes bytes(*file);
    analyseOpened(bytes, r);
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
    const FileBytes fileBytes(bytes);
    analyseOpened(fileBytes, out.result);
    out.texts = ComposeDisplayTexts(out.result, name, static_cast<std::int64_t>(bytes.size()));
    if (visitWholeFile) visitWholeFile(&bytes, out.result);
    if (visitRegions) visitRegions(ViewSource(bytes), out.result);
    return out;
}

}  // namespace tessaly
