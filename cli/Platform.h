// What differs between POSIX and Windows in the front end; Platform.cpp and PlatformWin32.cpp.
#pragma once

#include <string>

namespace tessaly::cli {

// The program itself. main() (POSIX) or wmain() (Windows, arguments turned into UTF-8) calls it.
int CliMain(int argc, char** argv);

// Cores this process may run on.
unsigned AvailableCores();

// Whether stderr is a terminal the progress line can be drawn on.
bool StderrIsTerminal();

// Whether path names a directory (links followed).
bool IsDirectoryPath(const std::string& path);

}  // namespace tessaly::cli
