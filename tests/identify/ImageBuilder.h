// Synthetic PE32 images for the identification tests: a DOS header with room for a Rich
// header, NT headers at 0x100, sections at 0x1000-aligned RVAs and 0x200-aligned raw offsets,
// and helpers for the structures the detectors read (Rich header, resources, imports).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::test {

// Builds a PE32 file image in one growing byte vector. The constructor lays down the headers,
// section() appends sections in file order and returns an index, and rva() and raw() turn that
// index into the addresses at which callers place content. resources() and imports() fill a
// section that must already exist and point a data directory at it, while rich() writes into the
// gap below the NT headers.
class ImageBuilder {
public:
    static constexpr std::uint32_t kNt = 0x100;
    static constexpr std::uint32_t kOptional = kNt + 24;
    static constexpr std::uint32_t kSectionTable = kOptional + 0xE0;
    static constexpr std::uint32_t kFirstRaw = 0x400;

    ImageBuilder() : bytes(kFirstRaw, 0) {
        put(0, "MZ");
        u32(0x3C, kNt);
        put(kNt, std::string("PE\0\0", 4));
        u16(kNt + 4, 0x14C);
        u16(kNt + 20, 0xE0);
        u16(kNt + 22, 0x0102);
        u16(kOptional, 0x10B);
        linker(14, 36);
        u32(kOptional + 28, 0x400000);
        u32(kOptional + 32, 0x1000);
        u32(kOptional + 36, 0x200);
        u32(kOptional + 60, kFirstRaw);
        u16(kOptional + 68, 3);  // console
        u32(kOptional + 92, 16);
    }

    // u16, u32 and put all end here, so a write past the end grows the image with zeros instead of
    // failing.
    ImageBuilder& u8(std::uint64_t at, std::uint8_t v) {
        if (bytes.size() <= at) bytes.resize(at + 1, 0);
        bytes[at] = v;
        return *this;
    }
    ImageBuilder& u16(std::uint64_t at, std::uint16_t v) { return u8(at, v & 0xFF).u8(at + 1, v >> 8); }
    ImageBuilder& u32(std::uint64_t at, std::uint32_t v) { return u16(at, v & 0xFFFF).u16(at + 2, v >> 16); }
    ImageBuilder& put(std::uint64_t at, const std::string& s) {
        for (std::size_t i = 0; i < s.size(); ++i) u8(at + i, static_cast<std::uint8_t>(s[i]));
        return *this;
    }
    ImageBuilder& put(std::uint64_t at, const std::vector<std::uint8_t>& v) {
        for (std::size_t i = 0; i < v.size(); ++i) u8(at + i, v[i]);
        return *this;
    }
    ImageBuilder& linker(std::uint8_t major, std::uint8_t minor) { return u8(kOptional + 2, major).u8(kOptional + 3, minor); }
    ImageBuilder& subsystem(std::uint16_t s) { return u16(kOptional + 68, s); }
    ImageBuilder& directory(int index, std::uint32_t rva, std::uint32_t size) {
        return u32(kOptional + 96 + 8 * index, rva).u32(kOptional + 100 + 8 * index, size);
    }

    // Adds a section of rawSize bytes (a multiple of 0x200) and returns its index.
    int section(const std::string& name, std::uint32_t rawSize = 0x200) {
        const int i = sections_++;
        // Address space is handed out by index, one 0x1000 page for each section, while file space
        // follows rawSize. A section larger than a page runs into the RVAs of the next one, so
        // only the last may be that large.
        const std::uint32_t va = 0x1000 * static_cast<std::uint32_t>(i + 1);
        const std::uint32_t raw = nextRaw_;
        nextRaw_ += rawSize;
        rawOffsets_.push_back(raw);
        // The table starts at 0x1F8 and raw data at 0x400, which leaves room for 13 headers of 40
        // bytes. A fourteenth would land in the first section's data.
        const std::uint32_t at = kSectionTable + 40 * static_cast<std::uint32_t>(i);
        for (std::size_t k = 0; k < 8; ++k) u8(at + k, k < name.size() ? static_cast<std::uint8_t>(name[k]) : 0);
        u32(at + 8, rawSize).u32(at + 12, va).u32(at + 16, rawSize).u32(at + 20, raw).u32(at + 36, 0x40000040);
        u16(kNt + 6, static_cast<std::uint16_t>(sections_));
        u32(kOptional + 56, va + 0x1000 * ((rawSize + 0xFFF) / 0x1000));
        if (bytes.size() < nextRaw_) bytes.resize(nextRaw_, 0);
        return i;
    }
    std::uint32_t rva(int section, std::uint32_t offset = 0) const { return 0x1000 * static_cast<std::uint32_t>(section + 1) + offset; }
    std::uint64_t raw(int section, std::uint32_t offset = 0) const { return rawOffsets_[static_cast<std::size_t>(section)] + offset; }

