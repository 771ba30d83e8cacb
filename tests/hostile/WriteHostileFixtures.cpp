// Writes every hostile fixture as a file named after it into the directory given.
#include <cstdio>
#include <fstream>
#include <string>

#include "HostileFixtures.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    for (const auto& f : tessaly::hostile::HostileFixtures()) {
        std::ofstream out(std::string(argv[1]) + "/" + f.name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", f.name.c_str());
            return 1;
        }
    }
    return 0;
}
