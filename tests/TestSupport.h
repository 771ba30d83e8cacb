// Small helpers for engine tests: a PE byte builder and a temporary directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace tessaly::test {

// Builds PE32 images byte by byte. NT headers at 0x80, section table right behind the 248
// bytes of a 32-bit header; every field can be overwritten to make a quirk.
class PeBuilder {
public:
    static constexpr std::uint32_t kNt = 0x80;

    explicit PeBuilder(std::size_t size = 0x400) : bytes(size, 0) {
        put(0, std::string("MZ"));
        u32(0x3C, kNt);
        put(kNt, std::string("PE\0\0", 4));
        u16(kNt + 4, 0x14C);     // machine
        u16(kNt + 20, 0xE0);     // SizeOfOptionalHeader
        u16(kNt + 22, 0x0102);   // Characteristics: executable, 32-bit
        u16(kNt + 24, 0x10B);    // Magic
        u32(kNt + 52, 0x400000); // ImageBase
        u32(kNt + 84, 0x400);    // SizeOfHeaders
        u32(kNt + 116, 16);      // NumberOfRvaAndSizes
    }

    PeBuilder& u8(std::size_t at, std::uint8_t v) { grow(at + 1); bytes[at] = v; return *this; }
    PeBuilder& u16(std::size_t at, std::uint16_t v) { u8(at, v & 0xFF); return u8(at + 1, v >> 8); }
    PeBuilder& u32(std::size_t at, std::uint32_t v) { u16(at, v & 0xFFFF); return u16(at + 2, v >> 16); }
    PeBuilder& put(std::size_t at, const std::string& s) {
        for (std::size_t i = 0; i < s.size(); ++i) u8(at + i, static_cast<std::uint8_t>(s[i]));
        return *this;
    }
    PeBuilder& put(std::size_t at, const std::vector<std::uint8_t>& v) {
        for (std::size_t i = 0; i < v.size(); ++i) u8(at + i, v[i]);
        return *this;
    }
    PeBuilder& entryPoint(std::uint32_t rva) { return u32(kNt + 40, rva); }
    PeBuilder& characteristics(std::uint16_t c) { return u16(kNt + 22, c); }
    PeBuilder& sectionCount(std::uint16_t n) { return u16(kNt + 6, n); }

    // Adds section header i (and bumps NumberOfSections to cover it).
    PeBuilder& section(std::size_t i, const std::string& name, std::uint32_t va, std::uint32_t vs,
                       std::uint32_t raw, std::uint32_t rawSize, std::uint32_t flags = 0x60000020,
                       std::size_t tableAt = kNt + 248) {
        const std::size_t at = tableAt + 40 * i;
        for (std::size_t k = 0; k < 8; ++k) u8(at + k, k < name.size() ? static_cast<std::uint8_t>(name[k]) : 0);
        u32(at + 8, vs).u32(at + 12, va).u32(at + 16, rawSize).u32(at + 20, raw).u32(at + 36, flags);
        if (static_cast<std::size_t>(bytes[kNt + 6] + (bytes[kNt + 7] << 8)) < i + 1) sectionCount(static_cast<std::uint16_t>(i + 1));
        return *this;
    }
    PeBuilder& truncate(std::size_t size) { bytes.resize(size); return *this; }

    std::vector<std::uint8_t> bytes;

private:
    void grow(std::size_t size) { if (bytes.size() < size) bytes.resize(size, 0); }
};

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("tessaly-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::error_code ec; std::filesystem::remove_all(path_, ec); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const auto p = path_ / name;
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }
    std::string path(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& root() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> v;
    for (int x : values) v.push_back(static_cast<std::uint8_t>(x));
    return v;
}

}  // namespace tessaly::test
