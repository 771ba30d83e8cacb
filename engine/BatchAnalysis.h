// Analysing a file for batch work. The file is opened once and every region the six texts
// need is read once (the leading bytes, the NT headers, the section table, the entry window);
// the pure functions behind the per-operation path then run over those bytes, so both paths
// give the same texts. The per-operation path (OBThread1Execute) stays what the window uses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Analysis.h"
#include "BoundedRead.h"

namespace tessaly {

struct SingleReadAnalysis {
    AnalysisResult result;  // what OBThread1Execute gives for the same file
    DisplayTexts texts;     // what ComposeDisplayTexts gives for it
    bool opened = false;    // found, and opened for reading
};

// Called while the file is still open, with a read-only view of all of it; nullptr when the
// file cannot be mapped (an empty file, for one).
using WholeFileVisitor = std::function<void(const ByteView* wholeFile, const AnalysisResult& result)>;

// Called while the file is still open, with the open file itself, for work that makes its own
// few reads (toolchain identification) rather than mapping the whole file.
using OpenFileVisitor = std::function<void(const InspectedFile& file, const AnalysisResult& result)>;

// visitWholeFile is only called for a file that was opened; leave it empty when nothing needs
// the whole file, so that only the header regions and the entry window are read. The same
// holds for visitOpenFile, which is called first.
SingleReadAnalysis AnalyseFileOnce(const std::string& path, const WholeFileVisitor& visitWholeFile = {},
                                   const OpenFileVisitor& visitOpenFile = {});

}  // namespace tessaly
