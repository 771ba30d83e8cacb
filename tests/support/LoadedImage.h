// An image built in memory and parsed once, for the tests of the readers over pe::LoaderView.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "io/ByteSource.h"
#include "pe/PeImage.h"

namespace tessaly::test {

// The bytes, their source and the loader's view of them; the bytes must start a PE image.
struct Image {
    std::vector<std::uint8_t> bytes;
    MemorySource source{ByteView(bytes)};
    pe::LoaderView pe;
    explicit Image(std::vector<std::uint8_t> b) : bytes(std::move(b)), source(ByteView(bytes)), pe(*pe::ParseLoaderView(source)) {}
};

}  // namespace tessaly::test
