// One analysis run's execute step, and the texts its finish step shows.
// Failures: none is thrown for a file. A missing file is found == false, a file that cannot be
// read is "not a PE image" with an unknown real type, a region that cannot be read ends the run
// with what it found; only std::bad_alloc can escape.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PeHeader.h"

namespace tessaly {

struct AnalysisResult {
    bool found = false;                     // a regular file is there
    std::optional<ImageKind> kind;          // set when found
    std::optional<PeHeaderSummary> header;  // Dll and Exe
    std::string surfaceText;                // surface scan (compiler family, "易语言", kind suffix)
    std::string signatureText;              // entry-point signature name, before the "无信息" rule
    std::string entryText;                  // entry point RVA, 8 hex digits
    std::string offsetText;                 // the entry point's file offset, 8 hex digits
};

// What a path turned out to be, one value for every case the front ends tell apart.
enum class FileKind { Missing, NotPe, Dll, Exe };
FileKind KindOf(const AnalysisResult& result);

// Where the analysis steps get a file's bytes from. The steps read a handful of regions (the
// DOS header, the NT headers, the section table, the entry window, the leading bytes); sources
// differ only in how they fetch them: a read per region (the window's path), one open file with
// its first page read up front (batch work), bytes in memory (the fuzzer).
class HeaderByteSource {
public:
    virtual ~HeaderByteSource() = default;
    // Up to count bytes at offset, as many as the file holds there (bytes it does not hold read
    // as zero through ByteView). Empty optional when the file cannot be read at all. The view
    // stays valid as long as the source does.
    virtual std::optional<ByteView> read(std::uint64_t offset, std::size_t count) = 0;
};

// The analysis steps, once and in order, over a file known to exist: the kind check (leading
// bytes for a file that is no PE image), the .ecode test, the entry point, the entry window's
// signature, the surface scan, the kind suffix. A region the source cannot read ends the run
// with what was found so far, except the entry window, whose loss only empties the signature.
AnalysisResult AnalyseHeaderBytes(HeaderByteSource& source);

// Reads each region with its own open of path, released before the next step: the file is never
// held open while the steps run.
class PerOperationReads : public HeaderByteSource {
public:
    explicit PerOperationReads(std::string path) : path_(std::move(path)) {}
    std::optional<ByteView> read(std::uint64_t offset, std::size_t count) override;

private:
    std::string path_;
    std::vector<std::vector<std::uint8_t>> kept_;
};

// Regions of bytes already in memory.
class InMemoryBytes : public HeaderByteSource {
public:
    explicit InMemoryBytes(ByteView bytes) : bytes_(bytes) {}
    std::optional<ByteView> read(std::uint64_t offset, std::size_t count) override { return bytes_.sub(offset, count); }

private:
    ByteView bytes_;
};

// The worker's step: reads the file named by path and builds a fresh result (found stays false
// when path names no regular file).
AnalysisResult OBThread1Execute(const std::string& path);

// Steps of the execute step that the single-read path shares: the texts of a file that is not
// a PE image, from its real-extension text; and the kind that ends a PE image's surface text.
void SetNotPeTexts(AnalysisResult& result, const std::string& realExtension);
void AppendKindSuffix(AnalysisResult& result, ImageKind kind);

// The six texts the main window shows for a result; the window and the CLI both use this.
struct DisplayTexts {
    std::string fileName;      // 文件名: the path after its last separator
    std::string fileSize;      // 文件大小: whole KB
    std::string surfaceScan;   // 表层扫描
    std::string specificInfo;  // 具体信息: the signature name or "无信息"
    std::string entryPoint;    // 入口点
    std::string fileOffset;    // 文件偏移
};

// The six texts and the sixteen header values of one file: what every front end shows of it.
struct FileReport {
    FileKind kind = FileKind::Missing;
    DisplayTexts texts;
    std::optional<PeHeaderSummary> header;  // Dll and Exe
};
// sizeInBytes: -1 when there is no file.
FileReport ReportFor(const AnalysisResult& result, const std::string& path, std::int64_t sizeInBytes);
DisplayTexts ComposeDisplayTexts(const AnalysisResult& result, const std::string& path);
// The same with the file's size already known (-1: no file), for callers that have it.
DisplayTexts ComposeDisplayTexts(const AnalysisResult& result, const std::string& path, std::int64_t sizeInBytes);

// Everything after the last '\', ':' or '/'.
std::string FileNamePart(const std::string& path);
// Size in whole KB (truncated) followed by " KB"; a missing file shows "0 KB".
std::string FileSizeText(const std::string& path);
std::string SizeTextForBytes(std::int64_t bytes);

}  // namespace tessaly
