// Arguments arrive as bytes on POSIX; Windows has its own entry point (PlatformWin32.cpp).
#include "Platform.h"

int main(int argc, char** argv) { return tessaly::cli::CliMain(argc, argv); }
