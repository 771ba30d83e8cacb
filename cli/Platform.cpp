#include "Platform.h"

#include <filesystem>
#include <sched.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tessaly::cli {

unsigned AvailableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO); }

bool IsDirectoryPath(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

}  // namespace tessaly::cli
