// Where paths come from: directory trees and streams of separated paths.
#pragma once

#include <functional>
#include <string>

namespace tessaly::cli {

using PathSink = std::function<void(const std::string& path)>;
// A directory that cannot be read, or a link loop; counted says whether it fails the run.
using WalkProblem = std::function<void(const std::string& path, const std::string& reason, bool counted)>;

// Every regular file below dir, handed on in sorted path order while the walk goes on, so
// memory grows with the largest directory, not the tree. Links are skipped unless follow is
// set; then a link back to a directory being walked is reported and not entered.
void WalkDirectory(const std::string& dir, bool follow, const PathSink& onFile, const WalkProblem& onProblem);

// Paths separated by delimiter ('\n' or '\0') from a file descriptor, handed on as each one is
// complete. Empty entries are skipped; with '\n' a trailing '\r' is dropped. beforeWait runs
// before every read, which may block until more input comes.
void ReadPaths(int fd, char delimiter, const PathSink& onPath, const std::function<void()>& beforeWait);

}  // namespace tessaly::cli