    struct Tool {
        std::uint16_t productId, build;
        std::uint32_t count;
    };
    // A Rich header at 0x80 with a correct checksum (unless spoilt afterwards).
    ImageBuilder& rich(const std::vector<Tool>& tools) {
        // Thirteen tools are the most that fit: 16 bytes of head, 8 for each tool and 8 of tail
        // then end exactly at 0x100, where the NT headers begin.
        const std::uint32_t dans = 0x80;
        std::uint32_t key = dans;
        // The checksum adds each DOS header byte rotated by its offset, leaving out the field at
        // 0x3C. Changing another byte below 0x80 afterwards makes the stored key wrong.
        for (std::uint32_t i = 0; i < dans; ++i)
            if (i < 0x3C || i > 0x3F) key += rol(bytes[i], i);
        // A tool adds its product and build as one word, rotated by its count: product 0x0104,
        // build 32532 (0x7F14) and count 4 turn 0x01047F14 into 0x1047F140.
        for (const Tool& t : tools) key += rol(std::uint32_t{t.productId} << 16 | t.build, t.count);
        u32(dans, 0x536E6144 ^ key).u32(dans + 4, key).u32(dans + 8, key).u32(dans + 12, key);
        std::uint32_t at = dans + 16;
        for (const Tool& t : tools) {
            u32(at, (std::uint32_t{t.productId} << 16 | t.build) ^ key).u32(at + 4, t.count ^ key);
            at += 8;
        }
        return put(at, "Rich").u32(at + 4, key);
    }

    struct Resource {
        std::uint32_t type;
        std::optional<std::string> name;  // a named entry, else id
        std::uint32_t id;
        std::vector<std::uint8_t> data;
    };
    // A resource tree (type / name / language) in section s, at its start: one directory per
    // type, its named entries first as the format wants.
    ImageBuilder& resources(int s, std::vector<Resource> list) {
        // The grouping below compares neighbours only, so equal types must stand together. The
        // stable sort keeps the caller's order among entries that compare equal.
        std::stable_sort(list.begin(), list.end(), [](const Resource& a, const Resource& b) {
            return a.type != b.type ? a.type < b.type : (a.name.has_value() && !b.name.has_value());
        });
        std::vector<std::uint32_t> types;
        for (const Resource& r : list)
            if (types.empty() || types.back() != r.type) types.push_back(r.type);
        const std::uint64_t base = raw(s);
        u16(base + 14, static_cast<std::uint16_t>(types.size()));
        std::uint32_t next = 16 + 8 * static_cast<std::uint32_t>(types.size());
        std::size_t r = 0;
        for (std::size_t t = 0; t < types.size(); ++t) {
            const std::uint32_t typeDir = next;
            u32(base + 16 + 8 * t, types[t]).u32(base + 20 + 8 * t, 0x80000000u | typeDir);
            std::size_t count = 0, named = 0;
            for (std::size_t k = r; k < list.size() && list[k].type == types[t]; ++k, ++count) named += list[k].name ? 1 : 0;
            u16(base + typeDir + 12, static_cast<std::uint16_t>(named)).u16(base + typeDir + 14, static_cast<std::uint16_t>(count - named));
            next = typeDir + 16 + 8 * static_cast<std::uint32_t>(count);
            for (std::size_t k = 0; k < count; ++k, ++r) {
                const Resource& res = list[r];
                // Each resource takes a language directory of 24 bytes, a data entry of 16, its
                // name, and its data padded to 8. A lone unnamed resource of 10 bytes has its type
                // directory at 24, language directory at 48, data entry at 72 and data at 96, and
                // next becomes 112.
                const std::uint32_t langDir = next, dataEntry = langDir + 24, nameAt = dataEntry + 16;
                const std::uint32_t dataAt = (nameAt + 2 + 2 * static_cast<std::uint32_t>(res.name ? res.name->size() : 0) + 7) & ~7u;
                next = (dataAt + static_cast<std::uint32_t>(res.data.size()) + 7) & ~7u;
                u32(base + typeDir + 16 + 8 * k, res.name ? 0x80000000u | nameAt : res.id);
                u32(base + typeDir + 20 + 8 * k, 0x80000000u | langDir);
                if (res.name) {
                    u16(base + nameAt, static_cast<std::uint16_t>(res.name->size()));
                    for (std::size_t c = 0; c < res.name->size(); ++c) u16(base + nameAt + 2 + 2 * c, static_cast<std::uint8_t>((*res.name)[c]));
                }
                u16(base + langDir + 14, 1).u32(base + langDir + 16, 0x409).u32(base + langDir + 20, dataEntry);
                // Unlike the offsets within the tree, the data entry holds an RVA.
                u32(base + dataEntry, rva(s, dataAt)).u32(base + dataEntry + 4, static_cast<std::uint32_t>(res.data.size()));
                put(base + dataAt, res.data);
            }
        }
        return directory(2, rva(s), next);
    }

    // An import directory in section s naming these DLLs.
    ImageBuilder& imports(int s, const std::vector<std::string>& dlls) {
        const std::uint64_t base = raw(s);
        // The names follow the descriptors, of which one extra, left as zero fill, ends the list.
        // Two DLLs put the first name at 60 and, if that is KERNEL32.dll, the second at 74.
        std::uint32_t names = 20 * static_cast<std::uint32_t>(dlls.size() + 1);
        for (std::size_t i = 0; i < dlls.size(); ++i) {
            u32(base + 20 * i + 12, rva(s, names)).u32(base + 20 * i + 16, rva(s, names));
            put(base + names, dlls[i] + std::string(1, '\0'));
            names += static_cast<std::uint32_t>(dlls[i].size()) + 2;
        }
        return directory(1, rva(s), 20 * static_cast<std::uint32_t>(dlls.size() + 1));
    }

    std::vector<std::uint8_t> bytes;

private:
    static std::uint32_t rol(std::uint32_t v, std::uint32_t n) {
        n &= 31;
        // Shifting a 32-bit value by 32 is undefined in C++, so a count that is a multiple of 32
        // returns the value as it is.
        return n == 0 ? v : (v << n) | (v >> (32 - n));
    }
    int sections_ = 0;
    std::vector<std::uint32_t> rawOffsets_;
    std::uint32_t nextRaw_ = kFirstRaw;
};

inline std::vector<std::uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace tessaly::test
