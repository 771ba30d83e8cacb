// The per-file work over files a worker's ring has opened and read ahead (Linux with liburing),
// and the choice between that and the plain reads, made once at start-up.
#pragma once

#include <optional>
#include <string>

#include "Analyse.h"
#include "Pipeline.h"

namespace tessaly::io {
class PrefetchedFile;
}

namespace tessaly::cli {

enum class IoBackend { Plain, Uring };

struct IoChoice {
    IoBackend backend = IoBackend::Plain;
    std::string why;  // why plain, when it is
};

// forced: --io's value, if given. Uring when asked for (or by default) and the system has it,
// and the run reads regions only; --yara maps whole files, which the plain backend does.
IoChoice ChooseIoBackend(std::optional<IoBackend> forced, const AnalyseOptions& options);

// For --help: what this system would use by default, and why not uring when it would not.
std::string DescribeDefaultIo();

// Each worker's batch work over its own ring: opens and reads ahead the files of its batches
// while it analyses those already read. jobs bounds the files kept open, all workers together.
Pipeline::MakeBatchWork PrefetchedBatchWork(const AnalyseOptions& options, unsigned jobs);

#ifdef TESSALY_HAVE_URING
// What AnalysePath gives for the same file, from the file as prefetched (path is its path).
// Not for runs that map whole files (see ChooseIoBackend).
Outcome AnalysePrefetched(io::PrefetchedFile& file, const std::string& path, const AnalyseOptions& options);
#endif

}  // namespace tessaly::cli
