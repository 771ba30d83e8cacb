// Malformed and hostile PE files built in code. Each fixture is named by what it breaks; the
// fuzz targets take them as seeds too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessaly::hostile {

// A small PE writer: a valid image to start from, then pokes and cuts.
class PeBuilder {
public:
    // A PE32 image: DOS header whose stub bytes say ".Net", e_lfanew 0x80, two sections
    // (.text at VA 0x1000 / raw 0x200, .data at VA 0x2000 / raw 0x400), entry point 0x1000 on
    // bytes that match the first signature row, file size 0x600. A DLL also carries an export
    // directory in .data naming Alpha (ordinal 5, 00001000) and Beta (ordinal 6, 00001010).
    static PeBuilder Pe32(bool dll = false);
    // The same image as PE32+: Magic 0x20B, SizeOfOptionalHeader 0xF0, the section table behind it.
    static PeBuilder Pe32Plus(bool dll = false);

    static constexpr std::uint32_t kNt = 0x80;
    static constexpr std::uint32_t kExportDirectory = 0x400;  // file offset of the export directory

    PeBuilder& u8(std::uint64_t at, std::uint8_t v);
    PeBuilder& u16(std::uint64_t at, std::uint16_t v);
    PeBuilder& u32(std::uint64_t at, std::uint32_t v);
    PeBuilder& text(std::uint64_t at, const std::string& s);  // no terminator added
    PeBuilder& cut(std::uint64_t size);

    std::uint64_t sectionTable() const { return sectionTable_; }
    std::uint64_t section(int i) const { return sectionTable_ + 40ull * static_cast<unsigned>(i); }
    std::uint64_t optionalHeader() const { return kNt + 24; }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    static PeBuilder Make(bool plus, bool dll);
    std::vector<std::uint8_t> bytes_;
    std::uint64_t sectionTable_ = 0;
};

struct HostileFixture {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// Every named fixture, in a fixed order.
const std::vector<HostileFixture>& HostileFixtures();
// The bytes of the fixture of that name; aborts on an unknown name (a typo in a test).
const std::vector<std::uint8_t>& FixtureBytes(const std::string& name);

}  // namespace tessaly::hostile
