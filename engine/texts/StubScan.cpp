#include "texts/StubScan.h"

#include <array>

#include "io/ByteView.h"
#include "base/FixedTexts.h"
#include "pe/PeHeader.h"

namespace tessaly {

namespace {

// The rules test the low two bytes of e_lfanew: the linkers of each family put the NT headers
// at a fixed place behind a stub of their own.
constexpr std::int32_t kLfanewLow = static_cast<std::int32_t>(pe::kELfanewAt);
constexpr std::int32_t kLfanewHigh = kLfanewLow + 1;

struct ByteCheck {
    std::int32_t offset;
    std::int32_t expected;
};

enum class Combination { Every, AnyOf };

struct StubRule {
    std::string_view code;
    std::string_view text;
    std::array<std::uint8_t, 5> head;
    std::size_t headLength;
    std::array<ByteCheck, 6> checks;
    std::size_t checkCount;
    Combination combination;
    bool needsPeOffsetByte;  // the low byte of e_lfanew must not be 0
};

constexpr StubRule kRules[] = {
    {"DotNet", ".Net", {0x4D, 0x5A, 0x90, 0x00, 0x03}, 5, {{{kLfanewLow, 0x80}}}, 1, Combination::Every, false},
    {"Delphi", "Delphi", {0x4D, 0x5A, 0x50, 0x00, 0x02}, 5, {{{0x1A, 0x1A}, {kLfanewHigh, 0x01}}}, 2, Combination::Every, false},
    {"BCB", "C++ Builder", {0x4D, 0x5A, 0x50, 0x00, 0x02}, 5, {{{0x1A, 0x1A}, {kLfanewHigh, 0x02}}}, 2, Combination::Every, false},
    {"VB", "Visual Basic", {0x4D, 0x5A, 0x90, 0x00, 0x03}, 5, {{{kLfanewLow, 0xB0}}}, 1, Combination::Every, false},
    {"WAsm", "Win32 Asm", {0x4D, 0x5A, 0x90, 0x00, 0x03}, 5, {{{kLfanewLow, 0xC0}}}, 1, Combination::Every, false},
    {"Java", "Java", {0x4D, 0x5A, 0x90, 0x00, 0x03}, 5, {{{kLfanewLow, 0xE0}}}, 1, Combination::Every, false},
    {"PB", "Power Builder", {0x4D, 0x5A, 0x80, 0x00, 0x01}, 5, {{{kLfanewLow, 0x70}}}, 1, Combination::Every, false},
    {"CPP", "C++", {0x4D, 0x5A, 0x90, 0x00, 0x03}, 5,
     {{{kLfanewLow, 0xD0}, {kLfanewLow, 0xD8}, {kLfanewLow, 0xC8}, {kLfanewLow, 0xE8}, {kLfanewLow, 0xF0}, {kLfanewLow, 0xF8}}}, 6, Combination::AnyOf, false},
    {"Asm16", "80x86 Asm", {0x4D, 0x5A, 0x90, 0x00, 0x03}, 5, {{{kLfanewHigh, 0x01}}}, 1, Combination::Every, true},
    {"TC", "C", {0x4D, 0x5A}, 2,
     {{{0x18, 0x22}, {0x1E, 0xFB}, {0x1F, 0x20}, {0x20, 0x72}, {0x21, 0x6A}, {0x22, 0x01}}}, 6, Combination::Every, false},
};

bool holds(const StubRule& rule, ByteView header) {
    for (std::size_t i = 0; i < rule.headLength; ++i)
        if (header.u8At(i) != rule.head[i]) return false;
    bool any = false;
    for (std::size_t i = 0; i < rule.checkCount; ++i) {
        const ByteCheck& check = rule.checks[i];
        const bool ok = header.u8At(static_cast<std::uint64_t>(check.offset)) == check.expected;
        if (rule.combination == Combination::AnyOf && ok) {
            any = true;
            break;
        }
        if (rule.combination == Combination::Every && !ok) return false;
    }
    if (rule.combination == Combination::AnyOf && !any) return false;
    if (rule.needsPeOffsetByte && header.u8At(pe::kELfanewAt) == 0) return false;
    return true;
}

}  // namespace

bool MatchStubRule(std::string_view code, std::span<const std::uint8_t> header) {
    for (const StubRule& rule : kRules)
        if (rule.code == code) return holds(rule, ByteView(header));
    return false;
}

std::string SurfaceScanHeader(std::span<const std::uint8_t> header) {
    std::string_view result = kUnknownText;
    // No early exit: the last rule that holds decides.
    for (const StubRule& rule : kRules)
        if (holds(rule, ByteView(header))) result = rule.text;
    return std::string(result);
}

}  // namespace tessaly
