// Analysing a file for batch work: the same steps as the window's run (AnalyseHeaderBytes), fed
// by one open file whose first page is read up front; a region outside it is read once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Analysis.h"
#include "BoundedRead.h"
#include "ByteSource.h"

namespace tessaly {

struct SingleReadAnalysis {
    AnalysisResult result;  // what OBThread1Execute gives for the same file
    DisplayTexts texts;     // what ComposeDisplayTexts gives for it
    bool opened = false;    // found, and opened for reading
};

// Called while the file is still open, with a read-only view of all of it; nullptr when the
// file cannot be mapped (an empty file, for one).
using WholeFileVisitor = std::function<void(const ByteView* wholeFile, const AnalysisResult& result)>;

// Reads of the open file's regions on request (or sub-views of bytes in memory): for work that
// needs a few places of a file, where mapping all of it would cost more than reading them.
// The source stays valid until the visitor returns.
using RegionVisitor = std::function<void(const ByteSource& regions, const AnalysisResult& result)>;

// visitWholeFile is only called for a file that was opened; leave it empty when nothing needs
// the whole file, so that only the header regions and the entry window are read.
// visitRegions, likewise only for an opened file, is called after visitWholeFile.
SingleReadAnalysis AnalyseFileOnce(const std::string& path, const WholeFileVisitor& visitWholeFile = {},
                                   const RegionVisitor& visitRegions = {});

// The same steps over a file's bytes already in memory, named name (its path, for the file name
// text). The visitor, if any, sees all of bytes.
SingleReadAnalysis AnalyseBytesOnce(ByteView bytes, const std::string& name,
                                    const WholeFileVisitor& visitWholeFile = {},
                                    const RegionVisitor& visitRegions = {});

}  // namespace tessaly
