// Arguments arrive as bytes on POSIX; Windows has its own entry point (PlatformWin32.cpp).
#include "Platform.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // A scan frees each file's read buffers before the next file's: with glibc's defaults the
    // heap's top is handed back and the next file's buffers fault their pages in anew (a few
    // thousand faults over a corpus with --identify, a third of its kernel time). Kept up to
    // 16 MiB, and buffers up to 4 MiB come from the heap, not a mapping of their own.
    mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
#endif
    return tessaly::cli::CliMain(argc, argv);
}
